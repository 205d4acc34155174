/*
 * Implements a table-driven lexer over UTF-16 text and its SQL variant. TLexemTable maps
 * upper-cased texts to codes; it keeps them sorted, with a per-first-character index range for
 * ASCII keys, so most lookups scan a short slice. TParser::GetNext saves the position for Back and
 * fetches the per-class character table once. It then calls InternalGetNext to cut one lexem and
 * turns unquoted identifiers found in the keyword table into keyword codes. A lexem is kept as a
 * start and length into the text and becomes a string, upper-cased when flagged, only when Lexem
 * or AppendLexem asks for it. InitParser sets the options and tables that InternalGetNext reads,
 * and TSQLParser swaps in its own predicates and tables.
 */
#include "dac/common/CRParser.h"

#include "platform/CodePage.h"
#include "platform/Exception.h"

#include <algorithm>
#include <cstdio>
#include <istream>
#include <iterator>
#include <map>
#include <typeindex>
#include <typeinfo>

namespace rivalon {

namespace {

// The keyword tables' folding, inline: the lexer folds every identifier it meets.
constexpr char16_t UpAscii(char16_t c) {
    // Folds only a–z; all other characters, including non-ASCII letters, are compared unchanged.
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - (u'a' - u'A')) : c;
}

} // namespace

// "Select" equals "SELECT", but "é" and "É" differ, since only ASCII letters are folded.
bool SameTextAscii(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (UpAscii(a[i]) != UpAscii(b[i])) return false;
    return true;
}

// ---------------------------------------------------------------------------------------------
// TLexemTable

TLexemTable::TLexemTable(std::initializer_list<std::pair<std::u16string_view, int>> entries) {
    FItems.reserve(entries.size());
    for (const auto& [text, code] : entries)
        FItems.emplace_back(UpperCaseAscii(text), code);
    Sort();
}

// Copies base and adds more; base itself is unchanged. Adding a key that already exists leaves two
// entries, and which code a lookup returns is unspecified.
TLexemTable::TLexemTable(const TLexemTable& base,
                         std::initializer_list<std::pair<std::u16string_view, int>> more)
    : FItems(base.FItems) {
    FItems.reserve(FItems.size() + more.size());
    for (const auto& [text, code] : more)
        FItems.emplace_back(UpperCaseAscii(text), code);
    Sort();
}

void TLexemTable::Sort() {
    // Sorts by UTF-16 code units; std::sort is not stable, so equal keys end up in no particular
    // order.
    std::sort(FItems.begin(), FItems.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    FMaxLength = 0;
    for (auto& range : FFirst)
        range[0] = range[1] = 0;
    for (auto& code : FSingle)
        code = 0;
    for (std::size_t i = 0; i < FItems.size(); ++i) {
        const auto& key = FItems[i].first;
        FMaxLength = std::max(FMaxLength, key.size());
        // Non-ASCII keys get no index entry and are found only by the binary search in Find. Empty
        // keys are never found, because Find rejects empty text.
        if (key.empty() || key[0] >= 128) continue;
        auto& range = FFirst[key[0]];
        // After sorting, keys with the same first character are contiguous, so the range is [first
        // index, last index + 1). The indexes are uint16_t, so a table may hold at most 65535
        // keys. Example: the keys ALL, AND and AS at indexes 0–2 give FFirst['A'] = {0, 3}.
        if (range[0] == range[1]) range[0] = static_cast<uint16_t>(i);
        range[1] = static_cast<uint16_t>(i + 1);
        // One-character keys are also recorded in FSingle, indexed by the character, where 0 means
        // there is no such key.
        if (key.size() == 1) FSingle[key[0]] = FItems[i].second;
    }
    // Lower-case probes find the upper-case keys.
    for (char16_t c = u'a'; c <= u'z'; ++c) {
        // After this copy, a probe starting with 'a' scans the 'A' range.
        FFirst[c][0] = FFirst[UpCaseAscii(c)][0];
        FFirst[c][1] = FFirst[UpCaseAscii(c)][1];
        FSingle[c] = FSingle[UpCaseAscii(c)];
    }
}

int TLexemTable::Find(std::u16string_view text) const {
    // A probe longer than every key, or an empty one, cannot match; 0 is the no-match code.
    if (text.size() > FMaxLength || text.empty()) return 0;
    if (text[0] < 128) {
        // Every key of the range has the probe's first character (folded); keys are upper case,
        // so only the probe's characters need folding.
        const std::size_t n = text.size();
        for (std::size_t i = FFirst[text[0]][0], end = FFirst[text[0]][1]; i < end; ++i) {
            const std::u16string& key = FItems[i].first;
            if (key.size() != n) continue;
            std::size_t k = 1;
            while (k < n && key[k] == UpAscii(text[k]))
                ++k;
            if (k == n) return FItems[i].second;
        }
        return 0;
    }
    // Compare as if the probe were upper case, without building an upper-case copy.
    auto less = [](std::u16string_view key, std::u16string_view probe) {
        const std::size_t n = std::min(key.size(), probe.size());
        for (std::size_t i = 0; i < n; ++i) {
            const char16_t p = UpAscii(probe[i]);
            if (key[i] != p) return key[i] < p;
        }
        return key.size() < probe.size();
    };
    std::size_t lo = 0, hi = FItems.size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (less(FItems[mid].first, text))
            lo = mid + 1;
        else
            hi = mid;
    }
    // That lower bound is the only possible equal key, and SameTextAscii confirms it.
    if (lo < FItems.size() && SameTextAscii(FItems[lo].first, text)) return FItems[lo].second;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Tables

const TLexemTable& ParserSymbolLexems() {
    // A function-local static is built once on first use, with initialisation synchronised by the
    // language, and lives for the whole process.
    static const TLexemTable table{
        {u"!", lxExclamation},    {u"\"", lxDoubleQuotes},
        {u"#", lxOctothorp},      {u"$", lxDollar},
        {u"%", lxPercent},        {u"&", lxAmp},
        {u"'", lxQuote},          {u"(", lxLeftBracket},
        {u")", lxRightBracket},   {u"*", lxAsterisk},
        {u"+", lxPlus},           {u",", lxComma},
        {u"-", lxDash},           {u".", lxPoint},
        {u"/", lxSlash},          {u":", lxColon},
        {u";", lxSemicolon},      {u"<", lxLess},
        {u"=", lxEqual},          {u">", lxMore},
        {u"?", lxQuestion},       {u"@", lxAt},
        {u"[", lxLeftSqBracket},  {u"\\", lxBackSlash},
        {u"]", lxRightSqBracket}, {u"^", lxCircumflex},
        {u"_", lxUnderline},      {u"`", lxGrave},
    };
    return table;
}

const TLexemTable& ParserKeywordLexems() {
    static const TLexemTable table{{u"AND", lxAND}, {u"NOT", lxNOT}, {u"OR", lxOR}};
    return table;
}

const TLexemTable& TSQLParser::SQLSymbolLexems() {
    // Every key is one character long, so the lexer takes its single-character path. Characters
    // missing from this table, such as "+" or "<", come out as lcSymbol.
    static const TLexemTable table{
        {u"*", lxAsterisk},     {u",", lxComma},     {u".", lxPoint},    {u"/", lxSlash},
        {u":", lxColon},        {u";", lxSemicolon}, {u"=", lxEqual},    {u"(", lxLeftBracket},
        {u")", lxRightBracket}, {u"@", lxAt},        {u"?", lxQuestion},
    };
    return table;
}

const TLexemTable& TSQLParser::SQLKeywordLexems() {
    // Consulted only for unquoted identifiers, ignoring ASCII case. AND, NOT and OR have codes
    // here that differ from those in the base keyword table.
    static const TLexemTable table{
        {u"ALL", lxALL},
        {u"AND", lxAND_SQL},
        {u"AS", lxAS},
        {u"BEGIN", lxBEGIN},
        {u"BY", lxBY},
        {u"CASE", lxCASE},
        {u"COMMIT", lxCOMMIT},
        {u"DELETE", lxDELETE},
        {u"DESC", lxDESC},
        {u"DISTINCT", lxDISTINCT},
        {u"ELSE", lxELSE},
        {u"END", lxEND},
        {u"EXECUTE", lxEXECUTE},
        {u"FETCH", lxFETCH},
        {u"FOR", lxFOR},
        {u"FROM", lxFROM},
        {u"FULL", lxFULL},
        {u"GROUP", lxGROUP},
        {u"HAVING", lxHAVING},
        {u"INNER", lxINNER},
        {u"INSERT", lxINSERT},
        {u"INTO", lxINTO},
        {u"IS", lxIS},
        {u"JOIN", lxJOIN},
        {u"LEFT", lxLEFT},
        {u"LIMIT", lxLIMIT},
        {u"LOCK", lxLOCK},
        {u"MINUS", lxMINUS},
        {u"NOT", lxNOT_SQL},
        {u"OFFSET", lxOFFSET},
        {u"ON", lxON},
        {u"OR", lxOR_SQL},
        {u"ORDER", lxORDER},
        {u"OUTER", lxOUTER},
        {u"RELEASE", lxRELEASE},
        {u"RETURNING", lxRETURNING},
        {u"RIGHT", lxRIGHT},
        {u"ROLLBACK", lxROLLBACK},
        {u"SAVEPOINT", lxSAVEPOINT},
        {u"SELECT", lxSELECT},
        {u"SET", lxSET},
        {u"THEN", lxTHEN},
        {u"TO", lxTO},
        {u"TRANSACTION", lxTRANSACTION},
        {u"UNION", lxUNION},
        {u"UPDATE", lxUPDATE},
        {u"WHEN", lxWHEN},
        {u"WHERE", lxWHERE},
        {u"WITH", lxWITH},
        {u"VALUES", lxVALUES},
    };
    return table;
}

// ---------------------------------------------------------------------------------------------
// TParser

std::u16string ReadParserText(std::istream& stream) {
    // Reads the stream to its end as raw bytes and decodes them as UTF-8.
    const std::string bytes{std::istreambuf_iterator<char>(stream),
                            std::istreambuf_iterator<char>()};
    return Utf8ToUtf16(bytes);
}

// A borrowed view with non-null data becomes the text and owned is dropped, in which case the
// caller must keep that text alive. Otherwise FText views FOwnText, which relies on FOwnText being
// initialised before FText.
TParser::TParser(std::u16string owned, std::u16string_view borrowed, TNoInit)
    : FOwnText(borrowed.data() ? std::u16string() : std::move(owned)),
      FText(borrowed.data() ? borrowed : std::u16string_view(FOwnText)) {}

TParser::~TParser() = default;

// Identifiers are upper-cased only when they become keywords, and FUppered decides that.
// Subclasses call this first and then replace the tables.
void TParser::InitParser() {
    FOmitBlank = true;
    FOmitComment = true;
    FOmitInlineComment = false;
    FUppered = true;
    FQuotedString = false;
    FAdvancedStringParsing = false;
    FAlternativeQuoting = false;
    FDollarQuoting = false;
    FDecSeparator = u'.';
    FCommentBegin = u"/*";
    FCommentEnd = u"*/";
    FSymbolLexems = &ParserSymbolLexems();
    FKeywordLexems = &ParserKeywordLexems();
}

bool TParser::IsSymbol(char16_t c) const {
    // ASCII punctuation and DEL. The code "_" (95) is left out, so only IsAlpha claims it.
    return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 94) || c == 96 ||
           (c >= 123 && c <= 127);
}

bool TParser::IsAlpha(char16_t c) const {
    // Every code unit of 128 or above counts as a letter, so non-ASCII text lexes as identifiers
    // instead of raising an unknown-symbol error.
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_' || c >= 128;
}

bool TParser::IsNumber(char16_t c) const {
    return c >= u'0' && c <= u'9';
}

bool TParser::IsStringQuote(char16_t c) const {
    return c == u'"' || c == u'\'';
}

bool TParser::IsIdentQuote(char16_t) const {
    return false;
}

bool TParser::IsInlineCommentLead(char16_t c) const {
    return c == u'/';
}

bool TParser::IsInlineComment(std::size_t pos) const {
    return At(pos, u"//");
}

std::size_t TParser::ToRightQuoteP(std::size_t pos, char16_t quote) const {
    const std::size_t found = FText.find(quote, pos);
    // An unterminated quote runs to the end of the text instead of failing.
    return found == std::u16string_view::npos ? FText.size() : found;
}

void TParser::ToRightQuote(char16_t quote) {
    const std::size_t to = ToRightQuoteP(FPos, quote);
    CountLines(FPos, to);
    FPos = to;
}

void TParser::CountLines(std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
        // "\r\n" counts as one line; a lone "\r" or "\n" counts as one line each.
        if (FText[i] == u'\r') {
            ++FCurrLine;
            if (i + 1 < to && FText[i + 1] == u'\n') ++i;
        } else if (FText[i] == u'\n') {
            ++FCurrLine;
        }
    }
}

void TParser::ToBegin() {
    FPos = 0;
    FCurrLine = 0;
    FPrevPos = 0;
    FPrevLine = 0;
    FLexem.clear();
    FLexemMade = true;
    FLexemTextStart = FLexemTextLength = 0;
    FLexemUpper = false;
    FLexemStart = 0;
    FLexemLength = 0;
    FLexemCode = lcEnd;
    FLexemQuoted = false;
}

// Restores the state from before the last GetNext only. Calling Back twice returns to the same
// place, and the lexem fields still describe the lexem that was backed over.
void TParser::Back() {
    FPos = FPrevPos;
    FCurrLine = FPrevLine;
}

// The text range starts as the whole lexem, and quoted lexems narrow it afterwards. FLexemMade =
// false discards the cached string, so any reference taken from Lexem() now shows stale content
// until the next call.
void TParser::SetLexem(std::size_t start, int code) {
    FLexemStart = start;
    FLexemLength = FPos - start;
    FLexemCode = code;
    FLexemTextStart = start;
    FLexemTextLength = FLexemLength;
    FLexemUpper = false;
    FLexemMade = false;
}

const std::u16string& TParser::Lexem() const {
    if (!FLexemMade) {
        FLexem.assign(FText.substr(FLexemTextStart, FLexemTextLength));
        if (FLexemUpper)
            for (auto& ch : FLexem)
                ch = UpCaseAscii(ch);
        FLexemMade = true;
    }
    return FLexem;
}

// Appends straight from the source and does not fill the cache, applying the same upper-casing
// rule as Lexem.
void TParser::AppendLexem(std::u16string& out) const {
    if (FLexemMade) {
        out += FLexem;
        return;
    }
    const std::size_t at = out.size();
    out.append(FText.substr(FLexemTextStart, FLexemTextLength));
    if (FLexemUpper)
        for (std::size_t i = at; i < out.size(); ++i)
            out[i] = UpCaseAscii(out[i]);
}

uint8_t TParser::SlowCharClass(char16_t c) const {
    const bool alpha = IsAlpha(c);
    const bool number = IsNumber(c);
    // Letters, digits and "$" may continue an identifier, even in a parser whose IsAlpha does not
    // let "$" start one.
    return static_cast<uint8_t>(
        (alpha ? ccAlpha : 0) | (number ? ccNumber : 0) | (IsSymbol(c) ? ccSymbol : 0) |
        (IsStringQuote(c) ? ccStringQuote : 0) | (IsIdentQuote(c) ? ccIdentQuote : 0) |
        (IsInlineCommentLead(c) ? ccCommentLead : 0) |
        (alpha || number || c == u'$' ? ccIdentNext : 0));
}

const uint8_t* TParser::ClassTable() const {
    // Tables live as long as the process; a thread remembers the last one it was given, so the
    // parses of one statement (all of one parser class) take the shared lock once per thread.
    thread_local const std::type_info* lastType = nullptr;
    thread_local const uint8_t* lastTable = nullptr;
    // Tables are never erased, so a pointer remembered from an earlier call stays valid.
    if (lastType == &typeid(*this)) return lastTable;
    static std::mutex lock;
    static std::map<std::type_index, std::unique_ptr<uint8_t[]>> tables;
    std::lock_guard guard(lock);
    // The predicates are virtual, so each dynamic parser class gets its own table, built once
    // under the lock for the 128 ASCII codes.
    auto& table = tables[std::type_index(typeid(*this))];
    if (!table) {
        table = std::make_unique<uint8_t[]>(128);
        for (char16_t c = 0; c < 128; ++c)
            table[c] = SlowCharClass(c);
    }
    lastType = &typeid(*this);
    lastTable = table.get();
    return table.get();
}

void TParser::RaiseUnknownSymbol(char16_t c) const {
    char hex[8];
    // The message shows the code unit as four upper-case hex digits, followed by the character
    // itself in quotes.
    std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(c));
    std::u16string message = u"Parser: The unknown symbol $";
    for (const char* p = hex; *p; ++p)
        message += static_cast<char16_t>(*p);
    message += u"  '";
    message += c;
    message += u"'";
    throw Exception(std::move(message));
}

int TParser::InternalGetNext() {
    const std::size_t len = FText.size();
    FLexemQuoted = false;
    for (;;) {
        // 1. Blanks.
        std::size_t start = FPos;
        // Counts lines exactly as CountLines does, so FCurrLine stays correct across blanks.
        while (FPos < len && IsBlank(FText[FPos])) {
            if (FText[FPos] == u'\r') {
                ++FCurrLine;
                if (FPos + 1 < len && FText[FPos + 1] == u'\n') ++FPos;
            } else if (FText[FPos] == u'\n') {
                ++FCurrLine;
            }
            ++FPos;
        }
        // When blanks are kept, a run of them is returned as its own lexem, and the next call
        // resumes after it.
        if (FPos > start && !FOmitBlank) {
            SetLexem(start, lcBlank);
            return lcBlank;
        }
        start = FPos;

        // 2. End of text.
        if (FPos >= len) {
            SetLexem(start, lcEnd);
            return lcEnd;
        }

        const char16_t c = FText[FPos];
        const uint8_t cls = CharClass(c);

        // 3./4. Comments: the class table tells which characters may start an inline one.
        bool comment = false;
        if (!FOmitInlineComment && (cls & ccCommentLead) && IsInlineComment(FPos)) {
            // The comment stops before the line break, which is then read as a blank on the next
            // pass.
            while (FPos < len && FText[FPos] != u'\r' && FText[FPos] != u'\n')
                ++FPos;
            comment = true;
        } else if (!FCommentBegin.empty() && c == FCommentBegin[0] && At(FPos, FCommentBegin)) {
            const std::size_t bodyStart = FPos + FCommentBegin.size();
            const std::size_t end = FCommentEnd.empty() ? std::u16string_view::npos
                                                        : FText.find(FCommentEnd, bodyStart);
            // An unterminated block comment, or one with an empty end marker, swallows the rest of
            // the text.
            const std::size_t to =
                end == std::u16string_view::npos ? len : end + FCommentEnd.size();
            CountLines(FPos, to);
            FPos = to;
            comment = true;
        }
        // 5.
        if (comment) {
            if (!FOmitComment) {
                SetLexem(start, lcComment);
                return lcComment;
            }
            // Omitted comments loop back, so the blanks after them are skipped or returned as
            // usual.
            continue;
        }

        // 6. Identifier.
        if (cls & ccAlpha) {
            ++FPos;
            // Example: in the base parser, "abc1$ x" yields the identifier "abc1$".
            while (FPos < len && (CharClass(FText[FPos]) & ccIdentNext))
                ++FPos;
            SetLexem(start, lcIdent);
            return lcIdent;
        }
        // 7. Number.
        if (cls & ccNumber) {
            ++FPos;
            while (FPos < len && (CharClass(FText[FPos]) & ccNumber))
                ++FPos;
            // A fraction needs a digit right after the separator. "12.5" is one number, while
            // "1.2.3" gives "1.2", then ".", then "3".
            if (FPos + 1 < len && FText[FPos] == FDecSeparator &&
                (CharClass(FText[FPos + 1]) & ccNumber)) {
                FPos += 2;
                while (FPos < len && (CharClass(FText[FPos]) & ccNumber))
                    ++FPos;
            }
            SetLexem(start, lcNumber);
            return lcNumber;
        }
        // 8.
        if (!(cls & ccSymbol)) RaiseUnknownSymbol(c);

        // 9./10. Quoted string or identifier.
        const bool stringQuote = (cls & ccStringQuote) != 0;
        if (stringQuote || (cls & ccIdentQuote)) {
            ++FPos;
            // No escaping is recognised: the string ends at the next occurrence of the same quote
            // character.
            ToRightQuote(c);
            const std::size_t bodyEnd = FPos;
            if (FPos < len) ++FPos; // the closing quote
            const int code = stringQuote ? lcString : lcIdent;
            SetLexem(start, code);
            // Unless FQuotedString is set, the lexem text leaves out the quotes while the lexem
            // position and length still cover them. An unterminated body runs to the end of the
            // text.
            if (!FQuotedString) {
                FLexemTextStart = start + 1;
                FLexemTextLength = bodyEnd - start - 1;
            }
            // Marks quoted identifiers so that GetNext never turns them into keywords.
            FLexemQuoted = !stringQuote;
            return code;
        }

        // 11. Symbol: the longest run of symbol characters the table knows.
        const std::size_t maxRun = std::max<std::size_t>(1, FSymbolLexems->MaxLength());
        // Tables holding only one-character symbols use the direct FindChar lookup; characters it
        // does not know become lcSymbol.
        if (maxRun == 1) {
            const int code = FSymbolLexems->FindChar(c);
            ++FPos;
            SetLexem(start, code != 0 ? code : lcSymbol);
            return FLexemCode;
        }
        std::size_t run = 1;
        // Longest match: it gathers up to MaxLength symbol characters, then shortens the run until
        // the table knows it. Example: with "<" and "<=" in the table, "<=>" tries "<=>" and then
        // matches "<=".
        while (run < maxRun && FPos + run < len && (CharClass(FText[FPos + run]) & ccSymbol))
            ++run;
        for (; run > 0; --run) {
            const int code = FSymbolLexems->Find(FText.substr(FPos, run));
            if (code != 0) {
                FPos += run;
                SetLexem(start, code);
                return code;
            }
        }
        // When no run is known, exactly one character is consumed.
        ++FPos;
        SetLexem(start, lcSymbol);
        return lcSymbol;
    }
}

int TParser::GetNext() {
    FPrevPos = FPos;
    FPrevLine = FCurrLine;
    // The table is fetched on the first GetNext rather than at construction, when typeid(*this)
    // already reports the final class.
    if (!FCharClasses) FCharClasses = ClassTable();
    int code = InternalGetNext();
    // A promoted keyword is upper-cased on demand when FUppered is set; ordinary identifiers keep
    // their case.
    if (code == lcIdent && !FLexemQuoted) {
        const int keyword = FKeywordLexems->Find(LexemSource());
        if (keyword != 0) {
            code = keyword;
            FLexemCode = keyword;
            FLexemUpper = FUppered;
        }
    }
    return code;
}

// Builds a marker name from the current lexem. It puts "@" in front when at is set, joins a number
// and an identifier that follows with no gap, and strips one enclosing pair of quotes.
int ReadMarkerName(TParser& parser, int code, bool at, char16_t leftQuote, char16_t rightQuote,
                   std::u16string& name) {
    name.clear();
    if (at) name += u'@';
    parser.AppendLexem(name);
    if (code == lcNumber) {
        const std::size_t numberEnd = parser.CurrPos();
        // If the next lexem is not an identifier starting right at the number's end, Back restores
        // the position. The lexem fields then still hold that peeked lexem, but code stays
        // lcNumber.
        if (parser.GetNext() == lcIdent && parser.LexemPos() - 1 == numberEnd) {
            parser.AppendLexem(name);
            code = lcIdent;
        } else {
            parser.Back();
        }
    }
    // Quotes are stripped only when both ends match and the name has at least two characters.
    // Example: "[a b]" with '[' and ']' gives "a b".
    if (name.size() >= 2 && name.front() == leftQuote && name.back() == rightQuote) {
        name.pop_back();
        name.erase(0, 1);
    }
    return code;
}

// ---------------------------------------------------------------------------------------------
// TSQLParser

void TSQLParser::InitParser() {
    TParser::InitParser();
    FDecSeparator = u'.';
    FSymbolLexems = &SQLSymbolLexems();
    FKeywordLexems = &SQLKeywordLexems();
}

bool TSQLParser::IsAlpha(char16_t c) const {
    // "#" and "$" are also symbol characters, but InternalGetNext tests ccAlpha first, so they
    // start identifiers here.
    return TParser::IsAlpha(c) || c == u'#' || c == u'$';
}

bool TSQLParser::IsStringQuote(char16_t c) const {
    // Only single quotes delimit strings; double quotes delimit identifiers, which never become
    // keywords.
    return c == u'\'';
}

bool TSQLParser::IsIdentQuote(char16_t c) const {
    return c == u'"';
}

bool TSQLParser::IsInlineCommentLead(char16_t c) const {
    return c == u'-';
}

bool TSQLParser::IsInlineComment(std::size_t pos) const {
    // A lone "-" stays a symbol; only "--" starts a comment that runs to the end of the line.
    return At(pos, u"--");
}

} // namespace rivalon
