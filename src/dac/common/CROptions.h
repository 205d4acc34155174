#pragma once
#include "dac/common/CRVariant.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

namespace rivalon {

// Option lists of a provider.

// One option: a name, a kind that validates a value text, a default, the exact classes it is
// applied to and the property code it is applied with.
class TOption {
public:
    TOption(std::u16string name, int propCode, std::vector<std::type_index> classes,
            TVariant defaultValue);
    virtual ~TOption();

    const std::u16string& GetOptionName() const { return FOptionName; }
    int GetPropCode() const { return FPropCode; }
    const TVariant& GetDefaultValue() const { return FDefaultValue; }
    const std::vector<std::type_index>& GetClasses() const { return FClasses; }
    bool CheckType(std::type_index cls) const;

    // Validates a value text (blanks trimmed) and converts it to the option's native value;
    // raises Exception "Invalid value: <text> for option <name>" when it does not fit.
    TVariant GetAsNative(const std::u16string& value) const;

protected:
    // The native value of the trimmed text, or false when it does not fit the kind.
    virtual bool TryConvert(const std::u16string& trimmed, TVariant& result) const = 0;

private:
    std::u16string FOptionName;
    int FPropCode;
    std::vector<std::type_index> FClasses;
    TVariant FDefaultValue;
};

class TIntegerOption : public TOption {
public:
    TIntegerOption(std::u16string name, int propCode, std::vector<std::type_index> classes,
                   int32_t defaultValue);

protected:
    bool TryConvert(const std::u16string& trimmed, TVariant& result) const override;
};

class TStringOption : public TOption {
public:
    TStringOption(std::u16string name, int propCode, std::vector<std::type_index> classes,
                  std::u16string defaultValue);

protected:
    bool TryConvert(const std::u16string& trimmed, TVariant& result) const override;
};

class TBooleanOption : public TOption {
public:
    TBooleanOption(std::u16string name, int propCode, std::vector<std::type_index> classes,
                   bool defaultValue);

protected:
    bool TryConvert(const std::u16string& trimmed, TVariant& result) const override;
};

// An option whose value is one of an enumeration's value names; the native value is the ordinal.
class TEnumeratorOption : public TOption {
public:
    TEnumeratorOption(std::u16string name, int propCode, std::vector<std::type_index> classes,
                      std::vector<std::u16string> valueNames, int32_t defaultValue);
    const std::vector<std::u16string>& GetValueNames() const { return FValueNames; }

protected:
    bool TryConvert(const std::u16string& trimmed, TVariant& result) const override;

private:
    std::vector<std::u16string> FValueNames;
    bool FUnderscored = false; // the names carry a leading "_" that value texts leave out
};

// One line of an options text, split as "[prefix.]name=value".
struct TOptionLine {
    std::u16string Prefix;
    std::u16string Name;
    std::u16string Value;
};
// Splits a line; false when it holds no "=". The dot separates a prefix only before the "=".
bool ParseOptionLine(std::u16string_view line, TOptionLine& result);

class TOptionsList {
public:
    explicit TOptionsList(std::u16string prefix);
    TOptionsList(const TOptionsList&) = delete;
    TOptionsList& operator=(const TOptionsList&) = delete;

    const std::u16string& GetPrefix() const { return FPrefix; }
    TOption* Add(std::unique_ptr<TOption> option);
    std::size_t Count() const { return FItems.size(); }
    TOption* operator[](std::size_t i) const { return FItems.at(i).get(); }
    TOption* Find(std::u16string_view name) const;
    auto begin() const { return FItems.begin(); }
    auto end() const { return FItems.end(); }

    // Applies every option whose classes hold `cls` exactly, in list order: the value of the
    // first matching line (name equal, prefix empty or this list's, ignoring case), validated,
    // else the option's default, goes to setProp with the option's code.
    void ImportOptions(const std::vector<std::u16string>& lines, std::type_index cls,
                       const std::function<void(int, const TVariant&)>& setProp) const;

private:
    std::u16string FPrefix;
    std::vector<std::unique_ptr<TOption>> FItems;
};

} // namespace rivalon
