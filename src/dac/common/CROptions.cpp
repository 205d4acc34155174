/*
 * Converts the value text of "[prefix.]name=value" lines into typed TVariant values and applies
 * them to an object through a property setter. ImportOptions splits all lines once with
 * ParseOptionLine. Then, for each option whose class list holds the target class, it takes the
 * first line matching the option's name and prefix, converts the text through GetAsNative and the
 * kind's TryConvert, and passes the result to setProp. When no line matches, it passes the
 * option's default instead. A text that fails conversion raises from GetAsNative, which stops the
 * import after the earlier options have already been set.
 */
#include "dac/common/CROptions.h"

#include "dac/common/CRParser.h"
#include "platform/Exception.h"

#include <climits>

namespace rivalon {

namespace {} // namespace

TOption::TOption(std::u16string name, int propCode, std::vector<std::type_index> classes,
                 TVariant defaultValue)
    : FOptionName(std::move(name)), FPropCode(propCode), FClasses(std::move(classes)),
      FDefaultValue(std::move(defaultValue)) {}

TOption::~TOption() = default;

// Compares type_index values for exact equality, so a class derived from a listed class does not
// qualify, and an empty list matches nothing.
bool TOption::CheckType(std::type_index cls) const {
    for (const auto& c : FClasses)
        if (c == cls) return true;
    return false;
}

TVariant TOption::GetAsNative(const std::u16string& value) const {
    TVariant result;
    // Only the text handed to TryConvert is trimmed; the error message quotes the text as given.
    if (!TryConvert(TrimBlanks(value), result))
        throw Exception(u"Invalid value: " + value + u" for option " + FOptionName);
    return result;
}

TIntegerOption::TIntegerOption(std::u16string name, int propCode,
                               std::vector<std::type_index> classes, int32_t defaultValue)
    : TOption(std::move(name), propCode, std::move(classes), defaultValue) {}

bool TIntegerOption::TryConvert(const std::u16string& s, TVariant& result) const {
    // Decimal with an optional sign, or hexadecimal after "$" or "0x", within 32 bits.
    std::size_t i = 0;
    bool negative = false;
    // Accepts at most one sign, and a "+" is consumed without effect. Example: "-$1F" sets
    // negative and then selects base 16, giving -31.
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
    int base = 10;
    if (i < s.size() && s[i] == u'$') {
        base = 16;
        ++i;
    } else if (i + 1 < s.size() && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    // Rejects a text holding only a sign or prefix, such as "-" or "$", and also the empty text.
    if (i >= s.size()) return false;
    int64_t value = 0;
    for (; i < s.size(); ++i) {
        const char16_t c = s[i];
        int digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else
            return false;
        value = value * base + digit;
        // The check runs after every digit, so the int64 never overflows. The bound is INT32_MAX +
        // 1 so that the magnitude of INT32_MIN fits: "-2147483648" reaches 2147483648, passes
        // here, and is negated below.
        if (value > int64_t{INT32_MAX} + 1) return false;
    }
    if (negative) value = -value;
    // Rejects +2147483648, which is valid only with a minus sign.
    if (value < INT32_MIN || value > INT32_MAX) return false;
    result = static_cast<int32_t>(value);
    return true;
}

TStringOption::TStringOption(std::u16string name, int propCode,
                             std::vector<std::type_index> classes, std::u16string defaultValue)
    : TOption(std::move(name), propCode, std::move(classes), std::move(defaultValue)) {}

// Any text is accepted, including the empty text left after trimming.
bool TStringOption::TryConvert(const std::u16string& s, TVariant& result) const {
    result = s;
    return true;
}

TBooleanOption::TBooleanOption(std::u16string name, int propCode,
                               std::vector<std::type_index> classes, bool defaultValue)
    : TOption(std::move(name), propCode, std::move(classes), defaultValue) {}

// Only the words True and False are accepted, ignoring ASCII case, so "1", "yes" and an empty text
// all fail.
bool TBooleanOption::TryConvert(const std::u16string& s, TVariant& result) const {
    if (SameTextAscii(s, u"True")) {
        result = true;
        return true;
    }
    if (SameTextAscii(s, u"False")) {
        result = false;
        return true;
    }
    return false;
}

TEnumeratorOption::TEnumeratorOption(std::u16string name, int propCode,
                                     std::vector<std::type_index> classes,
                                     std::vector<std::u16string> valueNames, int32_t defaultValue)
    : TOption(std::move(name), propCode, std::move(classes), defaultValue),
      FValueNames(std::move(valueNames)) {
    // The list counts as underscored only when it is non-empty and every name starts with "_".
    FUnderscored = !FValueNames.empty();
    for (const auto& n : FValueNames)
        if (n.empty() || n[0] != u'_') FUnderscored = false;
}

bool TEnumeratorOption::TryConvert(const std::u16string& s, TVariant& result) const {
    // Example: with names {"_a", "_b"}, the text "b" is probed as "_b" and yields 1. In a mixed
    // list, the text must include the underscore itself.
    const std::u16string probe = FUnderscored ? u"_" + s : s;
    for (std::size_t i = 0; i < FValueNames.size(); ++i)
        if (SameTextAscii(FValueNames[i], probe)) {
            // The ordinal is the position in FValueNames, so the list order defines the values.
            // With duplicate names, the first one wins.
            result = static_cast<int32_t>(i);
            return true;
        }
    return false;
}

// Only the first "=" splits the line, so a value may itself contain "=" or dots.
bool ParseOptionLine(std::u16string_view line, TOptionLine& result) {
    const std::size_t eq = line.find(u'=');
    if (eq == std::u16string_view::npos) return false;
    const std::u16string_view key = line.substr(0, eq);
    // Only the first dot in the key splits it. Example: " a.b.c =1" gives prefix "a" and name
    // "b.c".
    const std::size_t dot = key.find(u'.');
    if (dot == std::u16string_view::npos) {
        result.Prefix.clear();
        result.Name = TrimBlanks(key);
    } else {
        result.Prefix = TrimBlanks(key.substr(0, dot));
        result.Name = TrimBlanks(key.substr(dot + 1));
    }
    // The value is kept untrimmed here; GetAsNative trims it when converting.
    result.Value = std::u16string(line.substr(eq + 1));
    return true;
}

TOptionsList::TOptionsList(std::u16string prefix) : FPrefix(std::move(prefix)) {}

// The list owns the option. The returned pointer stays valid while the list lives, because vector
// growth moves only the unique_ptrs.
TOption* TOptionsList::Add(std::unique_ptr<TOption> option) {
    FItems.push_back(std::move(option));
    return FItems.back().get();
}

// Linear search ignoring ASCII case; with duplicate names, the option added first is found.
TOption* TOptionsList::Find(std::u16string_view name) const {
    for (const auto& o : FItems)
        if (SameTextAscii(o->GetOptionName(), name)) return o.get();
    return nullptr;
}

void TOptionsList::ImportOptions(const std::vector<std::u16string>& lines, std::type_index cls,
                                 const std::function<void(int, const TVariant&)>& setProp) const {
    // Split once; every applicable option looks for its line in this list.
    std::vector<TOptionLine> parsed;
    parsed.reserve(lines.size());
    for (const auto& line : lines) {
        TOptionLine entry;
        if (ParseOptionLine(line, entry)) parsed.push_back(std::move(entry));
    }
    for (const auto& option : FItems) {
        // Options meant for other classes are skipped, so their properties are left untouched
        // rather than reset.
        if (!option->CheckType(cls)) continue;
        const TOptionLine* found = nullptr;
        // A line without a prefix applies to any list, and a line carrying another prefix is
        // ignored. Later duplicates of a matching line have no effect.
        for (const auto& entry : parsed)
            if (SameTextAscii(entry.Name, option->GetOptionName()) &&
                (entry.Prefix.empty() || SameTextAscii(entry.Prefix, FPrefix))) {
                found = &entry;
                break;
            }
        // An applicable option with no line is still set, to its default, so an import resets
        // every option the text leaves out.
        if (found)
            setProp(option->GetPropCode(), option->GetAsNative(found->Value));
        else
            setProp(option->GetPropCode(), option->GetDefaultValue());
    }
}

} // namespace rivalon
