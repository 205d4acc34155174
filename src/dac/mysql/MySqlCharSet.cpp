/*
 * Maps MySQL character-set names to their numbers and maximum bytes per character through one
 * fixed table, searched in order by FindCharSet with exact, case-sensitive matching. The UTF-16
 * overloads first narrow the name through AsciiName and then reuse the narrow lookups, so both
 * forms give the same answers.
 */
#include "dac/mysql/MySqlCharSet.h"

#include <string>

namespace rivalon {

// Each entry is number, name, width; for example "utf8mb4" gives number 45 and width 4, and the
// search returns the first entry whose name matches.
const std::array<TCharSetEntry, 40> CharSet = {{
    {1, "big5", 2},      {3, "dec8", 1},     {4, "cp850", 1},     {6, "hp8", 1},
    {7, "koi8r", 1},     {8, "latin1", 1},   {9, "latin2", 1},    {10, "swe7", 1},
    {11, "ascii", 1},    {12, "ujis", 3},    {13, "sjis", 2},     {16, "hebrew", 1},
    {18, "tis620", 1},   {19, "euckr", 2},   {22, "koi8u", 1},    {24, "gb2312", 2},
    {25, "greek", 1},    {26, "cp1250", 1},  {28, "gbk", 2},      {30, "latin5", 1},
    {32, "armscii8", 1}, {33, "utf8", 3},    {35, "ucs2", 2},     {36, "cp866", 1},
    {37, "keybcs2", 1},  {38, "macce", 1},   {39, "macroman", 1}, {40, "cp852", 1},
    {41, "latin7", 1},   {45, "utf8mb4", 4}, {51, "cp1251", 1},   {54, "utf16", 4},
    {56, "utf16le", 4},  {57, "cp1256", 1},  {59, "cp1257", 1},   {60, "utf32", 4},
    {63, "binary", 1},   {92, "geostd8", 1}, {95, "cp932", 2},    {97, "eucjpms", 3},
}};

namespace {

const TCharSetEntry* FindCharSet(std::string_view name) {
    if (name.empty()) return nullptr;
    for (const TCharSetEntry& e : CharSet)
        if (e.Name == name) return &e;
    return nullptr;
}

// Character-set names are ASCII; anything else matches no entry.
std::string AsciiName(std::u16string_view name) {
    std::string out;
    for (char16_t c : name) {
        // Any zero or non-ASCII unit empties the whole result rather than truncating it, so
        // u"latin1" followed by a zero unit finds nothing instead of finding "latin1".
        if (c == 0 || c > 0x7F) return {};
        out += static_cast<char>(c);
    }
    return out;
}

} // namespace

int GetCharSetID(std::string_view name) {
    const TCharSetEntry* e = FindCharSet(name);
    return e ? e->Number : 0;
}

int GetCharSetID(std::u16string_view name) {
    return GetCharSetID(AsciiName(name));
}

int GetCharSetWidth(std::string_view name) {
    const TCharSetEntry* e = FindCharSet(name);
    return e ? e->Width : 1;
}

int GetCharSetWidth(std::u16string_view name) {
    return GetCharSetWidth(AsciiName(name));
}

} // namespace rivalon
