// The provider's connection: connect over the wire client, character sets, session checks,
// server warnings and the connection's properties.
#include "dac/common/CRParser.h"
#include "dac/mysql/MyClasses.h"
#include "dac/mysql/MyClassesInternal.h"
#include "dac/mysql/MyParser.h"
#include "dac/mysql/MySqlApiDirect.h"
#include "dac/mysql/MySqlErrors.h"
#include "dac/mysql/MySqlSession.h"
#include "platform/AsciiText.h"
#include "platform/CodePage.h"
#include "platform/IntegerText.h"

#include <climits>

namespace rivalon {

using detail::IsDigit;

namespace {

// The iconv codeset of a MySQL character set (empty when iconv has none for it).
std::string CodesetOfCharset(std::u16string_view cs) {
    // Each row pairs a lower-case server character set name with an iconv codeset name; the lookup
    // is an exact, case-sensitive match, so callers pass names already lower-cased (SetProp
    // lower-cases prCharset).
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
    // Linear scan; the first equal name wins, and a name absent from the table yields the empty
    // string, which TryToApplyCharset treats as "no separate codeset".
    for (const auto& e : table)
        if (cs == e.name) return e.codeset;
    return {};
}

} // namespace

// =============================================================================================
// TMySQLConnection

TMySQLConnection::TMySQLConnection() {
    // Binds the API pointers at construction, so FMySQLAPI and FDirectAPI are set before any other
    // member function runs.
    SelectAPI();
}

TMySQLConnection::~TMySQLConnection() {
    // The owned command goes first, so Disconnect below finds FCommand empty and skips releasing
    // its result; any exception from Disconnect is swallowed because a destructor must not throw.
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
    // Both pointers name the same object; FDirectAPI is the one used for calls that exist only on
    // the wire client (server status, channel state, UTF-8 flag).
    FMySQLAPI = FDirectAPI;
}

bool TMySQLConnection::IsClient41() const {
    const TClientStructVer v = FMySQLAPI->ClientStructVer();
    // True for the wire client and for the two 4.1 struct versions; Connect uses it to request
    // CLIENT_MULTI_STATEMENTS.
    return v == cvDirect || v == cv410 || v == cv411;
}

bool TMySQLConnection::IsServer41() const {
    // True from 4.1 on: 4.0 gives false, 4.1 and 5.0 give true.
    return FServerPrimaryVer > 4 || (FServerPrimaryVer == 4 && FServerMinorVer > 0);
}

bool TMySQLConnection::IsFractionSupported() const {
    // MySQL needs 5.6 or later; a MariaDB server qualifies from 5.3. Example: MySQL 5.5 gives
    // false, MariaDB 5.3 gives true. The version fields come from DecodeVersion during Connect and
    // are zero before it.
    return FServerPrimaryVer > 5 || (FServerPrimaryVer == 5 && FServerMinorVer > 5) ||
           (FIsMariaDB && FServerPrimaryVer == 5 && FServerMinorVer > 2);
}

uint32_t TMySQLConnection::GetThreadId() const {
    // Zero when there is no session handle, rather than a call on a null handle.
    return FMySQL ? FMySQLAPI->mysql_thread_id(FMySQL) : 0;
}

uint32_t TMySQLConnection::GetLastWarningCount() const {
    return FMySQL ? FMySQLAPI->mysql_warning_count(FMySQL) : 0;
}

bool TMySQLConnection::UseBackslashes() const {
    // With a live handle the server's own status flag decides at once; otherwise the answer cached
    // by CheckNoBackslashEscapesMode is used.
    if (FDirectAPI && FMySQL)
        return (FDirectAPI->GetServerStatus(FMySQL) & SERVER_STATUS_NO_BACKSLASH_ESCAPES) == 0;
    return FNeedBackslashes;
}

std::optional<bool> TMySQLConnection::ServerInTransaction() const {
    // An empty optional means the state cannot be read: no wire client, no handle, not connected
    // or a closed channel.
    if (!FDirectAPI || !FMySQL || !FConnected || !ChannelOpen()) return std::nullopt;
    // InnoDB rolls the whole transaction back on a deadlock, and an error packet carries no
    // status: until the next answer the number tells it.
    constexpr uint32_t ER_LOCK_DEADLOCK = 1213;
    // The error number of the last call is checked before the status bits, which still hold the
    // value from the last good packet.
    if (FMySQLAPI->mysql_errno(FMySQL) == ER_LOCK_DEADLOCK) return false;
    return (FDirectAPI->GetServerStatus(FMySQL) & SERVER_STATUS_IN_TRANS) != 0;
}

bool TMySQLConnection::ChannelOpen() const {
    // Without a wire-client handle the channel counts as open, so MySQLError and
    // ServerInTransaction only see a closed channel when the wire client reports one.
    if (FDirectAPI && FMySQL) return FDirectAPI->IsChannelOpen(FMySQL);
    return true;
}

std::string TMySQLConnection::EncodeText(std::u16string_view text) const {
    // The order is fixed: UTF-8 session first, then a separate iconv codeset chosen by
    // TryToApplyCharset, and the process ANSI code page when neither applies.
    if (FIsUtf8) return Utf16ToUtf8(text);
    if (!FUsedCodeset.empty()) return Utf16ToCodeset(text, FUsedCodeset);
    return Utf16ToAnsi(text);
}

void TMySQLConnection::AppendEncodedText(std::string& out, std::u16string_view text) const {
    if (FIsUtf8) {
        // ASCII is its own UTF-8: the common statement text goes over unit by unit.
        std::size_t i = 0;
        // Scans only the leading run of units below 0x80; one non-ASCII unit anywhere sends the
        // whole text through EncodeText.
        while (i < text.size() && text[i] < 0x80)
            ++i;
        if (i == text.size()) {
            const std::size_t at = out.size();
            // Grows the buffer once and narrows each unit in place. Example: u"SELECT 1" appends
            // the eight bytes of "SELECT 1".
            out.resize(at + i);
            for (std::size_t k = 0; k < i; ++k)
                out[at + k] = static_cast<char>(text[k]);
            return;
        }
    }
    out += EncodeText(text);
}

std::string TMySQLConnection::TextCodeset() const {
    // An empty result means the process ANSI conversion already matches the session; a UTF-8
    // session under a non-UTF-8 process code page names "UTF-8" explicitly.
    if (FIsUtf8) return AnsiIsUtf8() ? std::string() : std::string("UTF-8");
    return FUsedCodeset;
}

std::u16string TMySQLConnection::DecodeText(std::string_view bytes) const {
    if (FIsUtf8) {
        // Names and short texts are mostly ASCII, which is its own UTF-16.
        std::size_t i = 0;
        // Same fast path as AppendEncodedText: each byte below 0x80 widens to one UTF-16 unit.
        while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80)
            ++i;
        // Example: the bytes "id" become u"id" without calling the UTF-8 decoder.
        if (i == bytes.size()) return std::u16string(bytes.begin(), bytes.end());
        return Utf8ToUtf16(bytes);
    }
    if (!FUsedCodeset.empty()) return CodesetToUtf16(bytes, FUsedCodeset);
    return AnsiToUtf16(bytes);
}

std::u16string TMySQLConnection::CharsetForCodePage(int cp) {
    // Each set lists up to three code pages; unused slots are zero-filled by aggregate
    // initialisation.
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
    // Zero slots are skipped, so code page 0 never matches. Example: 1252 gives u"latin1", 437
    // gives u"cp850", and a page in no row gives an empty name.
    for (const auto& e : table)
        for (int p : e.pages)
            if (p != 0 && p == cp) return e.name;
    return {};
}

void TMySQLConnection::DecodeVersion(const std::u16string& text, int32_t& primary, int32_t& minor,
                                     int32_t& release, bool& isMariaDB) {
    // A server reporting "5.5.5-" followed by a digit at index 6 has its real version after that
    // prefix. Example: "5.5.5-10.3.7-MariaDB" becomes "10.3.7-MariaDB".
    std::u16string v = text;
    if (v.find(u"5.5.5-") != std::u16string::npos && v.size() > 6 && IsDigit(v[6])) v = v.substr(6);
    // Every parse failure reports the whole original text, not the stripped copy.
    auto fail = [&]() -> void { throw Exception(u"'" + text + u"' is not a valid integer value"); };
    auto number = [&](std::u16string_view digits) {
        // One to nine digits keeps the value below INT32_MAX, so the accumulation cannot overflow;
        // an empty or longer field throws.
        if (digits.empty() || digits.size() > 9) fail();
        int32_t n = 0;
        for (char16_t c : digits) {
            if (!IsDigit(c)) fail();
            n = n * 10 + (c - u'0');
        }
        return n;
    };
    // The primary number is everything before the first dot and must be all digits.
    const std::size_t dot = v.find(u'.');
    if (dot == std::u16string::npos) fail();
    primary = number(std::u16string_view(v).substr(0, dot));
    std::size_t i = dot + 1, b = i;
    while (i < v.size() && IsDigit(v[i]))
        ++i;
    minor = number(std::u16string_view(v).substr(b, i - b));
    // The single character after the minor digits is skipped whatever it is; if the minor digits
    // end the text, b passes the end and the release field is empty, so "8.0" throws while
    // "8.0.32-log" gives 8, 0, 32.
    b = i + 1;
    i = b;
    while (i < v.size() && IsDigit(v[i]))
        ++i;
    release =
        number(b <= v.size() ? std::u16string_view(v).substr(b, i - b) : std::u16string_view());
    // The MariaDB flag looks at the original text, so it survives the prefix strip.
    isMariaDB = text.find(u"MariaDB") != std::u16string::npos;
}

void TMySQLConnection::MySQLError(const void* component) {
    // Without a handle there is no error to read, so the error is reported as a lost server.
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
        // ServerEntries re-parses FServer; the index advances only when the list is the one
        // Connect last indexed. Example: three servers with server 2 in use give FServerIndex 0.
        const std::size_t n = ServerEntries().size();
        if (n > 1 && FServer == FServerListSeen) FServerIndex = (FServerInUse + 1) % n;
    }
    bool fail = true;
    // The handler may clear fail, in which case a silent EAbort replaces the error; this function
    // never returns normally.
    if (FOnError) DoError(e, fail);
    if (fail) throw e;
    throw EAbort();
}

void TMySQLConnection::Check(PMYSQL_CON status, const void* component) {
    // For calls that return a handle: a null handle raises the session's current error.
    if (!status) MySQLError(component);
}

void TMySQLConnection::Check(int status, const void* component) {
    // For calls that return a status: any non-zero value raises.
    if (status != 0) MySQLError(component);
}

void TMySQLConnection::Check(const void* component) {
    // For calls with no useful return value: the handle's error number after the call decides;
    // without a handle nothing is raised.
    if (FMySQL && FMySQLAPI->mysql_errno(FMySQL) != 0) MySQLError(component);
}

TMySQLCommand& TMySQLConnection::OwnCommand() {
    // The command is created once per connection and kept until destruction; parameter scanning is
    // disabled for it, and it is bound to this connection.
    if (!FCommand) {
        FCommand = std::make_unique<TMySQLCommand>();
        FCommand->SetProp(prDisableParamScan, true);
        FCommand->SetConnection(this);
        InitCommandProp(*FCommand);
    }
    // The component is refreshed on every use so errors from internal statements are attributed to
    // the current owner.
    FCommand->SetComponent(FComponent);
    return *FCommand;
}

void TMySQLConnection::InitCommandProp(TMySQLCommand& command) {
    command.SetProp(prCommandTimeout, FConnectionTimeout);
}

void TMySQLConnection::ExecuteSQL(const std::u16string& sql) {
    TMySQLCommand& command = OwnCommand();
    // The timeout is set again each time because SetProp may change FConnectionTimeout after the
    // command was created.
    command.SetProp(prCommandTimeout, FConnectionTimeout);
    command.SetSQL(sql);
    command.Execute();
}

std::u16string TMySQLConnection::DetectUsedCharset() const {
    // prUseUnicode overrides prCharset, which only chooses between utf8mb4 and utf8; without it an
    // explicit charset wins, then the process code page's mapping, which may be empty.
    if (FUseUnicode) return FCharset == u"utf8mb4" ? u"utf8mb4" : u"utf8";
    if (!FCharset.empty()) return FCharset;
    return CharsetForCodePage(GetACP());
}

void TMySQLConnection::TryToApplyCharset() {
    // Servers before 4.1 get no SET NAMES; the session falls back to single-byte ANSI text.
    if (FServerPrimaryVer < 4 || (FServerPrimaryVer == 4 && FServerMinorVer == 0)) {
        FUseUnicode = false;
        FIsUtf8 = false;
        FDBCharLength = 1;
        FUsedCodeset.clear();
        return;
    }
    const std::u16string name = DetectUsedCharset();
    // An empty name sends no statement and leaves FIsUtf8 false and no codeset, so text goes
    // through the ANSI code page.
    if (!name.empty()) ExecuteSQL(u"SET NAMES '" + name + u"'");
    FUsedCharset = name;
    FIsUtf8 = name == u"utf8" || name == u"utf8mb4";
    FUsedCodeset.clear();
    if (!FIsUtf8 && !name.empty()) {
        // The session's own encoding, unless it is the process code page already or iconv
        // does not know it.
        std::string cs = CodesetOfCharset(name);
        // The probe converts a one-letter string; only a codeset that iconv converts and that
        // differs from the process code page is kept, otherwise ANSI conversion is used.
        if (!cs.empty() && cs != AnsiCodesetName() && Utf16ToCodeset(u"a", cs) == "a")
            FUsedCodeset = cs;
    }
    // The wire client's own text flag must follow FIsUtf8, or it would decode with the charset set
    // at handle creation.
    if (FDirectAPI && FMySQL) FDirectAPI->SetIsUTF8(FMySQL, FIsUtf8);
    FDBCharLength = static_cast<uint16_t>(GetCharSetWidth(name));
}

namespace {
// A statement the connection runs for itself: every row fetched at open, the result given back on
// every way out (a failure to close must not hide the caller's own error).
struct TInternalQuery {
    // The record set is a member, so its lifetime is that of the query object.
    TMySQLRecordSet rs;
    TInternalQuery(TMySQLConnection* connection, const char16_t* sql) {
        rs.SetConnection(connection);
        // Flat buffers are turned off for this internal record set; the rows are read through
        // FirstItem and NextItem.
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
    // Copying is deleted because each copy's destructor would close the same record set.
    TInternalQuery(const TInternalQuery&) = delete;
    TInternalQuery& operator=(const TInternalQuery&) = delete;
};
} // namespace

void TMySQLConnection::CheckNoBackslashEscapesMode() {
    // Backslash escaping is assumed unless the check is enabled and the session's sql_mode proves
    // otherwise.
    FNeedBackslashes = true;
    if (!FCheckBackslashes) return;
    TInternalQuery query(this, u"SELECT @@session.sql_mode");
    TMySQLRecordSet& rs = query.rs;
    if (rs.FieldCount() > 0 && rs.FirstItem()) {
        std::string value;
        // A NULL or unreadable first column leaves the default. Example:
        // "STRICT_TRANS_TABLES,NO_BACKSLASH_ESCAPES" sets FNeedBackslashes to false; upper-casing
        // makes the match case-insensitive.
        if (rs.GetField(rs.Field(0), rs.RecordOf(rs.FirstItem()), value))
            FNeedBackslashes = UpperCaseAscii(DecodeText(value)).find(u"NO_BACKSLASH_ESCAPES") ==
                               std::u16string::npos;
    }
}

void TMySQLConnection::ReportWarnings() {
    // FReadingWarnings stops recursion, since running SHOW WARNINGS goes through the same
    // connection and could call back here.
    if (!FOnWarning || !FMySQL || FReadingWarnings) return;
    // The count must be read before SHOW WARNINGS runs, because that statement replaces it.
    const uint32_t count = GetLastWarningCount();
    if (count == 0) return;
    FReadingWarnings = true;
    // The guard clears the flag on every exit, including an exception from the query or from
    // FOnWarning.
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{FReadingWarnings};
    std::unique_ptr<TMyErrors> list;
    {
        TInternalQuery query(this, u"SHOW WARNINGS");
        TMySQLRecordSet& rs = query.rs;
        // Rows are walked only when at least three columns came back: level, code and message.
        for (TItemHeader* item = rs.FieldCount() >= 3 ? rs.FirstItem() : nullptr; item;
             item = TMemData::NextItem(item)) {
            const TConstRecord record = rs.RecordOf(item);
            std::string message, level;
            // A row without a readable message is skipped entirely.
            if (!rs.GetField(rs.Field(2), record, message)) continue;
            int64_t code = 0;
            if (rs.Field(1).IsText()) {
                std::string text;
                const std::optional<TIntegerText> n =
                    rs.GetField(rs.Field(1), record, text) ? ParseIntegerText(text) : std::nullopt;
                // A text code is parsed and kept only if its magnitude fits in int32; otherwise it
                // becomes 0. Example: "-5" gives -5, "99999999999" gives 0.
                if (n && n->Magnitude <= static_cast<uint64_t>(INT32_MAX))
                    code = n->Negative ? -static_cast<int64_t>(n->Magnitude)
                                       : static_cast<int64_t>(n->Magnitude);
            } else if (!rs.GetInteger(rs.Field(1), record, code)) {
                code = 0;
            }
            // A missing level defaults to u"Warning".
            const std::u16string levelText = rs.GetField(rs.Field(0), record, level)
                                                 ? DecodeText(level)
                                                 : std::u16string(u"Warning");
            // The list is created on the first kept row, so FOnWarning receives null when every
            // row was skipped.
            if (!list) list = std::make_unique<TMyErrors>();
            list->Add(std::make_unique<EMyError>(static_cast<int32_t>(code), levelText,
                                                 DecodeText(message)));
        }
    }
    // The count the caller asks for is the statement's, not that of SHOW WARNINGS.
    if (FDirectAPI && FMySQL) TMySQLAPIDirect::SetWarningCount(FMySQL, count);
    // The handler is called after the query object is destroyed, so its record set is already
    // closed.
    FOnWarning(list.get());
}

void TMySQLConnection::Connect(const std::u16string& connectString) {
    // Connecting twice is a no-op; the version fields are cleared so a failed attempt leaves no
    // stale server data.
    if (FConnected) return;
    FServerVer.clear();
    FServerPrimaryVer = FServerMinorVer = FServerReleaseVer = 0;
    FIsMariaDB = false;
    // Both refusals happen before any handle is created, so nothing has to be cleaned up.
    if (FEmbedded) throw Exception(std::string_view("The embedded server is not supported"));
    if (!FDirect) throw Exception(std::string_view("Only the wire-protocol client is supported"));
    FMySQLAPI->CheckMySQLLib();
    try {
        // A handle left by an earlier failed or shared session is dropped first.
        if (FMySQL) Disconnect();
        // The charset is decided before the handle exists because the handle options below depend
        // on it.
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
            // Each call overwrites FMySQL; the retry loop closes the previous handle before
            // calling this again.
            FMySQL = FMySQLAPI->mysql_init(nullptr);
            Check(FMySQL, FComponent);
            Check(FMySQLAPI->mysql_options(FMySQL, MYSQL_OPT_CONNECT_TIMEOUT, FConnectionTimeout),
                  FComponent);
            // UTF-8 sessions always ask for "utf8" here, even for utf8mb4; TryToApplyCharset sends
            // the exact name with SET NAMES after the server version is known.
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
            // Only non-empty paths and cipher are passed; each option failure raises through
            // Check.
            const std::pair<TMySqlOption, const std::u16string*> files[] = {
                {MYSQL_OPT_SSL_CA, &FSSLOptions.CA},
                {MYSQL_OPT_SSL_CERT, &FSSLOptions.Cert},
                {MYSQL_OPT_SSL_KEY, &FSSLOptions.Key},
                {MYSQL_OPT_SSL_CIPHER, &FSSLOptions.Cipher}};
            for (const auto& [option, value] : files)
                if (!value->empty())
                    Check(FMySQLAPI->mysql_options(FMySQL, option, *value), FComponent);
            // mpDefault and mpTCP need nothing more; mpSSL also passes the key files through
            // mysql_ssl_set with an empty fourth argument; every other value throws.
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
        // CLIENT_FOUND_ROWS is always requested; the other flags follow the connection's settings.
        uint32_t flags = CLIENT_FOUND_ROWS;
        if (IsClient41()) flags |= CLIENT_MULTI_STATEMENTS;
        if (FCompress) flags |= CLIENT_COMPRESS;
        if (FInteractive) flags |= CLIENT_INTERACTIVE;
        // ServerEntries always yields at least one entry, so the modulo below never divides by
        // zero.
        const std::vector<TServerEntry> servers = ServerEntries();
        // A changed FServer or a stale index restarts at the first entry; otherwise the index
        // MySQLError advanced is kept.
        if (FServer != FServerListSeen || FServerIndex >= servers.size()) {
            FServerListSeen = FServer;
            FServerIndex = 0;
        }
        // Each server in turn; only the last one's failure is raised.
        for (std::size_t k = 0;; ++k) {
            // Attempts wrap around the list. Example: three servers and FServerIndex 1 try servers
            // 1, 2 and then 0.
            const std::size_t i = (FServerIndex + k) % servers.size();
            const TServerEntry& server = servers[i];
            const PMYSQL_CON connected =
                FMySQLAPI->mysql_real_connect(FMySQL, server.Host, FUsername, FPassword, FDatabase,
                                              static_cast<uint32_t>(server.Port), {}, flags);
            // Success, or the last attempt's failure, ends the loop; on failure Check raises while
            // FConnected is still false, so MySQLError does not rotate the index.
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
        // FConnected is set before the base Connect and the internal statements, which run through
        // ExecuteSQL and TInternalQuery on this connection.
        FConnected = true;
        FNativeConnection = true;
        TCRConnection::Connect(connectString);
        FServerVer = FMySQLAPI->mysql_get_server_info(FMySQL);
        DecodeVersion(FServerVer, FServerPrimaryVer, FServerMinorVer, FServerReleaseVer,
                      FIsMariaDB);
        // The charset needs the decoded version, and the sql_mode check needs the charset to
        // decode its result, so this order is required.
        TryToApplyCharset();
        CheckNoBackslashEscapesMode();
        // Read committed is not sent at connect; any other stored level is applied to the new
        // session.
        if (FIsolationLevel != ilReadCommitted) SetIsolationLevel(FIsolationLevel);
    } catch (const EFailOver&) {
        // EFailOver passes through without Disconnect; any other failure closes the half-built
        // session before rethrowing.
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
    // FServer is split on commas, each item trimmed of spaces and tabs; FPort is the default port
    // for items without one.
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
        // A bracketed address takes the text inside the brackets as host; a bracket with no
        // closing one leaves the item as the host unchanged.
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
            // Stops at the first non-digit or once the value passes 65535, so the accumulation
            // cannot overflow.
            for (std::size_t i = colon + 1; i < item.size() && digits; ++i) {
                if (item[i] < u'0' || item[i] > u'9' || port > 65535)
                    digits = false;
                else
                    port = port * 10 + (item[i] - u'0');
            }
            // An empty port ("host:"), a non-digit or a value over 65535 throws rather than
            // falling back to FPort.
            if (!digits || port > 65535)
                throw Exception(u"Invalid port in server list entry \"" + item + u"\"");
            e.Port = port;
        }
        // An empty item, as in "a,,b" or an empty FServer, becomes localhost.
        if (e.Host.empty()) e.Host = u"localhost";
        entries.push_back(std::move(e));
        if (comma == std::u16string::npos) break;
        start = comma + 1;
    }
    return entries;
}

void TMySQLConnection::Disconnect() {
    // The owned command's result is released before the handle it reads from goes away.
    if (FCommand) FCommand->SetSQLResult(nullptr);
    if (FMySQL) {
        PMYSQL_CON handle = FMySQL;
        // FMySQL is cleared before closing, so nothing sees the closing handle; a handle shared
        // through AssignConnect is never closed here.
        FMySQL = nullptr;
        if (FNativeConnection) FMySQLAPI->mysql_close(handle);
    }
    FConnected = false;
}

void TMySQLConnection::Ping() {
    // Without a handle this raises the lost-server error through MySQLError.
    if (!FMySQL) MySQLError(FComponent);
    FMySQLAPI->SetTimeout(FMySQL, static_cast<uint32_t>(FConnectionTimeout));
    Check(FMySQLAPI->mysql_ping(FMySQL), FComponent);
}

bool TMySQLConnection::CheckIsValid() {
    // Valid only if both pings return 0; with no handle neither runs and the result is false.
    FIsValid = FMySQL && FMySQLAPI->mysql_ping(FMySQL) == 0 && FMySQLAPI->mysql_ping(FMySQL) == 0;
    return FIsValid;
}

void TMySQLConnection::Assign(const TCRConnection& source) {
    // Settings are copied only from another MySQL connection; session state such as the handle and
    // charset stays untouched.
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
    // Self-assignment returns before Disconnect would drop this connection's own session.
    if (source == this) return;
    // The current session is dropped first, so a source that is not a MySQL connection leaves this
    // one disconnected.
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
    // The enumerator value indexes texts directly, so the table order must follow the enumerators
    // from ilReadCommitted to ilIsolated.
    if (value < ilReadCommitted || value > ilIsolated)
        throw Exception(std::string_view("Unsupported transaction isolation level"));
    // When not connected the level is only stored; Connect applies it to the next session.
    if (FConnected) ExecuteSQL(texts[value]);
    FIsolationLevel = value;
}

std::u16string TMySQLConnection::GetServerVersion() const {
    // Only the three decoded numbers: "10.3.7-MariaDB" gives "10.3.7", while GetServerVersionFull
    // keeps the suffix.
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
        // A new timeout also reaches the live session at once.
        FConnectionTimeout = VarToInt(value);
        if (FConnected && FMySQL)
            FMySQLAPI->SetTimeout(FMySQL, static_cast<uint32_t>(FConnectionTimeout));
        return true;
    case prDatabase: {
        const std::u16string db = VarToStr(value);
        if (db != FDatabase) {
            FDatabase = db;
            // The database is switched on the live session only when the name changed and is
            // non-empty; an empty name is just stored.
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
            // A changed Unicode setting re-runs SET NAMES on a live session.
            if (FConnected) TryToApplyCharset();
        }
        return true;
    }
    case prCompress:
        FCompress = VarToBool(value);
        return true;
    case prCharset: {
        // Lower-cased so it matches the charset tables; while prUseUnicode is on the live session
        // ignores it.
        const std::u16string cs = LowerCaseAscii(VarToStr(value));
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
        // Values outside the mode enumeration's range throw and leave FSSLMode unchanged.
        if (mode < smDefault || mode > smVerifyIdentity)
            throw Exception(u"Invalid TLS mode: " + Utf8ToUtf16(std::to_string(mode)));
        FSSLMode = static_cast<TMySSLMode>(mode);
        return true;
    }
    case prEmbParams: {
        FEmbParams.clear();
        const std::u16string text = VarToStr(value);
        std::size_t b = 0;
        // Splits on CR or LF and drops empty segments. Example: "a\r\nb" gives "a" and "b"; the
        // loop ends when b reaches size plus one.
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
        // Reselecting the API has no effect on the pointers; both modes are refused later in
        // Connect.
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
            // Changing the setting re-reads sql_mode on a live session; turning it off resets
            // FNeedBackslashes to true.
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
        // Read-only here: SetProp has no case for it, so setting it goes to the base class.
        value = FNeedBackslashes;
        return true;
    case prLastInsertId:
        // Zero when there is no session handle.
        value = FMySQL ? FMySQLAPI->mysql_insert_id(FMySQL) : int64_t{0};
        return true;
    default:
        return TCRConnection::GetProp(prop, value);
    }
}

} // namespace rivalon
