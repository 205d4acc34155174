#pragma once
#include <array>
#include <string>
#include <string_view>

namespace rivalon {

struct TCharSetEntry {
    int Number;
    std::string_view Name;
    int Width;
};
// The 40 MySQL character sets the client knows, in table order.
extern const std::array<TCharSetEntry, 40> CharSet;
// The number of the set named exactly `name` (case matters); 0 for an empty or unknown name.
int GetCharSetID(std::string_view name);
int GetCharSetID(std::u16string_view name);
// Its maximum bytes per character; 1 for an empty or unknown name.
int GetCharSetWidth(std::string_view name);
int GetCharSetWidth(std::u16string_view name);

} // namespace rivalon
