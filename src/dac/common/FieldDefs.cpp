/*
 * Keeps the field definitions as owned entries in a vector. Add gives each a 1-based FieldNo from
 * the count before it is appended. Indexing outside the range raises EDatabaseError, and Clear
 * also resets Updated.
 */
#include "dac/common/FieldDefs.h"

#include "dac/common/DatabaseError.h"
#include "platform/CodePage.h"

namespace rivalon {

TFieldDef& TFieldDefs::Add(std::u16string name, TFieldType dataType, int size, bool required) {
    auto def = std::make_unique<TFieldDef>();
    def->Name = std::move(name);
    def->DataType = dataType;
    def->Size = size;
    def->Required = required;
    def->FieldNo = Count() + 1;
    FItems.push_back(std::move(def));
    return *FItems.back();
}

TFieldDef* TFieldDefs::Find(std::u16string_view name) const {
    // Names are compared ignoring case, and with duplicates the first entry wins.
    for (const auto& d : FItems)
        if (SameTextIgnoringCase(d->Name, name)) return d.get();
    return nullptr;
}

TFieldDef& TFieldDefs::operator[](int index) const {
    if (index < 0 || index >= Count()) throw EDatabaseError(u"List index out of bounds");
    return *FItems[size_t(index)];
}

void TFieldDefs::Clear() {
    FItems.clear();
    Updated = false;
}

} // namespace rivalon
