// The provider's command: parameter values written into the SQL text as escaped literals,
// execution and the end of its results.
#include "dac/common/Decimal.h"
#include "dac/common/FieldConversions.h"
#include "dac/mysql/MyClasses.h"
#include "dac/mysql/MyClassesInternal.h"
#include "dac/mysql/MyParser.h"
#include "dac/mysql/MySqlApiDirect.h"
#include "dac/mysql/MySqlTextValues.h"
#include "platform/AsciiText.h"
#include "platform/CodePage.h"
#include "platform/IntegerText.h"

#include <charconv>
#include <cmath>

namespace rivalon {

namespace {

// ---- parameter values as SQL text ----

std::string Pad(int64_t v, int width) {
    // Only the magnitude is padded, so the sign is dropped: Pad(7, 2) gives "07", Pad(-7, 2) also
    // gives "07", and a value wider than width, such as Pad(12345, 4), keeps all its digits.
    std::string s = std::to_string(v < 0 ? -v : v);
    if (static_cast<int>(s.size()) < width)
        s.insert(0, static_cast<std::size_t>(width - static_cast<int>(s.size())), '0');
    return s;
}

// A day count split into whole days and milliseconds of the day, rounded to the millisecond.
void SplitDateTime(double value, int64_t& days, int64_t& ms) {
    // floor rounds toward earlier days, so the kept fraction lies in [0, 1) even for negative
    // values: -0.25 gives days -1 and ms 64800000.
    const double whole = std::floor(value);
    days = static_cast<int64_t>(whole);
    ms = std::llround((value - whole) * 86400000.0);
    // Rounding can reach a whole day: 0.9999999999 gives 86399999.99 ms, rounded to 86400000,
    // which becomes ms 0 of the next day so the time never prints as 24:00:00.
    if (ms >= 86400000) {
        ms -= 86400000;
        ++days;
    }
}

std::string DateText(int64_t days) {
    int64_t y;
    unsigned m, d;
    // The day count is moved by UnixDayOffset before CivilFromDays splits it into year, month and
    // day; each part is zero-padded, so year 987, month 3, day 4 gives "0987-03-04".
    CivilFromDays(days - UnixDayOffset, y, m, d);
    return Pad(y, 4) + "-" + Pad(m, 2) + "-" + Pad(d, 2);
}

std::string TimeText(int64_t ms, bool withMilliseconds) {
    // Hours are not taken modulo 24, so a time longer than a day keeps its full hour count:
    // 3723004 ms gives "01:02:03" and 90000000 ms gives "25:00:00".
    std::string s =
        Pad(ms / 3600000, 2) + ":" + Pad(ms / 60000 % 60, 2) + ":" + Pad(ms / 1000 % 60, 2);
    // Milliseconds are written only when asked for and nonzero, so 3723004 ms gives "01:02:03.004"
    // while 3723000 ms stays "01:02:03".
    if (withMilliseconds && ms % 1000 != 0) s += "." + Pad(ms % 1000, 3);
    return s;
}

std::string FloatLiteral(double v) {
    // SQL has no literal for NaN or infinity, so they are refused; finite values use the shortest
    // to_chars form that reads back as the same double, such as "0.1" or "1e+20".
    if (!std::isfinite(v))
        throw Exception(std::string_view("Invalid floating point parameter value"));
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Numeric alternatives convert directly; text in either width is handed to ParseTextFloat as
// UTF-8.
double VarToDouble(const TVariant& v) {
    if (auto d = std::get_if<double>(&v)) return *d;
    if (auto i = std::get_if<int32_t>(&v)) return *i;
    if (auto l = std::get_if<int64_t>(&v)) return static_cast<double>(*l);
    if (auto b = std::get_if<bool>(&v)) return *b ? 1.0 : 0.0;
    std::string text;
    if (auto s = std::get_if<std::u16string>(&v)) text = Utf16ToUtf8(*s);
    if (auto a = std::get_if<std::string>(&v)) text = *a;
    return ParseTextFloat(text);
}

// An integer parameter's digits. A text value must be a whole number: it is written unquoted.
std::string IntegerText(const TVariant& v) {
    if (auto i = std::get_if<int32_t>(&v)) return std::to_string(*i);
    if (auto l = std::get_if<int64_t>(&v)) return std::to_string(*l);
    if (auto b = std::get_if<bool>(&v)) return *b ? "1" : "0";
    if (auto d = std::get_if<double>(&v)) {
        // Doubles are rounded to the nearest integer; the 9.2e18 bound keeps llround inside the
        // int64 range, whose maximum is about 9.22e18.
        if (!std::isfinite(*d) || std::fabs(*d) >= 9.2e18)
            throw Exception(std::string_view("Invalid integer parameter value"));
        return std::to_string(std::llround(*d));
    }
    std::string text;
    if (auto s = std::get_if<std::u16string>(&v)) text = Utf16ToUtf8(*s);
    if (auto a = std::get_if<std::string>(&v)) text = *a;
    // Only spaces are trimmed from both ends before parsing, so " -42 " becomes -42.
    std::size_t b = 0, e = text.size();
    while (b < e && text[b] == ' ')
        ++b;
    while (e > b && text[e - 1] == ' ')
        --e;
    text = text.substr(b, e - b);
    const std::optional<TIntegerText> n = ParseIntegerText(text);
    if (!n) throw Exception("'" + text + "' is not a valid integer value");
    // A zero magnitude is written without a sign, so "-0" gives "0".
    return (n->Negative && n->Magnitude ? "-" : "") + std::to_string(n->Magnitude);
}

// ---- multi-byte character sets whose trail bytes may look like ASCII ----

enum class TMbKind { None, Gbk, Big5, Sjis, Gb18030, Euckr, Ujis };

// Names are matched exactly as given; any other charset gives None, for which bytes of 0x80 and
// above are treated as single characters.
TMbKind MbKindOf(std::u16string_view charset) {
    if (charset == u"gbk") return TMbKind::Gbk;
    if (charset == u"big5") return TMbKind::Big5;
    if (charset == u"sjis" || charset == u"cp932") return TMbKind::Sjis;
    if (charset == u"gb18030") return TMbKind::Gb18030;
    if (charset == u"euckr") return TMbKind::Euckr;
    if (charset == u"ujis" || charset == u"eucjpms") return TMbKind::Ujis;
    return TMbKind::None;
}

bool In(uint8_t b, uint8_t lo, uint8_t hi) {
    return b >= lo && b <= hi;
}

// Bytes of the character at p: 1 for a single byte, 2 to 4 for a whole multi-byte character,
// 0 for a lead byte whose trail is missing or invalid.
std::size_t MbCharLength(TMbKind kind, const uint8_t* p, std::size_t left) {
    const uint8_t b = p[0];
    if (b < 0x80) return 1;
    // Each trail byte is bounds-checked before it is read, so a lead byte at the end of the buffer
    // gives 0 rather than a read past it.
    auto trail = [&](std::size_t k, auto ok) { return k < left && ok(p[k]); };
    switch (kind) {
    case TMbKind::Gbk:
        if (!In(b, 0x81, 0xFE)) return 1;
        return trail(1, [](uint8_t t) { return In(t, 0x40, 0x7E) || In(t, 0x80, 0xFE); }) ? 2 : 0;
    case TMbKind::Big5:
        if (!In(b, 0xA1, 0xF9)) return 1;
        return trail(1, [](uint8_t t) { return In(t, 0x40, 0x7E) || In(t, 0xA1, 0xFE); }) ? 2 : 0;
    case TMbKind::Sjis:
        if (!In(b, 0x81, 0x9F) && !In(b, 0xE0, 0xFC)) return 1;
        return trail(1, [](uint8_t t) { return In(t, 0x40, 0x7E) || In(t, 0x80, 0xFC); }) ? 2 : 0;
    case TMbKind::Gb18030:
        if (!In(b, 0x81, 0xFE)) return 1;
        // A digit 0x30–0x39 as the second byte marks the four-byte form: 0x81 0x30 0x81 0x30 gives
        // 4, while 0x81 0x30 at the end of the text gives 0.
        if (trail(1, [](uint8_t t) { return In(t, 0x30, 0x39); }))
            return trail(2, [](uint8_t t) { return In(t, 0x81, 0xFE); }) &&
                           trail(3, [](uint8_t t) { return In(t, 0x30, 0x39); })
                       ? 4
                       : 0;
        return trail(1, [](uint8_t t) { return In(t, 0x40, 0x7E) || In(t, 0x80, 0xFE); }) ? 2 : 0;
    case TMbKind::Euckr:
        if (!In(b, 0x81, 0xFE)) return 1;
        // Trail bytes here include the ASCII letters 0x41–0x5A and 0x61–0x7A, so such a letter
        // after a lead byte belongs to that character.
        return trail(1,
                     [](uint8_t t) {
                         return In(t, 0x41, 0x5A) || In(t, 0x61, 0x7A) || In(t, 0x81, 0xFE);
                     })
                   ? 2
                   : 0;
    case TMbKind::Ujis:
        // 0x8E starts a two-byte character and 0x8F a three-byte one; other lead bytes in
        // 0xA1–0xFE take one trail byte.
        if (b == 0x8E) return trail(1, [](uint8_t t) { return In(t, 0xA1, 0xDF); }) ? 2 : 0;
        if (b == 0x8F)
            return trail(1, [](uint8_t t) { return In(t, 0xA1, 0xFE); }) &&
                           trail(2, [](uint8_t t) { return In(t, 0xA1, 0xFE); })
                       ? 3
                       : 0;
        if (!In(b, 0xA1, 0xFE)) return 1;
        return trail(1, [](uint8_t t) { return In(t, 0xA1, 0xFE); }) ? 2 : 0;
    case TMbKind::None:
        return 1;
    }
    // Reached only for a kind value outside the enumerators, which is then handled as a single
    // byte.
    return 1;
}

} // namespace

// =============================================================================================
// TMySQLCommand

TMySQLCommand::TMySQLCommand() = default;

TMySQLCommand::~TMySQLCommand() {
    // The connection may be gone already; a reader outlives its session safely.
    if (FSQLResult) {
        try {
            // The result is freed through MyAPIDirect rather than the connection's API, and any
            // exception is swallowed because a destructor must not throw.
            MyAPIDirect.mysql_free_result(FSQLResult);
        } catch (...) {
        }
    }
}

std::unique_ptr<TSQLInfo> TMySQLCommand::CreateSQLInfo() const {
    return std::make_unique<TMySQLInfo>();
}

bool TMySQLCommand::IsLabelSyntax(int code, int prevCode) const {
    return TMyParser::IsLabelSyntax(code, prevCode);
}

TParserClass TMySQLCommand::GetParserClass() const {
    // PlaceParamValues calls this factory with the SQL text to find the "?" markers.
    return &CreateParser<TMyParser>;
}

void TMySQLCommand::Prepare() {
    // Prepare is refused outright, while Unprepare does nothing, so undoing a preparation never
    // fails.
    throw Exception(
        std::string_view("Prepare/UnPrepare is not supported by this MySQL client version"));
}

void TMySQLCommand::Unprepare() {}

void TMySQLCommand::SetConnection(TCRConnection* connection) {
    // Setting the same connection again is a no-op. The cast leaves FMyConnection null for a
    // connection of another kind; Execute then refuses to run and text falls back to the ANSI code
    // page.
    if (connection == FConnection) return;
    TCRCommand::SetConnection(connection);
    FMyConnection = dynamic_cast<TMySQLConnection*>(connection);
}

void TMySQLCommand::SetSQL(const std::u16string& sql) {
    TCRCommand::SetSQL(sql);
    // The cached pieces belong to the old text; clearing them makes the next PlaceParamValues
    // split the new text again.
    FCachedSQL.clear();
}

// Properties handled here return true; any other is passed to the base command.
bool TMySQLCommand::SetProp(int prop, const TVariant& value) {
    switch (prop) {
    case prCanReadParams:
        FCanReadParams = VarToBool(value);
        return true;
    case prIsStoredProc:
        FStoredProc = VarToBool(value);
        return true;
    case prCommandTimeout:
        FCommandTimeout = VarToInt(value);
        return true;
    case prOpenNext:
        FOpenNext = VarToBool(value);
        return true;
    case prCreateConnection:
        FCreateConnection = VarToBool(value);
        return true;
    case prEnableBoolean:
        FEnableBoolean = VarToBool(value);
        return true;
    default:
        return TCRCommand::SetProp(prop, value);
    }
}

bool TMySQLCommand::GetProp(int prop, TVariant& value) const {
    switch (prop) {
    case prRowsProcessed:
        // A row count of -1 is reported as 0, so callers never see a negative count here.
        value = FRowsAffected == -1 ? int32_t{0} : FRowsAffected;
        return true;
    case prCanReadParams:
        value = FCanReadParams;
        return true;
    case prIsSelectParams:
        value = FIsSelectParams;
        return true;
    case prCommandTimeout:
        value = FCommandTimeout;
        return true;
    case prOpenNext:
        value = FOpenNext;
        return true;
    case prIsStoredProc:
        value = FStoredProc;
        return true;
    default:
        return TCRCommand::GetProp(prop, value);
    }
}

void TMySQLCommand::Check(int status) {
    // Any nonzero status from the client library raises the connection's error for FComponent.
    if (status != 0) FMyConnection->MySQLError(FComponent);
}

void TMySQLCommand::Check() {
    // Used after mysql_use_result, whose null return alone cannot tell an empty result from a
    // failure; the connection's check decides.
    FMyConnection->Check(FComponent);
}

std::string TMySQLCommand::EncodePiece(std::u16string_view text) const {
    // Text goes in the connection's encoding when there is one, otherwise in the ANSI code page.
    return FMyConnection ? FMyConnection->EncodeText(text) : Utf16ToAnsi(text);
}

void TMySQLCommand::AppendPiece(std::string& out, std::u16string_view text) const {
    if (FMyConnection)
        FMyConnection->AppendEncodedText(out, text);
    else
        out += Utf16ToAnsi(text);
}

void TMySQLCommand::Execute() {
    // Only an idle or prepared command runs; a command in any other state, such as one holding a
    // result, returns without doing anything.
    if (FCursorState != csInactive && FCursorState != csPrepared) return;
    if (!FMyConnection) throw Exception(std::string_view("Connection is not defined"));
    bool ok = false;
    {
        // The connection's command lock is held through the whole execution, so commands taking
        // the same lock cannot interleave on the session.
        std::lock_guard<std::recursive_mutex> lock(FMyConnection->CommandLock());
        const TCursorState old = FCursorState;
        try {
            InternalExecute();
            ok = true;
        } catch (...) {
            // The previous state is restored unless InternalExecute already reset it to inactive.
            // FAfterExecute learns of the failure; the error is then rethrown, or replaced by
            // EAbort if FWaitForBreak is set at this point.
            if (FCursorState != csInactive) FCursorState = old;
            if (FAfterExecute) FAfterExecute(false);
            bool aborted;
            {
                std::lock_guard<std::mutex> g(FBreakExecCS);
                aborted = FWaitForBreak;
            }
            if (aborted) throw EAbort();
            throw;
        }
        // A result still streaming holds the session: its warnings come at the end of the rows.
        if (!FSQLResult) FMyConnection->ReportWarnings();
    }
    // The success callback runs only after the command lock is released.
    if (ok && FAfterExecute) FAfterExecute(true);
}

void TMySQLCommand::InternalExecute() {
    PMYSQL_CON h = FMyConnection->GetHandle();
    if (!h) FMyConnection->MySQLError(FComponent);
    TMySQLAPI& api = *FMyConnection->GetAPI();
    // FCanReadParams and FIsSelectParams are cleared on every run, whatever SetProp set earlier.
    FCanReadParams = FIsSelectParams = false;
    api.SetTimeout(h, static_cast<uint32_t>(FCommandTimeout));
    // Packet skipping is on only for stored procedures and is switched off again in Close.
    TMySQLAPIDirect::SetSkipPacket(h, FStoredProc);
    {
        // FExecuting and FWaitForBreak are changed together under FBreakExecCS, the same mutex
        // Execute reads FWaitForBreak under.
        std::lock_guard<std::mutex> g(FBreakExecCS);
        FExecuting = true;
        FWaitForBreak = false;
    }
    FCursorState = csExecuting;
    // finish runs on success and on failure; the cursor keeps csExecuted only while a result set
    // is held, and both break flags are cleared.
    auto finish = [&] {
        if (!FSQLResult) FCursorState = csInactive;
        std::lock_guard<std::mutex> g(FBreakExecCS);
        FExecuting = false;
        FWaitForBreak = false;
    };
    try {
        DoExecute();
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

void TMySQLCommand::DoExecute() {
    TMySQLAPI& api = *FMyConnection->GetAPI();
    PMYSQL_CON h = FMyConnection->GetHandle();
    std::string bytes;
    // Values are written into the text only when there are parameters and the text contains a "?";
    // FOnExecute then sees the final statement decoded back to UTF-16, otherwise FSQL unchanged.
    if (!FParams.Empty() && FSQL.find(u'?') != std::u16string::npos) {
        bytes = PlaceParamValues();
        if (FOnExecute) FOnExecute(FMyConnection->DecodeText(bytes));
    } else {
        if (FOnExecute) FOnExecute(FSQL);
        bytes = EncodePiece(FSQL);
    }
    Check(api.mysql_real_query(h, bytes.data(), bytes.size()));
    FRowsAffectedPrev = FRowsAffected;
    // The count of the first statement is taken at once; the one before it moves to
    // FRowsAffectedPrev.
    FRowsAffected = static_cast<int32_t>(api.mysql_affected_rows(h));
    // A nonzero field count means the statement returns rows.
    FCursorState = api.mysql_field_count(h) != 0 ? csExecuted : csInactive;
    // When no result set is wanted, Close reads off and frees every pending result.
    if (!FRequestResultset) {
        Close();
        return;
    }
    // With FOpenNext the pending result is left unclaimed for the caller to take later.
    if (FOpenNext) return;
    // mysql_use_result streams rows from the server, so the session stays busy until the result is
    // freed; this is why Execute reports warnings only when no result is held.
    FSQLResult = api.mysql_use_result(h);
    Check();
    // Further results are looked for only with a 4.1 or later client.
    if (!FMyConnection->IsClient41() || !api.mysql_more_results(h)) return;
    // Statements without rows before the first result set: their counts add up, their results
    // are skipped.
    while (!FSQLResult) {
        // Positive means an error, negative means no more results, zero means the next result is
        // ready. For "DELETE (2 rows); DELETE (5 rows); SELECT", the counts 2 and 5 add up to 7
        // before the SELECT's result is reached.
        const int next = api.mysql_next_result(h);
        if (next > 0) {
            FCursorState = csInactive;
            FMyConnection->MySQLError(FComponent);
        }
        if (next < 0) break;
        FRowsAffectedPrev = FRowsAffected;
        const int64_t count = api.mysql_affected_rows(h);
        // Only positive counts are added, so a statement reporting -1 does not lower the total.
        if (count > 0) FRowsAffected += static_cast<int32_t>(count);
        FSQLResult = api.mysql_use_result(h);
        Check();
        if (FSQLResult) FCursorState = csExecuted;
    }
}

void TMySQLCommand::Close() {
    if (!FMyConnection) return;
    TMySQLAPI& api = *FMyConnection->GetAPI();
    PMYSQL_CON h = FMyConnection->GetHandle();
    // FSQLResult is cleared first, so the command no longer holds the result even if a later step
    // throws.
    PMYSQL_RES result = FSQLResult;
    FSQLResult = nullptr;
    if (!h) {
        if (result) api.mysql_free_result(result);
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(FMyConnection->CommandLock());
    // With no result held, a pending one, such as one left by FOpenNext, is claimed so that
    // freeing it reads off its remaining rows.
    if (!result) result = api.mysql_use_result(h);
    TMySQLAPIDirect::SetSkipPacket(h, false);
    if (result) api.mysql_free_result(result);
    if (!FMyConnection->IsClient41()) return;
    int next;
    // Every further result is read and freed so the session is ready for the next statement; a
    // positive return is an error.
    while ((next = api.mysql_next_result(h)) == 0) {
        if (PMYSQL_RES r = api.mysql_use_result(h)) api.mysql_free_result(r);
    }
    if (next > 0) FMyConnection->MySQLError(FComponent);
}

std::string TMySQLCommand::PlaceParamValues() {
    // The estimate allows twice each declared size, plus room for the escaped, quoted literal of
    // each UTF-16 text value; it only sizes the buffer.
    std::size_t reserve = FSQL.size();
    for (const auto& p : FParams) {
        reserve += 2 * static_cast<std::size_t>(std::max(p->GetSize(), 0));
        // A text value's literal: its bytes escaped and quoted, so that escaping it does not
        // grow the statement again.
        if (auto w = std::get_if<std::u16string>(&p->GetValue())) reserve += 2 * w->size() + 2;
    }
    std::string out;
    out.reserve(reserve);
    // Values are placed either by the positions in FParamsInfo or, when there are none, by cutting
    // the text at each "?".
    const std::size_t n = FParamsInfo.Count();
    if (n > 0) {
        // A count mismatch is allowed for stored procedures.
        if (!FStoredProc && n != FParams.Count())
            DatabaseError(u"Incorrect parameter count. Expected: " +
                          AsciiToUtf16(std::to_string(n)) + u"; Actual: " +
                          AsciiToUtf16(std::to_string(FParams.Count())));
        // Positions are 1-based. For "SELECT :a" with StartPosition 8 and EndPosition 10, the text
        // before is substr(0, 7) = "SELECT ", the value follows, and the tail from index 9 is
        // empty.
        std::size_t from = 1;
        for (std::size_t i = 0; i < n; ++i) {
            const TDAParamInfo& info = FParamsInfo[i];
            const std::size_t start = static_cast<std::size_t>(info.StartPosition);
            // Positions must rise and stay within the text, since a start before the previous end
            // would need a negative length.
            if (start < from || start > FSQL.size())
                throw Exception(std::string_view("Invalid parameter position"));
            AppendPiece(out, std::u16string_view(FSQL).substr(from - 1, start - from));
            from = static_cast<std::size_t>(info.EndPosition);
            const TParamDesc* param = info.ParamRef;
            // Without ParamRef, the info at index i takes the parameter at the same index.
            if (!param) {
                if (i >= FParams.Count())
                    throw Exception(std::string_view("Invalid parameter position"));
                param = FParams[i];
            }
            AppendValueToSQL(out, *param);
        }
        // A tail is appended only when the last end position lies within or just past the end of
        // the text.
        if (from - 1 <= FSQL.size()) AppendPiece(out, std::u16string_view(FSQL).substr(from - 1));
        return out;
    }
    // The split is kept until SetSQL clears it, so repeated executions lex the text once.
    if (FCachedSQL.empty()) {
        // Cut at each "?" the MySQL lexer finds: markers inside strings and comments stay text.
        const auto parser = GetParserClass()(FSQL);
        // Blanks and comments are kept as lexemes and strings are read as whole quoted lexemes, so
        // only real markers come back as lxQuestion.
        parser->SetOmitBlank(false);
        parser->SetOmitComment(false);
        parser->SetQuotedString(true);
        std::size_t pieceStart = 0;
        for (int code; (code = parser->GetNext()) != lcEnd;) {
            if (code != lxQuestion) continue;
            // LexemPos is taken as 1-based here. "a=? AND b=?" gives the pieces "a=", " AND b="
            // and "", one more than the markers.
            const std::size_t at = parser->LexemPos() - 1;
            FCachedSQL.push_back(FSQL.substr(pieceStart, at - pieceStart));
            pieceStart = at + 1;
        }
        FCachedSQL.push_back(FSQL.substr(pieceStart));
    }
    std::size_t next = 0;
    for (std::size_t i = 0; i < FCachedSQL.size(); ++i) {
        AppendPiece(out, FCachedSQL[i]);
        if (i + 1 == FCachedSQL.size()) break;
        // Result parameters take no marker and are skipped when values are assigned in order.
        while (next < FParams.Count() && FParams[next]->GetParamType() == pdResult)
            ++next;
        if (next >= FParams.Count()) {
            // The result parameter takes no marker: it is not counted among those given.
            std::size_t given = 0;
            for (const auto& p : FParams)
                if (p->GetParamType() != pdResult) ++given;
            DatabaseError(u"Incorrect parameter count. Expected: " +
                          AsciiToUtf16(std::to_string(FCachedSQL.size() - 1)) + u"; Actual: " +
                          AsciiToUtf16(std::to_string(given)));
        }
        AppendValueToSQL(out, *FParams[next++]);
    }
    return out;
}

void TMySQLCommand::EscapeAndQuote(std::string& out, std::string_view bytes, bool backslashes,
                                   std::u16string_view charset) {
    // With backslashes the MySQL backslash escapes are written; without them only the quote is
    // doubled, so O'Brien becomes 'O\'Brien' or 'O''Brien'.
    const TMbKind kind = MbKindOf(charset);
    // At most every byte doubles, plus the two quotes.
    out.reserve(out.size() + bytes.size() * 2 + 2);
    out += '\'';
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    const std::size_t size = bytes.size();
    // Bytes that go as they are (single-byte characters with no escape), appended by runs.
    auto plain = [&](uint8_t b) {
        // For a multi-byte charset, bytes of 0x80 and above leave the fast path so MbCharLength
        // can keep each character whole.
        if (kind != TMbKind::None && b >= 0x80) return false;
        if (!backslashes) return b != '\'';
        return b != 0 && b != '\n' && b != '\r' && b != 0x1A && b != '"' && b != '\'' && b != '\\';
    };
    for (std::size_t i = 0; i < size;) {
        std::size_t run = i;
        while (run < size && plain(p[run]))
            ++run;
        if (run > i) {
            out.append(bytes.data() + i, run - i);
            i = run;
            continue;
        }
        // In sjis, 0x95 0x5C is one character and is copied as it is, so its 0x5C is not escaped
        // as a backslash.
        const std::size_t len = kind == TMbKind::None ? 1 : MbCharLength(kind, p + i, size - i);
        // In gbk, 0xBF 0x27 gives 0 because 0x27 is no trail byte: a "?" is written and the quote
        // then goes through the escaping below.
        if (len == 0) {
            // A lead byte without its trail would join the next byte (maybe a backslash or a
            // quote) into one character on the server.
            out += '?';
            ++i;
            continue;
        }
        if (len > 1) {
            out.append(bytes.data() + i, len);
            i += len;
            continue;
        }
        const char c = static_cast<char>(p[i++]);
        if (!backslashes) {
            if (c == '\'') out += '\'';
            out += c;
            continue;
        }
        switch (c) {
        case '\0':
            out += "\\0";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\x1A':
            out += "\\Z";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\'':
            out += "\\'";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            out += c;
        }
    }
    out += '\'';
}

void TMySQLCommand::AppendValueToSQL(std::string& out, const TParamDesc& param) const {
    const TVariant& value = param.GetValue();
    // An explicit null flag, a Null value or an Empty value each write an unquoted NULL.
    if (param.GetNull() || VarIsNull(value) || VarIsEmpty(value)) {
        out += "NULL";
        return;
    }
    const uint16_t dt = param.GetDataType();
    // Without a connection, backslash escaping is assumed and the charset is empty, which selects
    // no multi-byte handling.
    const bool backslashes = FMyConnection ? FMyConnection->UseBackslashes() : true;
    const std::u16string charset =
        FMyConnection ? FMyConnection->GetUsedCharset() : std::u16string();

    // Text in the session's encoding, quoted; bytes as they are.
    auto quoteText = [&](const TVariant& v) {
        std::string bytes;
        // UTF-16 text is encoded for the session; a byte string is read as ANSI and re-encoded;
        // any other value goes through VarToStr as UTF-8.
        if (auto w = std::get_if<std::u16string>(&v)) {
            if (FMyConnection)
                FMyConnection->AppendEncodedText(bytes, *w);
            else
                bytes = Utf16ToAnsi(*w);
        } else if (auto a = std::get_if<std::string>(&v))
            bytes = FMyConnection ? FMyConnection->EncodeText(AnsiToUtf16(*a)) : *a;
        else
            bytes = Utf16ToUtf8(VarToStr(v));
        EscapeAndQuote(out, bytes, backslashes, charset);
    };
    auto quoteBytes = [&](const TVariant& v) {
        // A byte string is escaped unchanged, with no re-encoding; other values are quoted as
        // text.
        if (auto a = std::get_if<std::string>(&v))
            EscapeAndQuote(out, *a, backslashes, charset);
        else
            quoteText(v);
    };

    const bool dateType = dt == dtDate || dt == dtTime || dt == dtDateTime || dt == dtSQLTimeStamp;
    // Date kinds held as a double are day counts; ZeroDate gives the zero date literal, except for
    // dtSQLTimeStamp.
    if (dateType && std::holds_alternative<double>(value)) {
        const double v = std::get<double>(value);
        if (dt != dtSQLTimeStamp && v == ZeroDate) {
            out += "'0000-00-00 00:00:00'";
            return;
        }
        int64_t days, ms;
        switch (dt) {
        case dtDate:
            SplitDateTime(v, days, ms);
            out += "'" + DateText(days) + "'";
            return;
        case dtTime: {
            // A time keeps its sign in front and its whole length in hours: -0.5 gives '-12:00:00'
            // and 1.25 gives '30:00:00'.
            const bool negative = v < 0;
            const int64_t total = std::llround(std::fabs(v) * 86400000.0);
            out += negative ? "'-" : "'";
            out += TimeText(total, true) + "'";
            return;
        }
        default:
            // A value of 10.75 writes the date of day 10 with the time 18:00:00.
            SplitDateTime(v, days, ms);
            out += "'" + DateText(days) + " " + TimeText(ms, true) + "'";
            return;
        }
    }

    switch (dt) {
    case dtString:
    case dtExtString:
    case dtWideString:
    case dtExtWideString:
    case dtMemo:
    case dtWideMemo:
        quoteText(value);
        return;
    case dtUnknown:
    case dtBytes:
    case dtVarBytes:
    case dtExtVarBytes:
    case dtBlob:
        quoteBytes(value);
        return;
    case dtFMTBCD:
    case dtBCD: {
        // A decimal given as its text goes as its digits: no exact value through a double.
        std::string text;
        if (auto a = std::get_if<std::string>(&value))
            text = *a;
        else if (auto w = std::get_if<std::u16string>(&value))
            text = Utf16ToUtf8(*w);
        else if (auto i = std::get_if<int64_t>(&value))
            text = std::to_string(*i);
        else if (auto i32 = std::get_if<int32_t>(&value))
            text = std::to_string(*i32);
        // Other alternatives, such as a double, leave text empty and go on to the float literal
        // below.
        if (!text.empty()) {
            const auto parts = SplitDecimal(text);
            if (!parts) throw Exception("'" + text + "' is not a valid BCD value");
            if (parts->Negative) out += '-';
            // With Digits "1250" and Scale 2 this writes 12.50; with Digits "05" and Scale 2 the
            // integer part is empty, so a 0 is added, giving 0.05.
            out.append(parts->Digits, 0, parts->Digits.size() - size_t(parts->Scale));
            if (parts->Digits.size() == size_t(parts->Scale)) out += '0';
            if (parts->Scale > 0) {
                out += '.';
                out.append(parts->Digits, parts->Digits.size() - size_t(parts->Scale));
            }
            return;
        }
        // dtBCD is rounded to four decimal places, so 1.23456 goes as 1.2346; dtFMTBCD keeps the
        // double as it is.
        if (dt == dtFMTBCD)
            out += FloatLiteral(VarToDouble(value));
        else
            out += FloatLiteral(std::round(VarToDouble(value) * 10000.0) / 10000.0);
        return;
    }
    case dtSingle:
    case dtFloat:
    case dtExtended:
    case dtCurrency:
        out += FloatLiteral(VarToDouble(value));
        return;
    case dtBoolean: {
        bool b;
        // UTF-16 text is false when empty, "0" or "false" in any ASCII case and true otherwise, so
        // "no" gives 1; a double is true when nonzero and other types go through VarToBool.
        if (auto s = std::get_if<std::u16string>(&value))
            b = !(s->empty() || *s == u"0" || LowerCaseAscii(*s) == u"false");
        else if (auto d = std::get_if<double>(&value))
            b = *d != 0;
        else
            b = VarToBool(value);
        out += b ? "1" : "0";
        return;
    }
    case dtInt8:
    case dtInt16:
    case dtInt32:
    case dtInt64:
    case dtUInt8:
    case dtUInt16:
    case dtUInt32:
    case dtUInt64:
        // IntegerText writes the number without quotes and refuses text that is not a whole
        // number.
        out += IntegerText(value);
        return;
    default:
        // Dates held as text and the remaining kinds are quoted: a value written unquoted
        // could be read as SQL.
        quoteText(value);
        return;
    }
}

} // namespace rivalon
