#pragma once
// Joins stored SQL lines as the query component does before it parses and hands the text over:
// CR LF between lines, blanks and control characters trimmed at both ends.
#include <string>
#include <vector>

namespace rivalon::test {

inline std::u16string JoinStoredLines(const std::vector<std::u16string>& lines) {
    std::u16string text;
    for (const auto& l : lines)
        text += l + u"\r\n";
    std::size_t b = 0, e = text.size();
    while (b < e && text[b] < 33)
        ++b;
    while (e > b && text[e - 1] < 33)
        --e;
    return text.substr(b, e - b);
}

} // namespace rivalon::test
