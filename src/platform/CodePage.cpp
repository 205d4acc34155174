/*
 * Converts text between UTF-16, UTF-8 and 8-bit codesets: UTF-8 is encoded and decoded by hand,
 * and any other codeset goes through iconv in IconvAll. The process codeset is read once from the
 * environment's LC_CTYPE locale and cached by Ansi(), which every Ansi-named function consults; on
 * a UTF-8 locale they reduce to the hand-written UTF-8 paths or a plain copy. Malformed input is
 * replaced, never rejected. A small case fold over ASCII, Latin-1 and Latin Extended-A backs the
 * case-insensitive comparison.
 */
#include "platform/CodePage.h"

#include "platform/AsciiText.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <mutex>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rivalon {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// One code point as 1 to 4 bytes; Utf16ToUtf8 passes only values up to U+10FFFF with lone
// surrogates already replaced. E.g. U+00E9: 0xC0 | (0xE9 >> 6) = 0xC3, then 0x80 | 0x29 = 0xA9.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// The defaults describe a UTF-8 locale.
struct AnsiInfo {
    std::string codeset;
    int codePage = 65001;
    bool utf8 = true;
};

int CodePageOf(const std::string& codeset) {
    struct Entry {
        const char* name;
        int cp;
    };
    static const Entry table[] = {
        {"UTF-8", 65001},       {"UTF8", 65001},       {"ISO-8859-1", 28591},
        {"ISO-8859-2", 28592},  {"ISO-8859-5", 28595}, {"ISO-8859-7", 28597},
        {"ISO-8859-8", 28598},  {"ISO-8859-9", 28599}, {"ISO-8859-13", 28603},
        {"ISO-8859-15", 28605}, {"CP1250", 1250},      {"CP1251", 1251},
        {"CP1252", 1252},       {"CP1253", 1253},      {"CP1254", 1254},
        {"CP1255", 1255},       {"CP1256", 1256},      {"CP1257", 1257},
        {"CP1258", 1258},       {"KOI8-R", 20866},     {"KOI8-U", 21866},
        {"EUC-JP", 20932},      {"EUC-KR", 51949},     {"GB2312", 936},
        {"GBK", 936},           {"GB18030", 54936},    {"BIG5", 950},
        {"BIG5-HKSCS", 950},    {"SHIFT_JIS", 932},    {"TIS-620", 874},
        {"CP850", 850},         {"CP437", 437},        {"CP866", 866},
    };
    for (const auto& e : table)
        if (codeset == e.name) return e.cp;
    // A codeset missing from the table gives 0, which GetACP then reports.
    return 0;
}

const AnsiInfo& Ansi() {
    // Built on the first call only; a function-local static makes concurrent first calls wait for
    // it. An empty locale name reads the environment without changing the process's own locale.
    static const AnsiInfo info = [] {
        AnsiInfo i;
        locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
        std::string cs;
        if (loc != static_cast<locale_t>(nullptr)) {
            const char* name = nl_langinfo_l(CODESET, loc);
            // Upper-cased so a name such as "utf-8" matches the table's spelling.
            cs = name ? UpperCaseAscii(std::string_view(name)) : std::string();
            freelocale(loc);
        }
        // A C/POSIX locale names plain ASCII; treat it as UTF-8, as current desktops do.
        if (cs.empty() || cs == "ANSI_X3.4-1968" || cs == "ASCII" || cs == "US-ASCII") cs = "UTF-8";
        i.codeset = cs;
        i.codePage = CodePageOf(cs);
        i.utf8 = (cs == "UTF-8" || cs == "UTF8");
        // Both UTF-8 spellings get 65001 whatever the table says.
        if (i.utf8) i.codePage = 65001;
        return i;
    }();
    return info;
}

// One conversion through iconv; characters it cannot convert become `bad` (as bytes of the target).
std::string IconvAll(const char* to, const char* from, std::string_view in, std::string_view bad,
                     size_t unit) {
    iconv_t cd = iconv_open(to, from);
    // A pair of codesets iconv cannot open gives an empty string, the empty result the header
    // promises for unknown names.
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string();
    std::string out;
    out.resize(in.size() * 4 + 16);
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    size_t used = 0;
    while (srcLeft > 0) {
        char* dst = out.data() + used;
        size_t dstLeft = out.size() - used;
        size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        used = out.size() - dstLeft;
        // A result other than -1 means the remaining input was all converted.
        if (r != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
        } else {
            // EILSEQ or EINVAL: replace one input unit and go on.
            if (out.size() - used < bad.size()) out.resize(out.size() * 2 + bad.size());
            // The replacement goes in as bytes of the target, then `unit` input bytes are skipped:
            // 2 for UTF-16LE input (one code unit), 1 for 8-bit input; an incomplete tail is
            // skipped the same way.
            out.replace(used, bad.size(), bad);
            used += bad.size();
            size_t skip = std::min(unit, srcLeft);
            src += skip;
            srcLeft -= skip;
        }
    }
    // Cuts the buffer to the bytes actually written.
    out.resize(used);
    iconv_close(cd);
    return out;
}

} // namespace

std::string Utf16ToUtf8(std::u16string_view text) {
    // Texts are mostly ASCII: that run is narrowed in one pass, without per-unit growth checks.
    size_t ascii = 0;
    while (ascii < text.size() && text[ascii] < 0x80)
        ++ascii;
    std::string out(ascii, '\0');
    for (size_t k = 0; k < ascii; ++k)
        out[k] = static_cast<char>(text[k]);
    if (ascii == text.size()) return out;
    // Room for three bytes per remaining unit, the most a BMP character needs; a surrogate pair's
    // four bytes fit in its two units' six.
    out.reserve(text.size() + (text.size() - ascii) * 2);
    for (size_t i = ascii; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                // E.g. D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; the low unit is
                // consumed with it.
                c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
                ++i;
            } else {
                // A high surrogate with no low one after it becomes U+FFFD, and the next unit is
                // read on its own.
                c = kReplacement;
            }
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            c = kReplacement;
        }
        AppendUtf8(out, c);
    }
    return out;
}

std::u16string Utf8ToUtf16(std::string_view bytes) {
    // No byte gives more than one code unit (a 4-byte sequence gives two), so the text is
    // written into room for one unit per byte and cut to its length at the end.
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    std::u16string out(n, u'\0');
    char16_t* o = out.data();
    size_t i = 0;
    while (i < n) {
        // Runs of ASCII are widened sixteen bytes at a time where the processor has SSE2, then
        // eight at a time.
#if defined(__SSE2__)
        while (i + 16 <= n) {
            const __m128i bytes16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            // movemask gathers each byte's top bit; any set bit means a non-ASCII byte, left to
            // the slower paths below.
            if (_mm_movemask_epi8(bytes16) != 0) break;
            const __m128i zero = _mm_setzero_si128();
            // Interleaving with zero widens each byte to a 16-bit unit, the low eight bytes first.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(bytes16, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), _mm_unpackhi_epi8(bytes16, zero));
            o += 16;
            i += 16;
        }
#endif
        while (i + 8 <= n) {
            uint64_t word;
            std::memcpy(&word, p + i, 8);
            if (word & 0x8080808080808080ULL) break;
            for (size_t k = 0; k < 8; ++k)
                o[k] = p[i + k];
            o += 8;
            i += 8;
        }
        if (i == n) break;
        unsigned char b = p[i];
        if (b < 0x80) {
            *o++ = b;
            ++i;
            continue;
        }
        int len = 0;
        char32_t c = 0;
        char32_t min = 0;
        // Bytes 0x80 to 0xC1 and 0xF5 upward start no sequence and keep len 0, giving one U+FFFD
        // each.
        if (b >= 0xC2 && b <= 0xDF) {
            len = 2;
            c = b & 0x1F;
            min = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            c = b & 0x0F;
            min = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            c = b & 0x07;
            min = 0x10000;
        }
        if (len == 0) {
            *o++ = static_cast<char16_t>(kReplacement);
            ++i;
            continue;
        }
        // The second byte's valid range excludes overlongs, surrogates and values past U+10FFFF.
        unsigned char lo = 0x80, hi = 0xBF;
        if (b == 0xE0)
            lo = 0xA0;
        else if (b == 0xED)
            hi = 0x9F;
        else if (b == 0xF0)
            lo = 0x90;
        else if (b == 0xF4)
            hi = 0x8F;
        int k = 1;
        // Only the second byte is checked against the narrowed range; later bytes need only be
        // continuation bytes.
        if (i + 1 < n && p[i + 1] >= lo && p[i + 1] <= hi) {
            c = (c << 6) | (p[i + 1] & 0x3F);
            k = 2;
            for (; k < len && i + k < n && (p[i + k] & 0xC0) == 0x80; ++k)
                c = (c << 6) | (p[i + k] & 0x3F);
        }
        // E.g. E2 82 then 'A': the scan stops with k = 2 < 3, one U+FFFD replaces both bytes and
        // 'A' is decoded next. `c < min` is a further guard against overlong forms.
        if (k < len || c < min) {
            // Maximal subpart: consume the bytes that were a valid prefix, emit one replacement.
            *o++ = static_cast<char16_t>(kReplacement);
            // When the second byte was already invalid, k is 1 and only the lead byte is consumed.
            i += std::max(1, k);
            continue;
        }
        if (c < 0x10000) {
            *o++ = static_cast<char16_t>(c);
        } else {
            // E.g. U+1F600 - 0x10000 = 0xF600: 0xD800 + 0x3D = D83D, 0xDC00 + 0x200 = DE00.
            c -= 0x10000;
            *o++ = static_cast<char16_t>(0xD800 + (c >> 10));
            *o++ = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        }
        i += len;
    }
    out.resize(static_cast<size_t>(o - out.data()));
    return out;
}

int GetACP() {
    return Ansi().codePage;
}
const std::string& AnsiCodesetName() {
    return Ansi().codeset;
}
bool AnsiIsUtf8() {
    return Ansi().utf8;
}

std::string Utf16ToAnsi(std::u16string_view text) {
    if (AnsiIsUtf8()) return Utf16ToUtf8(text);
    // The UTF-16 buffer is handed to iconv as raw bytes, two per unit, named UTF-16LE.
    std::string_view in(reinterpret_cast<const char*>(text.data()), text.size() * 2);
    return IconvAll(AnsiCodesetName().c_str(), "UTF-16LE", in, "?", 2);
}

std::u16string AnsiToUtf16(std::string_view bytes) {
    if (AnsiIsUtf8()) return Utf8ToUtf16(bytes);
    return CodesetToUtf16(bytes, AnsiCodesetName());
}

std::string Utf16ToCodeset(std::u16string_view text, const std::string& codeset) {
    std::string_view in(reinterpret_cast<const char*>(text.data()), text.size() * 2);
    return IconvAll(codeset.c_str(), "UTF-16LE", in, "?", 2);
}

std::u16string CodesetToUtf16(std::string_view bytes, const std::string& codeset) {
    // The replacement is U+FFFD as two raw bytes, and input that cannot be converted is skipped
    // one byte at a time.
    static const char16_t rep = static_cast<char16_t>(kReplacement);
    std::string raw = IconvAll("UTF-16LE", codeset.c_str(), bytes,
                               std::string_view(reinterpret_cast<const char*>(&rep), 2), 1);
    // Units are rebuilt from little-endian byte pairs, whatever the host's byte order.
    std::u16string out(raw.size() / 2, u'\0');
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char16_t>(static_cast<unsigned char>(raw[2 * i]) |
                                       (static_cast<unsigned char>(raw[2 * i + 1]) << 8));
    return out;
}

std::string AnsiToUtf8(std::string_view bytes) {
    // On a UTF-8 locale the bytes are copied unchecked; otherwise the text passes through UTF-16.
    if (AnsiIsUtf8()) return std::string(bytes);
    return Utf16ToUtf8(AnsiToUtf16(bytes));
}

std::string Utf8ToAnsi(std::string_view bytes) {
    if (AnsiIsUtf8()) return std::string(bytes);
    return Utf16ToAnsi(Utf8ToUtf16(bytes));
}

std::u16string AsciiToUtf16(std::string_view ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

char16_t LowerCaseChar(char16_t c) {
    if (c < 0x80) return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
    // Latin-1 capitals from 0xC0 to 0xDE lie 32 below their small letters; 0xD7, not a letter, is
    // excluded.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return char16_t(c + 32);
    if (c < 0x100 || c > 0x17F) return c;
    // In Latin Extended-A capitals and small letters alternate: up to 0x137 the capital is even
    // (0x100 becomes 0x101), except 0x130, left as it is.
    if (c < 0x138) return (c % 2 == 0 && c != 0x130) ? char16_t(c + 1) : c;
    // From 0x139 to 0x148 the capital is odd: 0x139 becomes 0x13A.
    if (c < 0x149) return (c % 2 == 1) ? char16_t(c + 1) : c;
    // From 0x14A to 0x177 the capital is even again.
    if (c < 0x178) return (c >= 0x14A && c % 2 == 0) ? char16_t(c + 1) : c;
    // The one capital whose small letter lies in Latin-1.
    if (c == 0x178) return 0xFF;
    // From 0x179 to 0x17E the capital is odd again; 0x17F stays.
    return (c % 2 == 1 && c < 0x17F) ? char16_t(c + 1) : c;
}

std::u16string LowerCase(std::u16string_view text) {
    std::u16string out(text);
    for (auto& c : out)
        c = LowerCaseChar(c);
    return out;
}

bool SameTextIgnoringCase(std::u16string_view a, std::u16string_view b) {
    // Each unit folds to exactly one unit, so texts of different lengths can never match.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerCaseChar(a[i]) != LowerCaseChar(b[i])) return false;
    return true;
}

} // namespace rivalon
