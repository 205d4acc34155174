#include "dac/mysql/MyClasses.h"

#include "dac/mysql/MyParser.h"
#include "dac/mysql/MySqlApiDirect.h"
#include "dac/mysql/MySqlErrors.h"
#include "dac/mysql/MySqlResultSet.h"
#include "dac/mysql/MySqlSession.h"
#include "platform/CodePage.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

namespace rivalon {

namespace {

std::u16string LowerAscii(std::u16string s) {
    for (auto& c : s)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return s;
}

std::u16string UpperAscii(std::u16string s) {
    for (auto& c : s)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    return s;
}

bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

// ---- dates: the data sets' day count (0 = 1899-12-30) <-> civil dates ----

constexpr int64_t UnixDayOffset = 25569; // 1970-01-01 in the day count

int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

bool ValidDate(int64_t y, unsigned m, unsigned d) {
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= days[m - 1] + (m == 2 && leap ? 1u : 0u);
}

std::string Pad(int64_t v, int width) {
    std::string s = std::to_string(v < 0 ? -v : v);
    if (static_cast<int>(s.size()) < width)
        s.insert(0, static_cast<std::size_t>(width - static_cast<int>(s.size())), '0');
    return s;
}

// A day count split into whole days and milliseconds of the day, rounded to the millisecond.
void SplitDateTime(double value, int64_t& days, int64_t& ms) {
    const double whole = std::floor(value);
    days = static_cast<int64_t>(whole);
    ms = std::llround((value - whole) * 86400000.0);
    if (ms >= 86400000) {
        ms -= 86400000;
        ++days;
    }
}

std::string DateText(int64_t days) {
    int64_t y;
    unsigned m, d;
    CivilFromDays(days - UnixDayOffset, y, m, d);
    return Pad(y, 4) + "-" + Pad(m, 2) + "-" + Pad(d, 2);
}

std::string TimeText(int64_t ms, bool withMilliseconds) {
    std::string s =
        Pad(ms / 3600000, 2) + ":" + Pad(ms / 60000 % 60, 2) + ":" + Pad(ms / 1000 % 60, 2);
    if (withMilliseconds && ms % 1000 != 0) s += "." + Pad(ms % 1000, 3);
    return s;
}

// ---- numbers from server text ----

// Digits with an optional sign, as the server writes integer columns; anything else is refused.
bool ParseInteger(std::string_view s, bool& negative, uint64_t& magnitude) {
    std::size_t i = 0;
    negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    if (i >= s.size()) return false;
    uint64_t v = 0;
    for (; i < s.size(); ++i) {
        const unsigned digit = static_cast<unsigned char>(s[i]) - '0';
        if (digit > 9) return false;
        if (v > (std::numeric_limits<uint64_t>::max() - digit) / 10) return false;
        v = v * 10 + digit;
    }
    magnitude = v;
    return true;
}

bool ParseFloat(std::string_view s, double& value) {
    if (s.empty()) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E'))
            return false;
    std::string_view t = s;
    if (t.front() == '+') t.remove_prefix(1);
    const auto r = std::from_chars(t.data(), t.data() + t.size(), value);
    return r.ec == std::errc() && r.ptr == t.data() + t.size();
}

std::string FloatText(double v) {
    if (!std::isfinite(v))
        throw Exception(std::string_view("Invalid floating point parameter value"));
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

double VarToDouble(const TVariant& v) {
    if (auto d = std::get_if<double>(&v)) return *d;
    if (auto i = std::get_if<int32_t>(&v)) return *i;
    if (auto l = std::get_if<int64_t>(&v)) return static_cast<double>(*l);
    if (auto b = std::get_if<bool>(&v)) return *b ? 1.0 : 0.0;
    std::string text;
    if (auto s = std::get_if<std::u16string>(&v)) text = Utf16ToUtf8(*s);
    if (auto a = std::get_if<std::string>(&v)) text = *a;
    double d;
    if (!ParseFloat(text, d)) throw Exception("'" + text + "' is not a valid floating point value");
    return d;
}

// An integer parameter's digits. A text value must be a whole number: it is written unquoted.
std::string IntegerText(const TVariant& v) {
    if (auto i = std::get_if<int32_t>(&v)) return std::to_string(*i);
    if (auto l = std::get_if<int64_t>(&v)) return std::to_string(*l);
    if (auto b = std::get_if<bool>(&v)) return *b ? "1" : "0";
    if (auto d = std::get_if<double>(&v)) {
        if (!std::isfinite(*d) || std::fabs(*d) >= 9.2e18)
            throw Exception(std::string_view("Invalid integer parameter value"));
        return std::to_string(std::llround(*d));
    }
    std::string text;
    if (auto s = std::get_if<std::u16string>(&v)) text = Utf16ToUtf8(*s);
    if (auto a = std::get_if<std::string>(&v)) text = *a;
    std::size_t b = 0, e = text.size();
    while (b < e && text[b] == ' ')
        ++b;
    while (e > b && text[e - 1] == ' ')
        --e;
    text = text.substr(b, e - b);
    bool negative;
    uint64_t magnitude;
    if (!ParseInteger(text, negative, magnitude))
        throw Exception("'" + text + "' is not a valid integer value");
    return (negative && magnitude ? "-" : "") + std::to_string(magnitude);
}

// ---- multi-byte character sets whose trail bytes may look like ASCII ----

enum class TMbKind { None, Gbk, Big5, Sjis, Gb18030, Euckr, Ujis };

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
        if (trail(1, [](uint8_t t) { return In(t, 0x30, 0x39); }))
            return trail(2, [](uint8_t t) { return In(t, 0x81, 0xFE); }) &&
                           trail(3, [](uint8_t t) { return In(t, 0x30, 0x39); })
                       ? 4
                       : 0;
        return trail(1, [](uint8_t t) { return In(t, 0x40, 0x7E) || In(t, 0x80, 0xFE); }) ? 2 : 0;
    case TMbKind::Euckr:
        if (!In(b, 0x81, 0xFE)) return 1;
        return trail(1,
                     [](uint8_t t) {
                         return In(t, 0x41, 0x5A) || In(t, 0x61, 0x7A) || In(t, 0x81, 0xFE);
                     })
                   ? 2
                   : 0;
    case TMbKind::Ujis:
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
    return 1;
}

// The iconv codeset of a MySQL character set (empty when iconv has none for it).
std::string CodesetOfCharset(std::u16string_view cs) {
    static const struct {
        const char16_t* name;
        const char* codeset;
    } table[] = {
        {u"latin1", "CP1252"},      {u"latin2", "ISO-8859-2"},
        {u"latin5", "ISO-8859-9"},  {u"latin7", "ISO-8859-13"},
        {u"greek", "ISO-8859-7"},   {u"hebrew", "ISO-8859-8"},
        {u"cp1250", "CP1250"},      {u"cp1251", "CP1251"},
        {u"cp1256", "CP1256"},      {u"cp1257", "CP1257"},
        {u"cp850", "CP850"},        {u"cp852", "CP852"},
        {u"cp866", "CP866"},        {u"koi8r", "KOI8-R"},
        {u"koi8u", "KOI8-U"},       {u"gbk", "GBK"},
        {u"gb2312", "GB2312"},      {u"gb18030", "GB18030"},
        {u"big5", "BIG5"},          {u"sjis", "SHIFT_JIS"},
        {u"cp932", "CP932"},        {u"euckr", "EUC-KR"},
        {u"ujis", "EUC-JP"},        {u"eucjpms", "EUC-JP-MS"},
        {u"tis620", "TIS-620"},     {u"ascii", "ASCII"},
        {u"macroman", "MACINTOSH"}, {u"macce", "MACCENTRALEUROPE"},
    };
    for (const auto& e : table)
        if (cs == e.name) return e.codeset;
    return {};
}

bool IsTextWireType(uint8_t t) {
    return t == MYSQL_TYPE_NULL || t == MYSQL_TYPE_VARCHAR || t == MYSQL_TYPE_JSON ||
           (t >= MYSQL_TYPE_ENUM && t <= MYSQL_TYPE_GEOMETRY);
}

} // namespace

std::u16string_view MyTypeName(uint16_t dbType) {
    static const char16_t* const names[] = {u"Bit",
                                            u"Tinyint",
                                            u"Tinyint Unsigned",
                                            u"Smallint",
                                            u"Smallint Unsigned",
                                            u"Mediumint",
                                            u"Mediumint Unsigned",
                                            u"Integer",
                                            u"Integer Unsigned",
                                            u"Bigint",
                                            u"Bigint Unsigned",
                                            u"Float",
                                            u"Double",
                                            u"Decimal",
                                            u"Date",
                                            u"Time",
                                            u"Datetime",
                                            u"Timestamp",
                                            u"Year",
                                            u"Char",
                                            u"Varchar",
                                            u"Binary",
                                            u"Varbinary",
                                            u"TinyBlob",
                                            u"Blob",
                                            u"TinyText",
                                            u"Text",
                                            u"Enum",
                                            u"Set",
                                            u"LongBlob",
                                            u"MediumBlob",
                                            u"LongText",
                                            u"MediumText",
                                            u"JSON"};
    if (dbType < myBit || dbType > myJSON) return {};
    return names[dbType - myBit];
}

// =============================================================================================
// EMyError

EMyError::EMyError(int32_t errorCode, std::u16string message)
    : EDAError(errorCode, std::move(message)), FErrorLevel(u"Error") {
    if (errorCode == 1064) {
        // The server ends a syntax error with the line it names.
        const std::u16string& m = Message();
        std::size_t end = m.size();
        while (end > 0 && !IsDigit(m[end - 1]))
            --end;
        std::size_t begin = end;
        while (begin > 0 && IsDigit(m[begin - 1]))
            --begin;
        int64_t line = 0;
        for (std::size_t i = begin; i < end && line <= INT32_MAX; ++i)
            line = line * 10 + (m[i] - u'0');
        if (begin < end && line <= INT32_MAX) FLineNumber = static_cast<int32_t>(line);
    }
}

EMyError::EMyError(int32_t errorCode, std::u16string errorLevel, std::u16string message)
    : EDAError(errorCode, std::move(message)), FErrorLevel(std::move(errorLevel)) {}

bool EMyError::IsFatalError() const {
    switch (FErrorCode) {
    case 1053:
    case CR_CONN_HOST_ERROR:
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_LOST:
        return true;
    default:
        return FChannelClosed;
    }
}

bool EMyError::IsKeyViolation() const {
    return FErrorCode == 1062;
}

// =============================================================================================
// TMySQLConnection

TMySQLConnection::TMySQLConnection() {
    SelectAPI();
}

TMySQLConnection::~TMySQLConnection() {
    FCommand.reset();
    try {
        Disconnect();
    } catch (...) {
    }
}

std::unique_ptr<TSQLInfo> TMySQLConnection::CreateSQLInfo() const {
    return std::make_unique<TMySQLInfo>();
}
TCRClass<TCRCommand> TMySQLConnection::GetCommandClass() const {
    return ClassOf<TMySQLCommand, TCRCommand>();
}
TCRClass<TCRRecordSet> TMySQLConnection::GetRecordSetClass() const {
    return ClassOf<TMySQLRecordSet, TCRRecordSet>();
}
TCRClass<TCRTransaction> TMySQLConnection::GetTransactionClass() const {
    return ClassOf<TMySQLTransaction, TCRTransaction>();
}

void TMySQLConnection::SelectAPI() {
    // Only the wire-protocol client exists; the other modes are refused when connecting.
    FDirectAPI = &MyAPIDirect;
    FMySQLAPI = FDirectAPI;
}

bool TMySQLConnection::IsClient41() const {
    const TClientStructVer v = FMySQLAPI->ClientStructVer();
    return v == cvDirect || v == cv410 || v == cv411;
}

bool TMySQLConnection::IsServer41() const {
    return FServerPrimaryVer > 4 || (FServerPrimaryVer == 4 && FServerMinorVer > 0);
}

bool TMySQLConnection::IsFractionSupported() const {
    return FServerPrimaryVer > 5 || (FServerPrimaryVer == 5 && FServerMinorVer > 5) ||
           (FIsMariaDB && FServerPrimaryVer == 5 && FServerMinorVer > 2);
}

uint32_t TMySQLConnection::GetThreadId() const {
    return FMySQL ? FMySQLAPI->mysql_thread_id(FMySQL) : 0;
}

uint32_t TMySQLConnection::GetLastWarningCount() const {
    return FMySQL ? FMySQLAPI->mysql_warning_count(FMySQL) : 0;
}

bool TMySQLConnection::UseBackslashes() const {
    if (FDirectAPI && FMySQL)
        return (FDirectAPI->GetServerStatus(FMySQL) & SERVER_STATUS_NO_BACKSLASH_ESCAPES) == 0;
    return FNeedBackslashes;
}

std::optional<bool> TMySQLConnection::ServerInTransaction() const {
    if (!FDirectAPI || !FMySQL || !FConnected || !ChannelOpen()) return std::nullopt;
    // InnoDB rolls the whole transaction back on a deadlock, and an error packet carries no
    // status: until the next answer the number tells it.
    constexpr uint32_t ER_LOCK_DEADLOCK = 1213;
    if (FMySQLAPI->mysql_errno(FMySQL) == ER_LOCK_DEADLOCK) return false;
    return (FDirectAPI->GetServerStatus(FMySQL) & SERVER_STATUS_IN_TRANS) != 0;
}

bool TMySQLConnection::ChannelOpen() const {
    if (FDirectAPI && FMySQL) return FDirectAPI->IsChannelOpen(FMySQL);
    return true;
}

std::string TMySQLConnection::EncodeText(std::u16string_view text) const {
    if (FIsUtf8) return Utf16ToUtf8(text);
    if (!FUsedCodeset.empty()) return Utf16ToCodeset(text, FUsedCodeset);
    return Utf16ToAnsi(text);
}

std::u16string TMySQLConnection::DecodeText(std::string_view bytes) const {
    if (FIsUtf8) return Utf8ToUtf16(bytes);
    if (!FUsedCodeset.empty()) return CodesetToUtf16(bytes, FUsedCodeset);
    return AnsiToUtf16(bytes);
}

std::u16string TMySQLConnection::CharsetForCodePage(int cp) {
    static const struct {
        const char16_t* name;
        int pages[3];
    } table[] = {
        {u"cp850", {437, 850, 858}},
        {u"cp852", {852}},
        {u"cp866", {866}},
        {u"tis620", {874, 10021}},
        {u"cp932", {932}},
        {u"gbk", {936}},
        {u"euckr", {949, 20949, 51949}},
        {u"big5", {950, 10002, 51950}},
        {u"latin2", {1250, 28592}},
        {u"cp1251", {1251}},
        {u"latin1", {1252, 28591}},
        {u"greek", {1253, 28597}},
        {u"latin5", {1254, 28599}},
        {u"hebrew", {1255, 28598, 38598}},
        {u"cp1256", {1256}},
        {u"cp1257", {1257}},
        {u"macroman", {10000}},
        {u"sjis", {10001}},
        {u"gb2312", {10008, 20936, 51936}},
        {u"macce", {10029}},
        {u"swe7", {20107}},
        {u"ascii", {20127}},
        {u"koi8r", {20866}},
        {u"ujis", {20932, 51932}},
        {u"koi8u", {21866}},
        {u"latin7", {28603}},
        {u"utf8", {65001}},
    };
    for (const auto& e : table)
        for (int p : e.pages)
            if (p != 0 && p == cp) return e.name;
    return {};
}

void TMySQLConnection::DecodeVersion(const std::u16string& text, int32_t& primary, int32_t& minor,
                                     int32_t& release, bool& isMariaDB) {
    std::u16string v = text;
    if (v.find(u"5.5.5-") != std::u16string::npos && v.size() > 6 && IsDigit(v[6])) v = v.substr(6);
    auto fail = [&]() -> void { throw Exception(u"'" + text + u"' is not a valid integer value"); };
    auto number = [&](std::u16string_view digits) {
        if (digits.empty() || digits.size() > 9) fail();
        int32_t n = 0;
        for (char16_t c : digits) {
            if (!IsDigit(c)) fail();
            n = n * 10 + (c - u'0');
        }
        return n;
    };
    const std::size_t dot = v.find(u'.');
    if (dot == std::u16string::npos) fail();
    primary = number(std::u16string_view(v).substr(0, dot));
    std::size_t i = dot + 1, b = i;
    while (i < v.size() && IsDigit(v[i]))
        ++i;
    minor = number(std::u16string_view(v).substr(b, i - b));
    b = i + 1;
    i = b;
    while (i < v.size() && IsDigit(v[i]))
        ++i;
    release =
        number(b <= v.size() ? std::u16string_view(v).substr(b, i - b) : std::u16string_view());
    isMariaDB = text.find(u"MariaDB") != std::u16string::npos;
}

void TMySQLConnection::MySQLError(const void* component) {
    int32_t code = CR_SERVER_GONE_ERROR;
    std::u16string message = GetError(CR_SERVER_GONE_ERROR);
    if (FMySQL) {
        code = static_cast<int32_t>(FMySQLAPI->mysql_errno(FMySQL));
        message = FMySQLAPI->mysql_error(FMySQL);
    }
    EMyError e(code, std::move(message));
    e.SetComponent(component);
    // A session whose channel the wire client closed is unusable whatever the number says.
    if (FConnected && !ChannelOpen()) e.SetChannelClosed(true);
    // A lost server outside a transaction: the next connect starts with the next one of the list.
    // Inside one, the handler's rollback and the player's retry come first, and the next connect
    // tries the same server again.
    if (FConnected && e.IsFatalError() &&
        !(FInternalTransaction && FInternalTransaction->GetInTransaction())) {
        const std::size_t n = ServerEntries().size();
        if (n > 1 && FServer == FServerListSeen) FServerIndex = (FServerInUse + 1) % n;
    }
    bool fail = true;
    if (FOnError) DoError(e, fail);
    if (fail) throw e;
    throw EAbort();
}

void TMySQLConnection::Check(PMYSQL_CON status, const void* component) {
    if (!status) MySQLError(component);
}

void TMySQLConnection::Check(int status, const void* component) {
    if (status != 0) MySQLError(component);
}

void TMySQLConnection::Check(const void* component) {
    if (FMySQL && FMySQLAPI->mysql_errno(FMySQL) != 0) MySQLError(component);
}

TMySQLCommand& TMySQLConnection::OwnCommand() {
    if (!FCommand) {
        FCommand = std::make_unique<TMySQLCommand>();
        FCommand->SetProp(prDisableParamScan, true);
        FCommand->SetConnection(this);
        InitCommandProp(*FCommand);
    }
    FCommand->SetComponent(FComponent);
    return *FCommand;
}

void TMySQLConnection::InitCommandProp(TMySQLCommand& command) {
    command.SetProp(prCommandTimeout, FConnectionTimeout);
}

void TMySQLConnection::ExecuteSQL(const std::u16string& sql) {
    TMySQLCommand& command = OwnCommand();
    command.SetProp(prCommandTimeout, FConnectionTimeout);
    command.SetSQL(sql);
    command.Execute();
}

std::u16string TMySQLConnection::DetectUsedCharset() const {
    if (FUseUnicode) return FCharset == u"utf8mb4" ? u"utf8mb4" : u"utf8";
    if (!FCharset.empty()) return FCharset;
    return CharsetForCodePage(GetACP());
}

void TMySQLConnection::TryToApplyCharset() {
    if (FServerPrimaryVer < 4 || (FServerPrimaryVer == 4 && FServerMinorVer == 0)) {
        FUseUnicode = false;
        FIsUtf8 = false;
        FDBCharLength = 1;
        FUsedCodeset.clear();
        return;
    }
    const std::u16string name = DetectUsedCharset();
    if (!name.empty()) ExecuteSQL(u"SET NAMES '" + name + u"'");
    FUsedCharset = name;
    FIsUtf8 = name == u"utf8" || name == u"utf8mb4";
    FUsedCodeset.clear();
    if (!FIsUtf8 && !name.empty()) {
        // The session's own encoding, unless it is the process code page already or iconv
        // does not know it.
        std::string cs = CodesetOfCharset(name);
        if (!cs.empty() && cs != AnsiCodesetName() && Utf16ToCodeset(u"a", cs) == "a")
            FUsedCodeset = cs;
    }
    if (FDirectAPI && FMySQL) FDirectAPI->SetIsUTF8(FMySQL, FIsUtf8);
    FDBCharLength = static_cast<uint16_t>(GetCharSetWidth(name));
}

namespace {
// A statement the connection runs for itself: every row fetched at open, the result given back on
// every way out (a failure to close must not hide the caller's own error).
struct TInternalQuery {
    TMySQLRecordSet rs;
    TInternalQuery(TMySQLConnection* connection, const char16_t* sql) {
        rs.SetConnection(connection);
        rs.SetProp(prFlatBuffers, false);
        rs.SetSQL(sql);
        rs.Open();
    }
    ~TInternalQuery() {
        try {
            rs.Close();
        } catch (...) {
        }
    }
    TInternalQuery(const TInternalQuery&) = delete;
    TInternalQuery& operator=(const TInternalQuery&) = delete;
};
} // namespace

void TMySQLConnection::CheckNoBackslashEscapesMode() {
    FNeedBackslashes = true;
    if (!FCheckBackslashes) return;
    TInternalQuery query(this, u"SELECT @@session.sql_mode");
    TMySQLRecordSet& rs = query.rs;
    if (rs.FieldCount() > 0 && rs.FirstItem()) {
        std::string value;
        if (rs.GetField(rs.Field(0), rs.RecordOf(rs.FirstItem()), value))
            FNeedBackslashes =
                UpperAscii(DecodeText(value)).find(u"NO_BACKSLASH_ESCAPES") == std::u16string::npos;
    }
}

void TMySQLConnection::ReportWarnings() {
    if (!FOnWarning || !FMySQL || FReadingWarnings) return;
    const uint32_t count = GetLastWarningCount();
    if (count == 0) return;
    FReadingWarnings = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{FReadingWarnings};
    std::unique_ptr<TMyErrors> list;
    {
        TInternalQuery query(this, u"SHOW WARNINGS");
        TMySQLRecordSet& rs = query.rs;
        for (TItemHeader* item = rs.FieldCount() >= 3 ? rs.FirstItem() : nullptr; item;
             item = TMemData::NextItem(item)) {
            const TConstRecord record = rs.RecordOf(item);
            std::string message, level;
            if (!rs.GetField(rs.Field(2), record, message)) continue;
            int64_t code = 0;
            if (rs.Field(1).IsText()) {
                std::string text;
                bool negative = false;
                uint64_t magnitude = 0;
                if (rs.GetField(rs.Field(1), record, text) &&
                    ParseInteger(text, negative, magnitude) &&
                    magnitude <= static_cast<uint64_t>(INT32_MAX))
                    code = negative ? -static_cast<int64_t>(magnitude)
                                    : static_cast<int64_t>(magnitude);
            } else if (!rs.GetInteger(rs.Field(1), record, code)) {
                code = 0;
            }
            const std::u16string levelText = rs.GetField(rs.Field(0), record, level)
                                                 ? DecodeText(level)
                                                 : std::u16string(u"Warning");
            if (!list) list = std::make_unique<TMyErrors>();
            list->Add(std::make_unique<EMyError>(static_cast<int32_t>(code), levelText,
                                                 DecodeText(message)));
        }
    }
    // The count the caller asks for is the statement's, not that of SHOW WARNINGS.
    if (FDirectAPI && FMySQL) TMySQLAPIDirect::Session(FMySQL)->warningCount = count;
    FOnWarning(list.get());
}

void TMySQLConnection::Connect(const std::u16string& connectString) {
    if (FConnected) return;
    FServerVer.clear();
    FServerPrimaryVer = FServerMinorVer = FServerReleaseVer = 0;
    FIsMariaDB = false;
    if (FEmbedded) throw Exception(std::string_view("The embedded server is not supported"));
    if (!FDirect) throw Exception(std::string_view("Only the wire-protocol client is supported"));
    FMySQLAPI->CheckMySQLLib();
    try {
        if (FMySQL) Disconnect();
        FUsedCharset = DetectUsedCharset();
        FIsUtf8 = FUsedCharset == u"utf8" || FUsedCharset == u"utf8mb4";
        THttpOptions http;
        http.Enabled = FProtocol == mpHttp || FProtocol == mpSSLHttp;
        http.Url = FHttpOptions.Url;
        http.Username = FHttpOptions.Username;
        http.Password = FHttpOptions.Password;
        TSSLOptions ssl;
        ssl.Key = FSSLOptions.Key;
        ssl.Cert = FSSLOptions.Cert;
        ssl.CA = FSSLOptions.CA;
        ssl.Cipher = FSSLOptions.Cipher;
        TProxyOptions proxy;
        proxy.Hostname = FProxyOptions.Hostname;
        proxy.Port = FProxyOptions.Port;
        proxy.Username = FProxyOptions.Username;
        proxy.Password = FProxyOptions.Password;
        // A fresh session handle with the connection's options; each server of a list gets one.
        auto newHandle = [&] {
            FMySQL = FMySQLAPI->mysql_init(nullptr);
            Check(FMySQL, FComponent);
            Check(FMySQLAPI->mysql_options(FMySQL, MYSQL_OPT_CONNECT_TIMEOUT, FConnectionTimeout),
                  FComponent);
            if (FIsUtf8)
                Check(FMySQLAPI->mysql_options(FMySQL, MYSQL_SET_CHARSET_NAME, u"utf8"),
                      FComponent);
            if (FDirectAPI) {
                if (!FIsUtf8 && !FUsedCharset.empty())
                    Check(FMySQLAPI->mysql_options(FMySQL, MYSQL_SET_CHARSET_NAME, FUsedCharset),
                          FComponent);
                FDirectAPI->SetOnDialogAuthPlugin(FMySQL, FOnDialogAuthPlugin);
                FDirectAPI->SetIsUTF8(FMySQL, FIsUtf8);
                FDirectAPI->SetIOHandler(FMySQL, nullptr);
                FDirectAPI->SetOptions(FMySQL, http, ssl, proxy);
                FDirectAPI->SetIPVersion(FMySQL, static_cast<TIPVersion>(FIPVersion));
            }
            // The TLS mode and files through the options every operation set knows.
            if (FSSLMode != smDefault)
                Check(FMySQLAPI->mysql_options(FMySQL, MYSQL_OPT_SSL_MODE,
                                               static_cast<int>(FSSLMode)),
                      FComponent);
            const std::pair<TMySqlOption, const std::u16string*> files[] = {
                {MYSQL_OPT_SSL_CA, &FSSLOptions.CA},
                {MYSQL_OPT_SSL_CERT, &FSSLOptions.Cert},
                {MYSQL_OPT_SSL_KEY, &FSSLOptions.Key},
                {MYSQL_OPT_SSL_CIPHER, &FSSLOptions.Cipher}};
            for (const auto& [option, value] : files)
                if (!value->empty())
                    Check(FMySQLAPI->mysql_options(FMySQL, option, *value), FComponent);
            switch (FProtocol) {
            case mpDefault:
            case mpTCP:
                break;
            case mpSSL:
                Check(FMySQLAPI->mysql_ssl_set(FMySQL, FSSLOptions.Key, FSSLOptions.Cert,
                                               FSSLOptions.CA, u"", FSSLOptions.Cipher),
                      FComponent);
                break;
            default:
                throw Exception(std::string_view("Wrong protocol"));
            }
        };
        newHandle();
        uint32_t flags = CLIENT_FOUND_ROWS;
        if (IsClient41()) flags |= CLIENT_MULTI_STATEMENTS;
        if (FCompress) flags |= CLIENT_COMPRESS;
        if (FInteractive) flags |= CLIENT_INTERACTIVE;
        const std::vector<TServerEntry> servers = ServerEntries();
        if (FServer != FServerListSeen || FServerIndex >= servers.size()) {
            FServerListSeen = FServer;
            FServerIndex = 0;
        }
        // Each server in turn; only the last one's failure is raised.
        for (std::size_t k = 0;; ++k) {
            const std::size_t i = (FServerIndex + k) % servers.size();
            const TServerEntry& server = servers[i];
            const PMYSQL_CON connected =
                FMySQLAPI->mysql_real_connect(FMySQL, server.Host, FUsername, FPassword, FDatabase,
                                              static_cast<uint32_t>(server.Port), {}, flags);
            if (connected || k + 1 == servers.size()) {
                Check(connected, FComponent);
                FServerIndex = FServerInUse = i;
                break;
            }
            // A handle whose connect failed is not reused for the next server.
            FMySQLAPI->mysql_close(FMySQL);
            FMySQL = nullptr;
            newHandle();
        }
        FConnected = true;
        FNativeConnection = true;
        TCRConnection::Connect(connectString);
        FServerVer = FMySQLAPI->mysql_get_server_info(FMySQL);
        DecodeVersion(FServerVer, FServerPrimaryVer, FServerMinorVer, FServerReleaseVer,
                      FIsMariaDB);
        TryToApplyCharset();
        CheckNoBackslashEscapesMode();
        if (FIsolationLevel != ilReadCommitted) SetIsolationLevel(FIsolationLevel);
    } catch (const EFailOver&) {
        throw;
    } catch (...) {
        try {
            Disconnect();
        } catch (...) {
        }
        throw;
    }
}

std::vector<TMySQLConnection::TServerEntry> TMySQLConnection::ServerEntries() const {
    std::vector<TServerEntry> entries;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = FServer.find(u',', start);
        std::u16string item = FServer.substr(
            start, comma == std::u16string::npos ? std::u16string::npos : comma - start);
        const auto blank = [](char16_t c) { return c == u' ' || c == u'\t'; };
        while (!item.empty() && blank(item.front()))
            item.erase(item.begin());
        while (!item.empty() && blank(item.back()))
            item.pop_back();
        TServerEntry e{item, FPort};
        // "host:port" and "[v6]:port"; a bare IPv6 address (two colons or more) has no port.
        std::size_t colon = std::u16string::npos;
        if (!item.empty() && item.front() == u'[') {
            const std::size_t close = item.find(u']');
            if (close != std::u16string::npos) {
                e.Host = item.substr(1, close - 1);
                if (close + 1 < item.size() && item[close + 1] == u':') colon = close + 1;
            }
        } else if (item.find(u':') == item.rfind(u':')) {
            colon = item.find(u':');
            if (colon != std::u16string::npos) e.Host = item.substr(0, colon);
        }
        if (colon != std::u16string::npos) {
            int32_t port = 0;
            bool digits = colon + 1 < item.size();
            for (std::size_t i = colon + 1; i < item.size() && digits; ++i) {
                if (item[i] < u'0' || item[i] > u'9' || port > 65535)
                    digits = false;
                else
                    port = port * 10 + (item[i] - u'0');
            }
            if (!digits || port > 65535)
                throw Exception(u"Invalid port in server list entry \"" + item + u"\"");
            e.Port = port;
        }
        if (e.Host.empty()) e.Host = u"localhost";
        entries.push_back(std::move(e));
        if (comma == std::u16string::npos) break;
        start = comma + 1;
    }
    return entries;
}

void TMySQLConnection::Disconnect() {
    if (FCommand) FCommand->SetSQLResult(nullptr);
    if (FMySQL) {
        PMYSQL_CON handle = FMySQL;
        FMySQL = nullptr;
        if (FNativeConnection) FMySQLAPI->mysql_close(handle);
    }
    FConnected = false;
}

void TMySQLConnection::Ping() {
    if (!FMySQL) MySQLError(FComponent);
    FMySQLAPI->SetTimeout(FMySQL, static_cast<uint32_t>(FConnectionTimeout));
    Check(FMySQLAPI->mysql_ping(FMySQL), FComponent);
}

bool TMySQLConnection::CheckIsValid() {
    FIsValid = FMySQL && FMySQLAPI->mysql_ping(FMySQL) == 0 && FMySQLAPI->mysql_ping(FMySQL) == 0;
    return FIsValid;
}

void TMySQLConnection::Assign(const TCRConnection& source) {
    TCRConnection::Assign(source);
    if (auto* s = dynamic_cast<const TMySQLConnection*>(&source)) {
        FPort = s->FPort;
        FCompress = s->FCompress;
        FUseUnicode = s->FUseUnicode;
        FCharset = s->FCharset;
        FConnectionTimeout = s->FConnectionTimeout;
        FProtocol = s->FProtocol;
        FSSLMode = s->FSSLMode;
        FOptimizedBigInt = s->FOptimizedBigInt;
        FNullForZeroZorvelDate = s->FNullForZeroZorvelDate;
        FEmbedded = s->FEmbedded;
        FDirect = s->FDirect;
        FIPVersion = s->FIPVersion;
        FCheckPrecision = s->FCheckPrecision;
        FCheckBackslashes = s->FCheckBackslashes;
        FInteractive = s->FInteractive;
        FEmbParams = s->FEmbParams;
        FOnDialogAuthPlugin = s->FOnDialogAuthPlugin;
    }
}

void TMySQLConnection::AssignConnect(TCRConnection* source) {
    if (source == this) return;
    Disconnect();
    auto* s = dynamic_cast<TMySQLConnection*>(source);
    if (!s) return;
    Assign(*s);
    // Shares the session without owning it.
    FMySQLAPI = s->FMySQLAPI;
    FDirectAPI = s->FDirectAPI;
    FMySQL = s->FMySQL;
    FConnected = s->FConnected;
    FNativeConnection = false;
    FUsedCharset = s->FUsedCharset;
    FUsedCodeset = s->FUsedCodeset;
    FIsUtf8 = s->FIsUtf8;
    FNeedBackslashes = s->FNeedBackslashes;
    FDBCharLength = s->FDBCharLength;
    FServerVer = s->FServerVer;
    FServerPrimaryVer = s->FServerPrimaryVer;
    FServerMinorVer = s->FServerMinorVer;
    FServerReleaseVer = s->FServerReleaseVer;
    FIsMariaDB = s->FIsMariaDB;
}

void TMySQLConnection::SetIsolationLevel(TCRIsolationLevel value) {
    static const char16_t* const texts[] = {
        u"SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED",
        u"SET SESSION TRANSACTION ISOLATION LEVEL READ UNCOMMITTED",
        u"SET SESSION TRANSACTION ISOLATION LEVEL REPEATABLE READ",
        u"SET SESSION TRANSACTION ISOLATION LEVEL SERIALIZABLE"};
    if (value < ilReadCommitted || value > ilIsolated)
        throw Exception(std::string_view("Unsupported transaction isolation level"));
    if (FConnected) ExecuteSQL(texts[value]);
    FIsolationLevel = value;
}

std::u16string TMySQLConnection::GetServerVersion() const {
    return AsciiToUtf16(std::to_string(FServerPrimaryVer) + "." + std::to_string(FServerMinorVer) +
                        "." + std::to_string(FServerReleaseVer));
}

std::u16string TMySQLConnection::GetServerVersionFull() const {
    return FServerVer;
}

std::u16string TMySQLConnection::GetClientVersion() const {
    return FMySQLAPI->mysql_get_client_info();
}

bool TMySQLConnection::SetProp(int prop, const TVariant& value) {
    switch (prop) {
    case prConnectionTimeout:
        FConnectionTimeout = VarToInt(value);
        if (FConnected && FMySQL)
            FMySQLAPI->SetTimeout(FMySQL, static_cast<uint32_t>(FConnectionTimeout));
        return true;
    case prDatabase: {
        const std::u16string db = VarToStr(value);
        if (db != FDatabase) {
            FDatabase = db;
            if (FConnected && FMySQL && !db.empty())
                Check(FMySQLAPI->mysql_select_db(FMySQL, db), FComponent);
        }
        return true;
    }
    case prPort:
        FPort = VarToInt(value);
        return true;
    case prIPVersion:
        FIPVersion = VarToInt(value);
        return true;
    case prUseUnicode: {
        const bool v = VarToBool(value);
        if (v != FUseUnicode) {
            FUseUnicode = v;
            if (FConnected) TryToApplyCharset();
        }
        return true;
    }
    case prCompress:
        FCompress = VarToBool(value);
        return true;
    case prCharset: {
        const std::u16string cs = LowerAscii(VarToStr(value));
        if (cs != FCharset) {
            FCharset = cs;
            if (FConnected && !FUseUnicode) TryToApplyCharset();
        }
        return true;
    }
    case prProtocol:
        FProtocol = static_cast<TMyProtocol>(VarToInt(value));
        return true;
    case prSSLMode: {
        const int32_t mode = VarToInt(value);
        if (mode < smDefault || mode > smVerifyIdentity)
            throw Exception(u"Invalid TLS mode: " + Utf8ToUtf16(std::to_string(mode)));
        FSSLMode = static_cast<TMySSLMode>(mode);
        return true;
    }
    case prEmbParams: {
        FEmbParams.clear();
        const std::u16string text = VarToStr(value);
        std::size_t b = 0;
        while (b <= text.size()) {
            std::size_t e = text.find_first_of(u"\r\n", b);
            if (e == std::u16string::npos) e = text.size();
            if (e > b) FEmbParams.push_back(text.substr(b, e - b));
            b = e + 1;
        }
        return true;
    }
    case prEmbedded:
        FEmbedded = VarToBool(value);
        SelectAPI();
        return true;
    case prDirect:
        FDirect = VarToBool(value);
        SelectAPI();
        return true;
    case prCheckPrecision:
        FCheckPrecision = VarToBool(value);
        return true;
    case prOptimizedBigInt:
        FOptimizedBigInt = VarToBool(value);
        return true;
    case prNullForZeroZorvelDate:
        FNullForZeroZorvelDate = VarToBool(value);
        return true;
    case prInteractive:
        FInteractive = VarToBool(value);
        return true;
    case prCheckBackslashes: {
        const bool v = VarToBool(value);
        if (v != FCheckBackslashes) {
            FCheckBackslashes = v;
            if (FConnected) CheckNoBackslashEscapesMode();
        }
        return true;
    }
    default:
        return TCRConnection::SetProp(prop, value);
    }
}

bool TMySQLConnection::GetProp(int prop, TVariant& value) const {
    switch (prop) {
    case prConnectionTimeout:
        value = FConnectionTimeout;
        return true;
    case prDatabase:
        value = FDatabase;
        return true;
    case prPort:
        value = FPort;
        return true;
    case prIPVersion:
        value = FIPVersion;
        return true;
    case prUseUnicode:
        value = FUseUnicode;
        return true;
    case prCompress:
        value = FCompress;
        return true;
    case prCharset:
        value = FCharset;
        return true;
    case prProtocol:
        value = static_cast<int32_t>(FProtocol);
        return true;
    case prSSLMode:
        value = static_cast<int32_t>(FSSLMode);
        return true;
    case prEmbedded:
        value = FEmbedded;
        return true;
    case prDirect:
        value = FDirect;
        return true;
    case prCheckPrecision:
        value = FCheckPrecision;
        return true;
    case prOptimizedBigInt:
        value = FOptimizedBigInt;
        return true;
    case prNullForZeroZorvelDate:
        value = FNullForZeroZorvelDate;
        return true;
    case prInteractive:
        value = FInteractive;
        return true;
    case prCheckBackslashes:
        value = FCheckBackslashes;
        return true;
    case prNeedBackslashes:
        value = FNeedBackslashes;
        return true;
    case prLastInsertId:
        value = FMySQL ? FMySQLAPI->mysql_insert_id(FMySQL) : int64_t{0};
        return true;
    default:
        return TCRConnection::GetProp(prop, value);
    }
}

// =============================================================================================
// TMySQLTransaction

TMySQLConnection& TMySQLTransaction::TheConnection() const {
    if (FConnections.empty())
        throw Exception(std::string_view("There are no connections in the transaction"));
    if (FConnections.size() > 1)
        throw Exception(std::string_view("There are more than one connection in the transaction"));
    auto* connection = dynamic_cast<TMySQLConnection*>(FConnections.front());
    if (!connection || !connection->GetConnected())
        throw Exception(
            std::string_view("One of the connections in the transaction is not active"));
    return *connection;
}

void TMySQLTransaction::StartTransaction() {
    if (FReadOnly)
        throw Exception(
            std::string_view("Readonly transactions are not supported by the database"));
    CheckInactive();
    TMySQLConnection& connection = TheConnection();
    static const char16_t* const texts[] = {u"SET TRANSACTION ISOLATION LEVEL READ COMMITTED",
                                            u"SET TRANSACTION ISOLATION LEVEL READ UNCOMMITTED",
                                            u"SET TRANSACTION ISOLATION LEVEL REPEATABLE READ",
                                            u"SET TRANSACTION ISOLATION LEVEL SERIALIZABLE"};
    if (FIsolationLevel < ilReadCommitted || FIsolationLevel > ilIsolated)
        throw Exception(std::string_view("Unsupported transaction isolation level"));
    const std::u16string text = texts[FIsolationLevel];
    if (connection.IsServer41()) {
        connection.ExecuteSQL(text + u"; BEGIN");
    } else {
        connection.ExecuteSQL(text);
        connection.ExecuteSQL(u"BEGIN");
    }
    FActive = true;
    FNativeTransaction = true;
}

void TMySQLTransaction::Commit() {
    CheckActive();
    if (FNativeTransaction) TheConnection().ExecuteSQL(u"COMMIT");
    FActive = false;
}

void TMySQLTransaction::Rollback() {
    CheckActive();
    if (FNativeTransaction) TheConnection().ExecuteSQL(u"ROLLBACK");
    FActive = false;
}

void TMySQLTransaction::Savepoint(const std::u16string& name) {
    CheckActive();
    TheConnection().ExecuteSQL(u"SAVEPOINT " + name);
}

void TMySQLTransaction::ReleaseSavepoint(const std::u16string& name) {
    CheckActive();
    TheConnection().ExecuteSQL(u"RELEASE SAVEPOINT " + name);
}

void TMySQLTransaction::RollbackToSavepoint(const std::u16string& name) {
    CheckActive();
    TheConnection().ExecuteSQL(u"ROLLBACK TO SAVEPOINT " + name);
}

// =============================================================================================
// TMySQLCommand

TMySQLCommand::TMySQLCommand() = default;

TMySQLCommand::~TMySQLCommand() {
    // The connection may be gone already; a reader outlives its session safely.
    if (FSQLResult) {
        try {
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
    return &CreateParser<TMyParser>;
}

void TMySQLCommand::Prepare() {
    throw Exception(
        std::string_view("Prepare/UnPrepare is not supported by this MySQL client version"));
}

void TMySQLCommand::Unprepare() {}

void TMySQLCommand::SetConnection(TCRConnection* connection) {
    if (connection == FConnection) return;
    TCRCommand::SetConnection(connection);
    FMyConnection = dynamic_cast<TMySQLConnection*>(connection);
}

void TMySQLCommand::SetSQL(const std::u16string& sql) {
    TCRCommand::SetSQL(sql);
    FCachedSQL.clear();
}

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
    if (status != 0) FMyConnection->MySQLError(FComponent);
}

void TMySQLCommand::Check() {
    FMyConnection->Check(FComponent);
}

std::string TMySQLCommand::EncodePiece(std::u16string_view text) const {
    return FMyConnection ? FMyConnection->EncodeText(text) : Utf16ToAnsi(text);
}

void TMySQLCommand::Execute() {
    if (FCursorState != csInactive && FCursorState != csPrepared) return;
    if (!FMyConnection) throw Exception(std::string_view("Connection is not defined"));
    bool ok = false;
    {
        std::lock_guard<std::recursive_mutex> lock(FMyConnection->CommandLock());
        const TCursorState old = FCursorState;
        try {
            InternalExecute();
            ok = true;
        } catch (...) {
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
    if (ok && FAfterExecute) FAfterExecute(true);
}

void TMySQLCommand::InternalExecute() {
    PMYSQL_CON h = FMyConnection->GetHandle();
    if (!h) FMyConnection->MySQLError(FComponent);
    TMySQLAPI& api = *FMyConnection->GetAPI();
    FCanReadParams = FIsSelectParams = false;
    api.SetTimeout(h, static_cast<uint32_t>(FCommandTimeout));
    TMySQLAPIDirect::Session(h)->FSkipPacket = FStoredProc;
    {
        std::lock_guard<std::mutex> g(FBreakExecCS);
        FExecuting = true;
        FWaitForBreak = false;
    }
    FCursorState = csExecuting;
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
    if (!FParams.Empty() && FSQL.find(u'?') != std::u16string::npos) {
        bytes = PlaceParamValues();
        if (FOnExecute) FOnExecute(FMyConnection->DecodeText(bytes));
    } else {
        if (FOnExecute) FOnExecute(FSQL);
        bytes = EncodePiece(FSQL);
    }
    Check(api.mysql_real_query(h, bytes.data(), bytes.size()));
    FRowsAffectedPrev = FRowsAffected;
    FRowsAffected = static_cast<int32_t>(api.mysql_affected_rows(h));
    FCursorState = api.mysql_field_count(h) != 0 ? csExecuted : csInactive;
    if (!FRequestResultset) {
        Close();
        return;
    }
    if (FOpenNext) return;
    FSQLResult = api.mysql_use_result(h);
    Check();
    if (!FMyConnection->IsClient41() || !api.mysql_more_results(h)) return;
    // Statements without rows before the first result set: their counts add up, their results
    // are skipped.
    while (!FSQLResult) {
        const int next = api.mysql_next_result(h);
        if (next > 0) {
            FCursorState = csInactive;
            FMyConnection->MySQLError(FComponent);
        }
        if (next < 0) break;
        FRowsAffectedPrev = FRowsAffected;
        const int64_t count = api.mysql_affected_rows(h);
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
    PMYSQL_RES result = FSQLResult;
    FSQLResult = nullptr;
    if (!h) {
        if (result) api.mysql_free_result(result);
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(FMyConnection->CommandLock());
    if (!result) result = api.mysql_use_result(h);
    TMySQLAPIDirect::Session(h)->FSkipPacket = false;
    if (result) api.mysql_free_result(result);
    if (!FMyConnection->IsClient41()) return;
    int next;
    while ((next = api.mysql_next_result(h)) == 0) {
        if (PMYSQL_RES r = api.mysql_use_result(h)) api.mysql_free_result(r);
    }
    if (next > 0) FMyConnection->MySQLError(FComponent);
}

std::string TMySQLCommand::PlaceParamValues() {
    std::size_t reserve = FSQL.size();
    for (const auto& p : FParams)
        reserve += 2 * static_cast<std::size_t>(std::max(p->GetSize(), 0));
    std::string out;
    out.reserve(reserve);
    const std::size_t n = FParamsInfo.Count();
    if (n > 0) {
        if (!FStoredProc && n != FParams.Count())
            DatabaseError(u"Incorrect parameter count. Expected: " +
                          AsciiToUtf16(std::to_string(n)) + u"; Actual: " +
                          AsciiToUtf16(std::to_string(FParams.Count())));
        std::size_t from = 1;
        for (std::size_t i = 0; i < n; ++i) {
            const TDAParamInfo& info = FParamsInfo[i];
            const std::size_t start = static_cast<std::size_t>(info.StartPosition);
            if (start < from || start > FSQL.size())
                throw Exception(std::string_view("Invalid parameter position"));
            out += EncodePiece(std::u16string_view(FSQL).substr(from - 1, start - from));
            from = static_cast<std::size_t>(info.EndPosition);
            const TParamDesc* param = info.ParamRef;
            if (!param) {
                if (i >= FParams.Count())
                    throw Exception(std::string_view("Invalid parameter position"));
                param = FParams[i];
            }
            AppendValueToSQL(out, *param);
        }
        if (from - 1 <= FSQL.size()) out += EncodePiece(std::u16string_view(FSQL).substr(from - 1));
        return out;
    }
    if (FCachedSQL.empty()) {
        // Cut at each "?" the MySQL lexer finds: markers inside strings and comments stay text.
        const auto parser = GetParserClass()(FSQL);
        parser->SetOmitBlank(false);
        parser->SetOmitComment(false);
        parser->SetQuotedString(true);
        std::size_t pieceStart = 0;
        for (int code; (code = parser->GetNext()) != lcEnd;) {
            if (code != lxQuestion) continue;
            const std::size_t at = parser->LexemPos() - 1;
            FCachedSQL.push_back(FSQL.substr(pieceStart, at - pieceStart));
            pieceStart = at + 1;
        }
        FCachedSQL.push_back(FSQL.substr(pieceStart));
    }
    std::size_t next = 0;
    for (std::size_t i = 0; i < FCachedSQL.size(); ++i) {
        out += EncodePiece(FCachedSQL[i]);
        if (i + 1 == FCachedSQL.size()) break;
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
    const TMbKind kind = MbKindOf(charset);
    out.reserve(out.size() + bytes.size() * 2 + 2);
    out += '\'';
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    const std::size_t size = bytes.size();
    for (std::size_t i = 0; i < size;) {
        const std::size_t len = kind == TMbKind::None ? 1 : MbCharLength(kind, p + i, size - i);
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
    if (param.GetNull() || VarIsNull(value) || VarIsEmpty(value)) {
        out += "NULL";
        return;
    }
    const uint16_t dt = param.GetDataType();
    const bool backslashes = FMyConnection ? FMyConnection->UseBackslashes() : true;
    const std::u16string charset =
        FMyConnection ? FMyConnection->GetUsedCharset() : std::u16string();

    // Text in the session's encoding, quoted; bytes as they are.
    auto quoteText = [&](const TVariant& v) {
        std::string bytes;
        if (auto w = std::get_if<std::u16string>(&v))
            bytes = FMyConnection ? FMyConnection->EncodeText(*w) : Utf16ToAnsi(*w);
        else if (auto a = std::get_if<std::string>(&v))
            bytes = FMyConnection ? FMyConnection->EncodeText(AnsiToUtf16(*a)) : *a;
        else
            bytes = Utf16ToUtf8(VarToStr(v));
        EscapeAndQuote(out, bytes, backslashes, charset);
    };
    auto quoteBytes = [&](const TVariant& v) {
        if (auto a = std::get_if<std::string>(&v))
            EscapeAndQuote(out, *a, backslashes, charset);
        else
            quoteText(v);
    };

    const bool dateType = dt == dtDate || dt == dtTime || dt == dtDateTime || dt == dtSQLTimeStamp;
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
            const bool negative = v < 0;
            const int64_t total = std::llround(std::fabs(v) * 86400000.0);
            out += negative ? "'-" : "'";
            out += TimeText(total, true) + "'";
            return;
        }
        default:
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
    case dtSingle:
    case dtFloat:
    case dtExtended:
    case dtCurrency:
    case dtFMTBCD:
        out += FloatText(VarToDouble(value));
        return;
    case dtBCD:
        out += FloatText(std::round(VarToDouble(value) * 10000.0) / 10000.0);
        return;
    case dtBoolean: {
        bool b;
        if (auto s = std::get_if<std::u16string>(&value))
            b = !(s->empty() || *s == u"0" || LowerAscii(*s) == u"false");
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
        out += IntegerText(value);
        return;
    default:
        // Dates held as text and the remaining kinds are quoted: a value written unquoted
        // could be read as SQL.
        quoteText(value);
        return;
    }
}

// =============================================================================================
// TMySQLRecordSet

TMySQLRecordSet::TMySQLRecordSet() {
    FFetchRows = 25;
    FFetchAll = true;
    FFlatBuffers = false;
}

TMySQLRecordSet::~TMySQLRecordSet() = default;

std::unique_ptr<TFieldDesc> TMySQLRecordSet::CreateFieldDesc() const {
    return std::make_unique<TMySQLFieldDesc>();
}

TMySQLCommand& TMySQLRecordSet::MyCommand() {
    return static_cast<TMySQLCommand&>(*GetCommand());
}

std::unique_ptr<TCRCommand> TMySQLRecordSet::CreateCommand() {
    auto command = std::make_unique<TMySQLCommand>();
    command->FRequestResultset = true;
    command->FEnableBoolean = FEnableBoolean;
    command->FCreateConnection = FCreateConnection;
    command->FUseCreateConnection = !FFetchAll;
    return command;
}

void TMySQLRecordSet::SetCommand(std::unique_ptr<TCRCommand> command) {
    if (command && !dynamic_cast<TMySQLCommand*>(command.get()))
        throw Exception(std::string_view("The record set needs a MySQL command"));
    TCRRecordSet::SetCommand(std::move(command));
}

void TMySQLRecordSet::RefreshConnectionValues() {
    TMySQLConnection* c = FCommand ? MyCommand().GetMyConnection() : nullptr;
    if (!c) return;
    FIsClient41 = c->IsClient41();
    FUseUnicode = c->GetUseUnicode();
    FIsUtf8 = c->GetIsUtf8();
    FOptimizedBigInt = c->GetOptimizedBigInt();
    FNullForZeroZorvelDate = c->GetNullForZeroZorvelDate();
    FServerPrimaryVer = c->GetServerPrimaryVer();
    FServerMinorVer = c->GetServerMinorVer();
    FServerReleaseVer = c->GetServerReleaseVer();
    FMySQLAPI = c->GetAPI();
}

bool TMySQLRecordSet::SetProp(int prop, const TVariant& value) {
    switch (prop) {
    case prFetchAll:
        if (FLockFetchAll) return true;
        FFetchAll = VarToBool(value) && !FUniDirectional;
        MyCommand().FUseCreateConnection = !FFetchAll;
        return true;
    case prFieldsAsString:
        FFieldsAsString = VarToBool(value);
        return true;
    case prOpenNext:
        return MyCommand().SetProp(prop, value);
    case prCommandTimeout:
        return MyCommand().SetProp(prop, value);
    case prNullForZeroDate:
        FNullForZeroDate = VarToBool(value);
        return true;
    case prNumberFieldsAsString:
        FNumberFieldsAsString = VarToBool(value);
        return true;
    case prEnableBoolean:
        FEnableBoolean = VarToBool(value);
        MyCommand().FEnableBoolean = FEnableBoolean;
        return true;
    case prCreateConnection:
        FCreateConnection = VarToBool(value);
        MyCommand().FCreateConnection = FCreateConnection;
        return true;
    case prUseHandler:
        FUseHandler = VarToBool(value);
        return true;
    case prBinaryAsString:
        FBinaryAsString = VarToBool(value);
        return true;
    default:
        return TCRRecordSet::SetProp(prop, value);
    }
}

bool TMySQLRecordSet::GetProp(int prop, TVariant& value) const {
    switch (prop) {
    case prOpenNext:
    case prCommandTimeout:
        return FCommand ? FCommand->GetProp(prop, value) : false;
    case prEnableBoolean:
        value = FEnableBoolean;
        return true;
    case prCreateConnection:
        value = FCreateConnection;
        return true;
    case prBinaryAsString:
        value = FBinaryAsString;
        return true;
    case prFieldsAsString:
        value = FFieldsAsString;
        return true;
    case prNullForZeroDate:
        value = FNullForZeroDate;
        return true;
    case prNumberFieldsAsString:
        value = FNumberFieldsAsString;
        return true;
    default:
        return TCRRecordSet::GetProp(prop, value);
    }
}

bool TMySQLRecordSet::RowsReturn() {
    TMySQLCommand& command = MyCommand();
    if (command.GetCommandType() == ctUnknown)
        return command.GetSQLResult() != nullptr ||
               (command.FOpenNext && FOpenNextState == osMoreResults);
    return TCRRecordSet::RowsReturn();
}

void TMySQLRecordSet::CheckError() {
    TMySQLConnection* c = MyCommand().GetMyConnection();
    if (c) c->Check(MyCommand().GetComponent());
}

void TMySQLRecordSet::ExecCommand(int iters, int offset) {
    FOpenNextState = osNotChecked;
    TMySQLCommand& command = MyCommand();
    RefreshConnectionValues();
    try {
        TCRRecordSet::ExecCommand(iters, offset);
        if (command.GetSQLResult()) {
            command.SetCommandType(ctCursor);
            command.SetCursorState(csExecuted);
        } else if (!command.FOpenNext) {
            command.SetCommandType(ctStatement);
            FreeResult(true, false);
            if (command.GetSQLResult()) command.SetCommandType(ctCursor);
        }
        if (command.GetCommandType() != ctCursor) command.SetCursorState(csInactive);
    } catch (...) {
        try {
            FreeResult(false, false);
        } catch (...) {
        }
        throw;
    }
}

void TMySQLRecordSet::FreeResult(bool tryGetNextResult, bool drain) {
    (void)drain; // freeing a streamed result reads its remaining rows
    TMySQLCommand& command = MyCommand();
    TMySQLConnection* c = command.GetMyConnection();
    if (!c) return;
    std::lock_guard<std::recursive_mutex> lock(c->CommandLock());
    TMySQLAPI& api = *c->GetAPI();
    PMYSQL_CON h = c->GetHandle();
    if (PMYSQL_RES result = command.GetSQLResult()) {
        command.SetSQLResult(nullptr);
        if (h && FIsClient41)
            FOpenNextState = api.mysql_more_results(h) ? osMoreResults : osNoMoreResults;
        api.mysql_free_result(result);
    } else if (FOpenNextState != osNoMoreResults) {
        FOpenNextState = osMoreResults;
    }
    if (h && FOpenNextState != osNoMoreResults && tryGetNextResult && FIsClient41) {
        for (;;) {
            const int next = api.mysql_next_result(h);
            if (next < 0) {
                FOpenNextState = osNoMoreResults;
                break;
            }
            if (next > 0) {
                FOpenNextState = osError;
                command.SetCursorState(csInactive);
                command.SetCommandType(ctUnknown);
                c->MySQLError(command.GetComponent());
            }
            FOpenNextState = osMoreResults;
            PMYSQL_RES result = api.mysql_use_result(h);
            c->Check(command.GetComponent());
            if (result) {
                command.SetSQLResult(result);
                break;
            }
        }
    }
    const TCursorState state = command.GetCursorState();
    if (state == csFetching || state == csFetchingAll) command.SetCursorState(csFetched);
}

void TMySQLRecordSet::InternalClose() {
    TMySQLCommand& command = MyCommand();
    if (command.FOpenNext) {
        FreeResult(true, true);
    } else {
        // Every further result of the request goes too, so the session is ready.
        FreeResult(false, true);
        command.Close();
    }
    command.SetCursorState(csInactive);
    command.SetCommandType(ctUnknown);
    TCRRecordSet::InternalClose();
}

void TMySQLRecordSet::Disconnect() {
    RefreshConnectionValues();
    FreeResult(false, false);
    TCRRecordSet::Disconnect();
}

void TMySQLRecordSet::StartFetching() {
    TMySQLCommand& command = MyCommand();
    if (command.GetCursorState() == csExecuted) command.SetCursorState(csFetching);
}

bool TMySQLRecordSet::FetchingAccessible(bool) {
    const TCursorState state = MyCommand().GetCursorState();
    return state != csFetched && state != csInactive && MyCommand().GetSQLResult() != nullptr;
}

bool TMySQLRecordSet::IsFetchFinished() const {
    if (!FCommand) return true;
    const TCursorState state = FCommand->GetCursorState();
    return state == csFetched || state == csInactive;
}

void TMySQLRecordSet::ProcessNoResult(bool) {}

uint16_t TMySQLRecordSet::GetDBType(uint8_t wireType, int64_t length, int32_t charsetNr,
                                    uint32_t flags) {
    const bool binary = (flags & BINARY_FLAG) != 0 && charsetNr == 63;
    const bool isUnsigned = (flags & UNSIGNED_FLAG) != 0;
    switch (wireType) {
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
        return myDecimal;
    case MYSQL_TYPE_TINY:
        return isUnsigned ? myTinyUnsigned : myTiny;
    case MYSQL_TYPE_SHORT:
        return isUnsigned ? mySmallUnsigned : mySmall;
    case MYSQL_TYPE_LONG:
        return isUnsigned ? myIntUnsigned : myInt;
    case MYSQL_TYPE_FLOAT:
        return myFloat;
    case MYSQL_TYPE_DOUBLE:
        return myDouble;
    case MYSQL_TYPE_NULL:
        return myVarchar;
    case MYSQL_TYPE_TIMESTAMP:
        return myTimestamp;
    case MYSQL_TYPE_LONGLONG:
        return isUnsigned ? myBigintUnsigned : myBigint;
    case MYSQL_TYPE_INT24:
        return isUnsigned ? myMediumUnsigned : myMedium;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
        return myDate;
    case MYSQL_TYPE_TIME:
        return myTime;
    case MYSQL_TYPE_DATETIME:
        return myDatetime;
    case MYSQL_TYPE_YEAR:
        return myYear;
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_VAR_STRING:
        return binary ? myVarbinary : myVarchar;
    case MYSQL_TYPE_BIT:
        return myBit;
    case MYSQL_TYPE_JSON:
        return myJSON;
    case MYSQL_TYPE_ENUM:
        return myEnum;
    case MYSQL_TYPE_SET:
        return mySet;
    case MYSQL_TYPE_TINY_BLOB:
        return binary ? myTinyBlob : myTinyText;
    case MYSQL_TYPE_MEDIUM_BLOB:
        return binary ? myMediumBlob : myMediumText;
    case MYSQL_TYPE_LONG_BLOB:
        return binary ? myLongBlob : myLongText;
    case MYSQL_TYPE_BLOB:
    case MYSQL_TYPE_GEOMETRY:
        if (length <= 255) return binary ? myTinyBlob : myTinyText;
        if (length <= 65535) return binary ? myBlob : myText;
        if (length <= 16777215) return binary ? myMediumBlob : myMediumText;
        return binary ? myLongBlob : myLongText;
    case MYSQL_TYPE_STRING:
        if (binary) return myBinary;
        if (flags & ENUM_FLAG) return myEnum;
        if (!(flags & SET_FLAG)) return myChar;
        return mySet;
    default:
        return 0;
    }
}

uint16_t TMySQLRecordSet::ConvertMySQLTypeToInternalFormat(uint16_t dbType, int length,
                                                           int decimals, bool checkPrecision,
                                                           bool enableBCD, bool enableFMTBCD,
                                                           bool useUnicode, bool binaryAsString,
                                                           bool optimizedBigInt,
                                                           bool enableBoolean) {
    uint16_t dt;
    switch (dbType) {
    case myBit:
        dt = optimizedBigInt && length < 32 ? dtInt32 : dtInt64;
        break;
    case myTiny:
        dt = enableBoolean && length == 1 ? dtBoolean : dtInt8;
        break;
    case myTinyUnsigned:
        dt = enableBoolean && length == 1 ? dtBoolean : dtUInt8;
        break;
    case mySmall:
        dt = dtInt16;
        break;
    case mySmallUnsigned:
    case myYear:
        dt = dtUInt16;
        break;
    case myMedium:
    case myMediumUnsigned:
    case myInt:
        dt = dtInt32;
        break;
    case myIntUnsigned:
        dt = dtUInt32;
        break;
    case myBigint:
    case myBigintUnsigned:
        dt = optimizedBigInt && length < 12 ? dtInt32 : dtInt64;
        break;
    case myFloat:
    case myDouble:
        dt = dtFloat;
        break;
    case myDecimal:
        if (!checkPrecision) {
            dt = enableFMTBCD ? dtFMTBCD : enableBCD ? dtBCD : dtFloat;
        } else {
            const int digits = length - 1 - (decimals > 0 ? 1 : 0);
            if (enableBCD && digits <= 14 && decimals <= 4)
                dt = dtBCD;
            else
                dt = enableFMTBCD ? dtFMTBCD : dtFloat;
        }
        break;
    case myDate:
        dt = dtDate;
        break;
    case myTime:
        dt = dtTime;
        break;
    case myDatetime:
    case myTimestamp:
        dt = dtDateTime;
        break;
    case myChar:
    case myEnum:
    case mySet:
        dt = dtString;
        break;
    case myBinary:
        dt = binaryAsString ? dtString : dtBytes;
        break;
    case myVarbinary:
        dt = binaryAsString ? dtString : dtVarBytes;
        break;
    case myVarchar:
    case myNull:
        dt = dtString;
        break;
    case myTinyBlob:
    case myBlob:
    case myMediumBlob:
    case myLongBlob:
        dt = dtBlob;
        break;
    case myTinyText:
    case myText:
    case myMediumText:
    case myLongText:
    case myJSON:
        dt = dtMemo;
        break;
    default:
        throw Exception(u"Unknown MySQL datatype (" + AsciiToUtf16(std::to_string(dbType)) + u")");
    }
    if (useUnicode) {
        if (dt == dtString)
            dt = dtWideString;
        else if (dt == dtMemo)
            dt = dtWideMemo;
    }
    return dt;
}

void TMySQLRecordSet::DetectFieldType(TMySQLFieldDesc& field, uint16_t dbType, int length,
                                      int decimals) {
    TMySQLConnection* c = MyCommand().GetMyConnection();
    const bool fixed =
        dbType == myChar || dbType == myBinary || dbType == myEnum || dbType == mySet;
    const bool blobOrText =
        (dbType >= myTinyBlob && dbType <= myText) || (dbType >= myLongBlob && dbType <= myJSON);
    const bool numberAsString = FNumberFieldsAsString && dbType >= myBit && dbType <= myYear;
    uint16_t dt;
    uint16_t sub = dtUnknown;
    if ((FFieldsAsString && !blobOrText) || numberAsString) {
        dt = FUseUnicode ? dtWideString : dtString;
    } else {
        dt = ConvertMySQLTypeToInternalFormat(dbType, length, decimals, c && c->GetCheckPrecision(),
                                              c && c->GetEnableBCD(), c && c->GetEnableFMTBCD(),
                                              FUseUnicode, FBinaryAsString, FOptimizedBigInt,
                                              FEnableBoolean);
        if (dbType == myFloat) sub = dtSingle;
    }
    const bool noTable = field.FTableInfo == nullptr;
    if ((dbType == myVarchar || dbType == myVarbinary) && length == 65535 && noTable) {
        dt = dbType == myVarbinary ? dtBlob : (FUseUnicode ? dtWideMemo : dtMemo);
    }
    if (!FLongStrings && length >= 256) {
        if (dt == dtString)
            dt = dtMemo;
        else if (dt == dtWideString)
            dt = dtWideMemo;
    }
    if (fixed) sub = dtFixedChar;
    if (!FFlatBuffers && (length >= 32 || length == 0)) {
        if (dt == dtString)
            dt = dtExtString;
        else if (dt == dtWideString)
            dt = dtExtWideString;
        else if (dt == dtBytes || dt == dtVarBytes)
            dt = dtExtVarBytes;
    }
    int fieldLength = (dt == dtBlob || dt == dtMemo || dt == dtWideMemo) ? 0 : length;
    if (numberAsString || (FFieldsAsString && dbType >= myBit && dbType <= myYear)) {
        switch (dbType) {
        case myTiny:
        case myTinyUnsigned:
            fieldLength = 4;
            break;
        case mySmall:
        case mySmallUnsigned:
            fieldLength = 6;
            break;
        case myMedium:
        case myMediumUnsigned:
            fieldLength = 9;
            break;
        case myInt:
        case myIntUnsigned:
            fieldLength = 11;
            break;
        case myBigint:
        case myBigintUnsigned:
            fieldLength = 20;
            break;
        case myFloat:
            fieldLength = 24;
            break;
        case myDouble:
            fieldLength = 34;
            break;
        case myDate:
        case myTime:
            fieldLength = 10;
            break;
        case myDatetime:
        case myTimestamp:
            fieldLength = 19;
            break;
        default:
            break;
        }
    }
    int scale = 0;
    if ((dt == dtExtString || dt == dtExtWideString) && fieldLength == 0 && dbType != myNull)
        fieldLength = SizeForFieldsWithZeroLength;
    if (dt == dtSingle || dt == dtFloat || dt == dtBCD) scale = decimals;
    if (dt == dtFMTBCD) {
        scale = decimals;
        if (fieldLength > 64) fieldLength = 64;
    }
    if ((dt == dtDate || dt == dtTime || dt == dtDateTime) && c && c->IsFractionSupported())
        scale = decimals;
    field.SetDataType(dt);
    field.FSubDataType = sub;
    field.SetLength(
        static_cast<uint16_t>(fieldLength < 65536 && fieldLength >= 0 ? fieldLength : 65535));
    field.FScale = static_cast<uint16_t>(scale);
    field.FFixed = fixed;
}

void TMySQLRecordSet::CreateFieldDescs() {
    TMySQLCommand& command = MyCommand();
    if (command.GetCommandType() != ctCursor || !command.GetSQLResult()) {
        FreeResult(false, false);
        DatabaseError(u"SQL statement doesn't return rows");
    }
    RefreshConnectionValues();
    TMySQLConnection* c = command.GetMyConnection();
    TMySQLAPI& api = *c->GetAPI();
    PMYSQL_RES result = command.GetSQLResult();

    bool isShow = false;
    {
        const auto parser = command.GetParserClass()(command.GetSQL());
        parser->SetOmitBlank(true);
        parser->SetOmitComment(true);
        isShow = parser->GetNext() == lxSHOW;
    }
    const uint32_t count = api.mysql_num_fields(result);
    if (count == 0) {
        FreeResult(false, false);
        DatabaseError(u"SQL statement doesn't return rows");
    }
    const int dbCharLength = std::max<int>(1, c->GetDBCharLength());
    for (uint32_t i = 0; i < count; ++i) {
        TMYSQL_FIELD f;
        api._mysql_fetch_field_direct(result, i, f, FUseUnicode);
        auto field = std::make_unique<TMySQLFieldDesc>();
        field->FFieldNo = static_cast<uint16_t>(i + 1);
        field->FActualFieldNo = static_cast<int32_t>(i);
        field->FName = c->DecodeText(f.Name);
        field->FActualName = c->DecodeText(f.OrgName);

        const bool text = IsTextWireType(f.MyType) && f.CharsetNr != 63 && !isShow &&
                          (!f.OrgTable.empty() || f.LengthInBytes != 1023);
        const bool dateTime = (f.MyType == MYSQL_TYPE_TIMESTAMP || f.MyType == MYSQL_TYPE_DATE ||
                               f.MyType == MYSQL_TYPE_TIME || f.MyType == MYSQL_TYPE_DATETIME) &&
                              f.CharsetNr != 63;
        int64_t decisionLength, storedLength;
        const int64_t bytes = f.LengthInBytes;
        if ((FUseUnicode && text) || dateTime) {
            decisionLength = storedLength = bytes / dbCharLength;
        } else {
            decisionLength = bytes;
            storedLength = text ? bytes / dbCharLength : bytes;
        }
        if (!FNumberFieldsAsString &&
            (f.MyType == MYSQL_TYPE_DECIMAL || f.MyType == MYSQL_TYPE_NEWDECIMAL)) {
            const int64_t cut = f.Decimals == 0 ? 1 : 2;
            decisionLength -= cut;
            storedLength -= cut;
        }
        field->FMySQLType = f.MyType;
        field->FDBType = GetDBType(f.MyType, decisionLength, f.CharsetNr, f.Flags);
        const int32_t maxInt = std::numeric_limits<int32_t>::max();
        field->FDBLength = decisionLength < 0 || decisionLength > maxInt
                               ? maxInt
                               : static_cast<int32_t>(decisionLength);
        field->FDBScale = static_cast<int32_t>(f.Decimals);
        if (field->FDBType == 0)
            throw Exception(u"Unknown MySQL datatype (" + AsciiToUtf16(std::to_string(f.MyType)) +
                            u")");
        DetectFieldType(*field, field->FDBType, field->FDBLength, static_cast<int>(f.Decimals));
        field->FDBLength =
            storedLength < 0 || storedLength > maxInt ? maxInt : static_cast<int32_t>(storedLength);

        field->FIsUnsigned = (f.Flags & UNSIGNED_FLAG) != 0;
        field->FReadOnly = f.MyType == MYSQL_TYPE_NULL;
        field->FIsAutoIncrement = (f.Flags & AUTO_INCREMENT_FLAG) != 0;
        field->FRequired = (f.Flags & NOT_NULL_FLAG) != 0 && !field->FIsAutoIncrement &&
                           f.MyType != MYSQL_TYPE_TIMESTAMP;
        field->FIsBinary = (f.Flags & BINARY_FLAG) != 0;
        field->FIsKey =
            (f.Flags & (PRI_KEY_FLAG | UNIQUE_KEY_FLAG | MULTIPLE_KEY_FLAG | 0x4000)) != 0;
        field->FIsPrimaryKey = (f.Flags & PRI_KEY_FLAG) != 0;
        const bool newTimestampRule =
            FServerPrimaryVer > 5 || (FServerPrimaryVer == 5 && FServerMinorVer > 1) ||
            (FServerPrimaryVer == 5 && FServerMinorVer == 1 && FServerReleaseVer >= 23);
        field->FIsCurrentTimestamp = newTimestampRule
                                         ? (f.Flags & 1024) != 0 && (f.Flags & 8192) != 0
                                         : (f.Flags & 1024) != 0;
        AddField(std::move(field));
    }
    FNulls.assign(count, 0);
    FValueLens.assign(count, 0);
}

int TMySQLRecordSet::FetchBlock(TBlockHeader* block, bool) {
    TMySQLCommand& command = MyCommand();
    PMYSQL_RES result = command.GetSQLResult();
    if (!result) return 0;
    TMySQLAPI& api = *command.GetMyConnection()->GetAPI();
    FMySQLAPI = &api;
    int rows = 0;
    try {
        while (rows < FFetchRows) {
            PMYSQL_ROW row = api.mysql_fetch_row(result);
            if (!row) {
                CheckError();
                FreeResult(true, false);
                command.SetCursorState(csFetched);
                if (!command.GetSQLResult()) command.GetMyConnection()->ReportWarnings();
                break;
            }
            ReadRow(row, BlockRecord(block, rows));
            ++rows;
        }
    } catch (...) {
        try {
            FreeResult(false, false);
        } catch (...) {
        }
        if (command.GetCursorState() == csFetching || command.GetCursorState() == csExecuted)
            command.SetCursorState(csFetched);
        throw;
    }
    return rows;
}

void TMySQLRecordSet::ReadRow(PMYSQL_ROW row, TRecord record) {
    TMySQLAPI& api = *FMySQLAPI;
    PMYSQL_RES result = MyCommand().GetSQLResult();
    TMySQLConnection* c = MyCommand().GetMyConnection();
    if (FValueLens.size() < Fields().size()) FValueLens.resize(Fields().size());
    api._mysql_fetch_lengths(result, FValueLens);
    for (const auto& fd : Fields()) {
        if (fd->FFieldDescKind == fdkCalculated || fd->FActualFieldNo < 0) continue;
        auto& field = static_cast<TMySQLFieldDesc&>(*fd);
        const uint32_t index = static_cast<uint32_t>(field.FActualFieldNo);
        if (api._mysql_fetch_value_is_null(row, index)) {
            SetNull(field, record, true);
            continue;
        }
        uint32_t offset = 0;
        const uint32_t length = FValueLens[index];
        const char* buffer = api._mysql_fetch_value_arr(row, index, length, offset);
        const std::string_view value(buffer + offset, length);
        const uint16_t dt = field.DataType();
        switch (dt) {
        case dtInt8:
        case dtInt16:
        case dtInt32:
        case dtInt64:
        case dtUInt8:
        case dtUInt16:
        case dtUInt32:
        case dtUInt64:
        case dtBoolean: {
            int64_t v;
            if (field.FMySQLType == MYSQL_TYPE_BIT) {
                uint64_t u = 0;
                for (char b : value)
                    u = (u << 8) | static_cast<uint8_t>(b);
                v = static_cast<int64_t>(u);
            } else {
                bool negative;
                uint64_t magnitude;
                if (!ParseInteger(value, negative, magnitude))
                    throw Exception("'" + std::string(value) + "' is not a valid integer value");
                v = negative ? static_cast<int64_t>(0 - magnitude)
                             : static_cast<int64_t>(magnitude);
            }
            PutInteger(field, record, dt == dtBoolean ? (v != 0) : v);
            break;
        }
        case dtSingle:
        case dtFloat:
        case dtExtended: {
            double d;
            if (!ParseFloat(value, d))
                throw Exception("'" + std::string(value) + "' is not a valid floating point value");
            PutFloat(field, record, d);
            break;
        }
        case dtString:
        case dtFixedChar: {
            if (field.FFixed && !FTrimFixedChar) {
                // CHAR values arrive without their trailing blanks.
                std::string padded(value);
                std::size_t chars = 0;
                for (char b : padded)
                    if (!FIsUtf8 || (static_cast<uint8_t>(b) & 0xC0) != 0x80) ++chars;
                while (chars < static_cast<std::size_t>(field.FDBLength) &&
                       padded.size() < field.Length()) {
                    padded += ' ';
                    ++chars;
                }
                PutString(field, record, padded);
            } else {
                PutString(field, record, value);
            }
            break;
        }
        case dtExtString:
        case dtBytes:
        case dtVarBytes:
        case dtExtVarBytes:
            PutString(field, record, value);
            break;
        case dtWideString:
        case dtExtWideString:
        case dtFixedWideChar:
            PutWideString(field, record, c->DecodeText(value));
            break;
        case dtDate:
        case dtTime:
        case dtDateTime: {
            // "YYYY-MM-DD", "[-]H..H:MM:SS[.f]" or "YYYY-MM-DD HH:MM:SS[.f]".
            std::string s(value);
            bool valid = true;
            double result = 0;
            auto num = [&](std::size_t from, std::size_t count, int64_t& out) {
                if (from + count > s.size()) return false;
                out = 0;
                for (std::size_t k = from; k < from + count; ++k) {
                    if (s[k] < '0' || s[k] > '9') return false;
                    out = out * 10 + (s[k] - '0');
                }
                return true;
            };
            auto timeOfDay = [&](std::string_view t, double& days) {
                bool negative = !t.empty() && t.front() == '-';
                if (negative) t.remove_prefix(1);
                const std::size_t c1 = t.find(':');
                if (c1 == std::string_view::npos || c1 == 0) return false;
                int64_t h = 0, mi = 0, se = 0;
                for (std::size_t k = 0; k < c1; ++k) {
                    if (t[k] < '0' || t[k] > '9') return false;
                    h = h * 10 + (t[k] - '0');
                }
                std::string tt(t.substr(c1 + 1));
                if (tt.size() < 5 || tt[2] != ':') return false;
                auto two = [&](std::size_t at, int64_t& out) {
                    if (tt[at] < '0' || tt[at] > '9' || tt[at + 1] < '0' || tt[at + 1] > '9')
                        return false;
                    out = (tt[at] - '0') * 10 + (tt[at + 1] - '0');
                    return true;
                };
                if (!two(0, mi) || !two(3, se) || mi > 59 || se > 59) return false;
                double fraction = 0;
                if (tt.size() > 5) {
                    if (tt[5] != '.') return false;
                    double scale = 0.1;
                    for (std::size_t k = 6; k < tt.size(); ++k) {
                        if (tt[k] < '0' || tt[k] > '9') return false;
                        fraction += (tt[k] - '0') * scale;
                        scale /= 10;
                    }
                }
                days = ((h * 3600 + mi * 60 + se) + fraction) / 86400.0;
                if (negative) days = -days;
                return true;
            };
            if (dt == dtTime) {
                valid = timeOfDay(s, result);
            } else {
                int64_t y = 0, mo = 0, d = 0;
                valid = s.size() >= 10 && s[4] == '-' && s[7] == '-' && num(0, 4, y) &&
                        num(5, 2, mo) && num(8, 2, d) &&
                        ValidDate(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
                if (valid) {
                    result = static_cast<double>(
                        DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) +
                        UnixDayOffset);
                    if (dt == dtDateTime && s.size() > 10) {
                        double t = 0;
                        valid =
                            s[10] == ' ' && timeOfDay(std::string_view(s).substr(11), t) && t < 1.0;
                        result += t;
                    }
                }
            }
            if (!valid) {
                // The zero date and other dates the calendar does not have.
                if (FNullForZeroDate)
                    SetNull(field, record, true);
                else
                    PutFloat(field, record, ZeroDate);
            } else if (result == 0.0 && FNullForZeroZorvelDate) {
                SetNull(field, record, true);
            } else {
                PutFloat(field, record, result);
            }
            break;
        }
        case dtBlob:
        case dtMemo:
        case dtWideMemo:
            // The record store keeps no blob values: a present value without its content would
            // read as an empty one.
            DatabaseError(u"Column '" + field.FName + u"': TEXT and BLOB values are not supported");
        default:
            DatabaseError(u"Column '" + field.FName + u"': values of data type " +
                          AsciiToUtf16(std::to_string(dt)) + u" are not supported");
        }
    }
}

} // namespace rivalon
