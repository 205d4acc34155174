#pragma once
#include "dac/common/FieldTypes.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace rivalon {

// Field definitions: what a data set says its columns are.
class TFieldDef {
public:
    std::u16string Name;
    TFieldType DataType = ftUnknown;
    int Size = 0;
    int FieldNo = 0;
    bool Required = false;
    bool ReadOnly = false;
    bool Hidden = false;
    bool Fixed = false;
    int Precision = 0;
    int Scale = 0;
};

class TFieldDefs {
public:
    TFieldDef& Add(std::u16string name, TFieldType dataType, int size = 0, bool required = false);
    TFieldDef* Find(std::u16string_view name) const;
    int Count() const { return static_cast<int>(FItems.size()); }
    TFieldDef& operator[](int index) const;
    void Clear();
    // False once the definitions no longer describe the current statement.
    bool Updated = false;

private:
    std::vector<std::unique_ptr<TFieldDef>> FItems;
};

} // namespace rivalon
