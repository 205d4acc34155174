/*
 * Implements the MySQL client call set over an in-process TMySqlSession, with no client library to
 * load. Each opaque handle is a pointer to a TMySqlSession, TMySqlResultSet or TMySqlBinds;
 * Session, Reader and Row cast it back and assert on null. Calls that talk to the server run
 * through Guarded, which clears the session's error, turns a MySQL exception into a recorded error
 * and a status, and closes the channel when another exception may have left the stream out of
 * step. A query is sent by mysql_real_query, its rows are taken through mysql_use_result,
 * mysql_fetch_row and the value helpers, and the reader is released by mysql_free_result.
 * mysql_init creates the session and mysql_close destroys it, while the server-side statement
 * calls all throw.
 */
#include "dac/mysql/MySqlApiDirect.h"

#include "dac/mysql/MySqlErrors.h"
#include "dac/mysql/MySqlResultSet.h"
#include "dac/mysql/MySqlSession.h"
#include "platform/CodePage.h"

#include <cstring>
#include <memory>
#include <utility>

namespace rivalon {

// The process-wide instance whose calls every handle goes through.
TMySQLAPIDirect MyAPIDirect;

namespace {

// The unit name attached to each assertion raised here.
constexpr std::u16string_view Unit = u"MySqlApiDirect";

[[noreturn]] void Assert(std::u16string_view what) {
    throw EAssertionFailed(Unit, what);
}

[[noreturn]] void NoStatements() {
    throw ENotSupported(u"Server-side prepared statements are not supported in direct mode");
}

// Records a MySQL error on the session and gives the status to return. Errors without a number
// (authentication texts) still return non-zero, so that no failure reads as success.
int Record(TMySqlSession& s, const EMySqlException& e) {
    // Fail closed: after anything but a server's answer in turn or a refusal of our own, the
    // stream cannot be trusted to be in step, and the next command reports 2006.
    if (!TMySqlSession::KeepsChannel(e)) s.CloseChannel();
    // Recorded through TMySqlSessionGate, and read back by mysql_errno, mysql_error and
    // mysql_isservererror.
    TMySqlSessionGate(s).RecordError(e);
    // An exception whose ErrorCode is N gives N; one with ErrorCode 0 gives CR_UNKNOWN_ERROR.
    return e.ErrorCode() != 0 ? e.ErrorCode() : CR_UNKNOWN_ERROR;
}

// The operation set's one guard: runs `op` with the session's error cleared. A MySQL error is
// recorded and `failed(status)` gives the answer; a local file that could not be read reaches
// the caller as it is (the upload ended in step); anything else may have left the stream out
// of step, so the channel is closed before it reaches the caller.
template <class Op, class Failed> auto Guarded(TMySqlSession& s, Op&& op, Failed&& failed) {
    // Cleared first, so an error left by an earlier call is never reported for this one.
    TMySqlSessionGate(s).ClearError();
    try {
        // The result type is deduced from both returns, so failed must return the same type as op,
        // as the PMYSQL_CON and int uses do.
        return op();
    } catch (const EMySqlException& e) {
        return failed(Record(s, e));
    } catch (const ELocalFileError&) {
        throw;
    } catch (...) {
        s.CloseChannel();
        throw;
    }
}

// The same for the operations that answer with the status itself.
template <class Op> int Guarded(TMySqlSession& s, Op&& op) {
    // Whatever op returns is dropped. Success becomes 0 and a MySQL error becomes the non-zero
    // status from Record.
    return Guarded(
        s,
        [&] {
            op();
            return 0;
        },
        [](int status) { return status; });
}

// Raised when a call arrives in the wrong session state. The text carries the state's numeric
// value; for example, a status of 2 gives "mysql.status = 2".
EMySqlRefusal OutOfSync(TMySqlStatus status) {
    return EMySqlRefusal(CR_COMMANDS_OUT_OF_SYNC,
                         u"mysql.status = " +
                             Utf8ToUtf16(std::to_string(static_cast<int>(status))));
}

const TMySqlBind& Item(TMySqlBinds* row, std::uint32_t index) {
    // A bad column index raises an assertion instead of reading past the row's items.
    if (index >= row->Items.size()) Assert(u"column index out of range");
    return row->Items[index];
}

// The bytes of a value that fit the caller's length (never past the value itself).
std::uint32_t CopyLength(const TMySqlBind& b, std::uint32_t length) {
    // For example, a 10-byte value copies 4 bytes into a length of 4 and 10 bytes into a length of
    // 20.
    return b.IsNull ? 0 : (length < b.Length ? length : b.Length);
}

} // namespace

TMySQLAPIDirect::TMySQLAPIDirect() {
    // The version text is stored here once, and CheckMySQLLib leaves it alone.
    FClientStructVer = cvDirect;
    FClientVer = std::u16string(DirectClientVersion);
}

TMySqlSession* TMySQLAPIDirect::Session(PMYSQL_CON h) {
    if (!h) Assert(u"no connection handle");
    // The handle is the session pointer itself, so only a handle from mysql_init that mysql_close
    // has not yet destroyed is valid.
    return reinterpret_cast<TMySqlSession*>(h);
}

TMySqlResultSet* TMySQLAPIDirect::Reader(PMYSQL_RES h) {
    if (!h) Assert(u"no result handle");
    return reinterpret_cast<TMySqlResultSet*>(h);
}

TMySqlBinds* TMySQLAPIDirect::Row(PMYSQL_ROW h) {
    if (!h) Assert(u"no row");
    return reinterpret_cast<TMySqlBinds*>(h);
}

// ---- values of the session ------------------------------------------------------------------

std::uint32_t TMySQLAPIDirect::mysql_num_fields(PMYSQL_RES result) {
    return Reader(result)->FieldCount();
}

TMYSQL_FIELD TMySQLAPIDirect::mysql_fetch_field_direct(PMYSQL_RES, std::uint32_t) {
    // Field metadata is read through _mysql_fetch_field_direct instead.
    throw EAbstractError();
}

std::uint32_t TMySQLAPIDirect::mysql_field_count(PMYSQL_CON mysql) {
    return Session(mysql)->FieldCount();
}
std::int64_t TMySQLAPIDirect::mysql_affected_rows(PMYSQL_CON mysql) {
    return Session(mysql)->AffectedRows();
}
std::int64_t TMySQLAPIDirect::mysql_insert_id(PMYSQL_CON mysql) {
    return Session(mysql)->InsertId();
}
std::uint32_t TMySQLAPIDirect::mysql_warning_count(PMYSQL_CON mysql) {
    return Session(mysql)->WarningCount();
}
std::uint32_t TMySQLAPIDirect::mysql_errno(PMYSQL_CON mysql) {
    return Session(mysql)->Errno();
}
std::u16string TMySQLAPIDirect::mysql_error(PMYSQL_CON mysql) {
    return Session(mysql)->Error();
}
bool TMySQLAPIDirect::mysql_isservererror(PMYSQL_CON mysql) {
    return Session(mysql)->IsServerError();
}
std::u16string TMySQLAPIDirect::mysql_info(PMYSQL_CON mysql) {
    return Session(mysql)->Info();
}
std::uint32_t TMySQLAPIDirect::mysql_thread_id(PMYSQL_CON mysql) {
    return Session(mysql)->ThreadId();
}

std::u16string TMySQLAPIDirect::mysql_character_set_name(PMYSQL_CON) {
    throw ENotSupported(u"mysql_character_set_name is not supported in direct mode");
}

std::u16string TMySQLAPIDirect::mysql_get_server_info(PMYSQL_CON mysql) {
    return Session(mysql)->ServerVersion();
}
std::u16string TMySQLAPIDirect::mysql_get_client_info() {
    // Needs no session: this is the same text the constructor stores in FClientVer.
    return std::u16string(DirectClientVersion);
}
std::u16string TMySQLAPIDirect::mysql_get_host_info(PMYSQL_CON mysql) {
    return Session(mysql)->HostInfo();
}

// ---- connecting -----------------------------------------------------------------------------

PMYSQL_CON TMySQLAPIDirect::mysql_init(PMYSQL_CON) {
    // The handle owns the session until mysql_close.
    return Handle(std::make_unique<TMySqlSession>().release());
}

int TMySQLAPIDirect::mysql_ssl_set(PMYSQL_CON mysql, std::u16string_view key,
                                   std::u16string_view cert, std::u16string_view ca,
                                   std::u16string_view capath, std::u16string_view cipher) {
    TMySqlSessionGate s(*Session(mysql));
    // This call selects the SSL protocol whatever its arguments, and it returns 0.
    s.protocolType() = MYSQL_PROTOCOL_SSL;
    // Empty arguments leave what mysql_options set.
    TSSLOptions& ssl = s.FSSLOptions();
    if (!key.empty()) ssl.Key = std::u16string(key);
    if (!cert.empty()) ssl.Cert = std::u16string(cert);
    if (!ca.empty()) ssl.CA = std::u16string(ca);
    if (!capath.empty()) ssl.CAPath = std::u16string(capath);
    if (!cipher.empty()) ssl.Cipher = std::u16string(cipher);
    return 0;
}

PMYSQL_CON TMySQLAPIDirect::mysql_real_connect(PMYSQL_CON mysql, std::u16string_view host,
                                               std::u16string_view user, std::u16string_view passwd,
                                               std::u16string_view db, std::uint32_t port,
                                               std::u16string_view unix_socket,
                                               std::uint32_t clientflag) {
    TMySqlSession& s = *Session(mysql);
    // Other failures (an RSA key that is not one, a certificate file that cannot be read) have
    // closed the channel already and reach the caller unchanged.
    return Guarded(
        s,
        [&] {
            // On a MySQL error the failure is recorded and nullptr comes back; on success the same
            // handle is returned.
            s.Connect(std::u16string(host), std::u16string(user), clientflag,
                      std::u16string(unix_socket), static_cast<int>(port), std::u16string(db),
                      std::u16string(passwd));
            return mysql;
        },
        [](int) -> PMYSQL_CON { return nullptr; });
}

bool TMySQLAPIDirect::IsChannelOpen(PMYSQL_CON mysql) {
    return Session(mysql)->GetConnected();
}

void TMySQLAPIDirect::mysql_close(PMYSQL_CON sock) {
    // A null handle is a no-op.
    if (!sock) return;
    // Ownership is taken first, so the session is deleted on every path out, even when Close
    // throws.
    std::unique_ptr<TMySqlSession> s(Session(sock));
    try {
        s->Close();
    } catch (...) {
        // The session goes away whatever the wire says.
    }
    // A reader still open is detached, so its later mysql_fetch_row or _mysql_read_row finds no
    // session and returns nullptr instead of using the deleted one.
    if (TMySqlResultSet* reader = s->ResultSet()) {
        reader->ReleaseSession();
        TMySqlSessionGate(*s).FResultSet() = nullptr;
    }
    try {
        // Reset inside the try so that a MySQL exception from the session's destruction stops here
        // and does not leave mysql_close.
        s.reset();
    } catch (const EMySqlException&) {
    }
}

// ---- commands -------------------------------------------------------------------------------

int TMySQLAPIDirect::mysql_select_db(PMYSQL_CON mysql, std::u16string_view db) {
    TMySqlSession& s = *Session(mysql);
    return Guarded(s, [&] { s.SelectDb(std::u16string(db)); });
}

int TMySQLAPIDirect::mysql_real_query(PMYSQL_CON mysql, const char* query, std::size_t length) {
    TMySqlSession& s = *Session(mysql);
    return Guarded(s, [&] {
        {
            // The lock covers only sending the command; reading the reply runs outside it.
            std::lock_guard<std::mutex> lock(FQueryBufferCS);
            s.SimpleCommand(scQuery, reinterpret_cast<const std::uint8_t*>(query), true, length);
        }
        s.ReadQueryResult();
    });
}

int TMySQLAPIDirect::mysql_kill(PMYSQL_CON mysql, std::uint32_t pid) {
    TMySqlSession& s = *Session(mysql);
    return Guarded(s, [&] {
        // The thread id is sent as four bytes, low byte first; for example, 0x01020304 goes out as
        // 04 03 02 01.
        const std::uint8_t id[4] = {
            static_cast<std::uint8_t>(pid), static_cast<std::uint8_t>(pid >> 8),
            static_cast<std::uint8_t>(pid >> 16), static_cast<std::uint8_t>(pid >> 24)};
        s.SimpleCommand(scProcessKill, id, false, sizeof id);
    });
}

int TMySQLAPIDirect::mysql_ping(PMYSQL_CON mysql) {
    TMySqlSession& s = *Session(mysql);
    return Guarded(s, [&] { s.Ping(); });
}

// Unknown options are ignored and return 0. Only an out-of-range SSL mode returns 1.
int TMySQLAPIDirect::mysql_options(PMYSQL_CON mysql, TMySqlOption option, int value) {
    TMySqlSession& session = *Session(mysql);
    TMySqlSessionGate s(session);
    s.ClearError();
    switch (option) {
    case MYSQL_OPT_CONNECT_TIMEOUT:
        s.connectTimeout() = value;
        break;
    case MYSQL_OPT_NAMED_PIPE:
        s.protocolType() = MYSQL_PROTOCOL_PIPE;
        break;
    case MYSQL_OPT_PROTOCOL:
        s.protocolType() = static_cast<MYSQL_PROTOCOL_TYPE>(value);
        break;
    case MYSQL_OPT_READ_TIMEOUT:
        s.commandTimeout() = value;
        break;
    // Sends only: the read time-out is MYSQL_OPT_READ_TIMEOUT's.
    case MYSQL_OPT_WRITE_TIMEOUT:
        s.sendTimeout() = value;
        break;
    // A server may name any file of the player's; only a session that asked for uploads sends one.
    case MYSQL_OPT_LOCAL_INFILE:
        s.FLocalInfile() = value != 0;
        break;
    case MYSQL_SECURE_AUTH:
        s.FSecureAuth() = value != 0;
        break;
    case MYSQL_ENABLE_CLEARTEXT_PLUGIN:
        s.FEnableCleartextPlugin() = value != 0;
        break;
    case MYSQL_OPT_GET_SERVER_PUBLIC_KEY:
        s.FGetServerPublicKey() = value != 0;
        break;
    case MYSQL_OPT_SSL_MODE:
        // The check assumes the SSL modes run consecutively from SSL_MODE_DISABLED to
        // SSL_MODE_VERIFY_IDENTITY. A refused value keeps the previous mode and is recorded as a
        // local, not a server, error.
        if (value < SSL_MODE_DISABLED || value > SSL_MODE_VERIFY_IDENTITY) {
            s.RecordError(CR_UNKNOWN_ERROR, u"Invalid value for MYSQL_OPT_SSL_MODE", false);
            return 1;
        }
        s.sslMode() = static_cast<TMySqlSslMode>(value);
        break;
    default:
        break;
    }
    return 0;
}

int TMySQLAPIDirect::mysql_options(PMYSQL_CON mysql, TMySqlOption option,
                                   std::u16string_view value) {
    // Each string option overwrites the stored value even when it is empty, unlike mysql_ssl_set,
    // which skips empty arguments. Unknown options are ignored.
    TMySqlSession& session = *Session(mysql);
    TMySqlSessionGate s(session);
    s.ClearError();
    switch (option) {
    case MYSQL_SET_CHARSET_NAME:
        s.charset() = std::u16string(value);
        break;
    case MYSQL_OPT_SSL_KEY:
        s.FSSLOptions().Key = std::u16string(value);
        break;
    case MYSQL_OPT_SSL_CERT:
        s.FSSLOptions().Cert = std::u16string(value);
        break;
    case MYSQL_OPT_SSL_CA:
        s.FSSLOptions().CA = std::u16string(value);
        break;
    case MYSQL_OPT_SSL_CAPATH:
        s.FSSLOptions().CAPath = std::u16string(value);
        break;
    case MYSQL_OPT_SSL_CIPHER:
        s.FSSLOptions().Cipher = std::u16string(value);
        break;
    case MYSQL_SERVER_PUBLIC_KEY:
        s.FServerPublicKeyFile() = std::u16string(value);
        break;
    case MYSQL_OPT_LOAD_DATA_LOCAL_DIR:
        s.FLocalInfileDir() = std::u16string(value);
        break;
    default:
        break;
    }
    return 0;
}

bool TMySQLAPIDirect::mysql_more_results(PMYSQL_CON mysql) {
    // Reads the flags of the last server reply; nothing is sent.
    return (Session(mysql)->ServerStatus() & SERVER_MORE_RESULTS_EXISTS) != 0;
}

int TMySQLAPIDirect::mysql_next_result(PMYSQL_CON mysql) {
    TMySqlSession& s = *Session(mysql);
    return Guarded(
        s,
        [&] {
            // Moving on requires the session to be back at msReady; otherwise the call fails with
            // CR_COMMANDS_OUT_OF_SYNC.
            if (s.Status() != msReady) throw OutOfSync(s.Status());
            // Reset before the flag is tested, so even with no further result the affected-row
            // count no longer reports the previous statement.
            TMySqlSessionGate(s).affectedRows() = -1;
            // -1 passes through Guarded unchanged, so a caller sees -1 for no more results, 0 for
            // success and a non-zero error number otherwise.
            if ((s.ServerStatus() & SERVER_MORE_RESULTS_EXISTS) == 0) return -1;
            s.ReadQueryResult();
            return 0;
        },
        [](int status) { return status; });
}

// ---- results --------------------------------------------------------------------------------

PMYSQL_RES TMySQLAPIDirect::mysql_use_result(PMYSQL_CON mysql) {
    TMySqlSession& s = *Session(mysql);
    try {
        // A statement without columns gives nullptr and records no error.
        if (s.Fields().empty()) return nullptr;
        if (s.Status() != msGetResult) throw OutOfSync(s.Status());
        // The reader is created while the session still holds its field list, which is cleared
        // only afterwards. msUseResult marks rows as waiting to be read.
        auto reader = std::make_unique<TMySqlResultSet>(&s);
        TMySqlSessionGate gate(s);
        gate.FResultSet() = reader.get();
        gate.fields().clear();
        gate.status() = msUseResult;
        return Handle(reader.release());
    } catch (const EMySqlException& e) {
        Record(s, e);
        return nullptr;
    }
}

void TMySQLAPIDirect::mysql_free_result(PMYSQL_RES result) {
    std::unique_ptr<TMySqlResultSet> r(Reader(result));
    // The session's link is cut only if it still names this reader, so a newer reader's link stays
    // intact.
    if (TMySqlSession* s = r->Session(); s && s->ResultSet() == r.get())
        TMySqlSessionGate(*s).FResultSet() = nullptr;
    TMySqlSession* s = r->Session();
    try {
        // The unique_ptr already owns the reader, so it is deleted whatever ClearBuffer throws;
        // exceptions other than EMySqlException still propagate.
        r->ClearBuffer();
    } catch (const EMySqlException& e) {
        // Unread rows that could not be drained leave the stream out of step.
        if (s && !TMySqlSession::KeepsChannel(e)) s->CloseChannel();
    }
}

PMYSQL_ROW TMySQLAPIDirect::mysql_fetch_row(PMYSQL_RES result) {
    TMySqlResultSet& r = *Reader(result);
    TMySqlSession* s = r.Session();
    if (!s) return nullptr; // the session was closed under the reader
    TMySqlSessionGate gate(*s);
    // Only the number is cleared (the text stays); on the usual row there is nothing to clear,
    // and copying the text back into itself cost more than the rest of the call.
    if (s->Errno() != 0) gate.RecordError(0, s->Error(), s->IsServerError());
    try {
        TMySqlBinds* binds = nullptr;
        // The end of the rows and an error both give nullptr. Because the number was cleared
        // above, mysql_errno tells them apart: 0 at the end, the error number otherwise.
        return r.Fetch(binds) ? Handle(binds) : nullptr;
    } catch (const EMySqlException& e) {
        Record(*s, e);
        // After a failed read the status returns to msReady only when no further result is
        // announced; otherwise it is left as it was.
        if ((s->ServerStatus() & SERVER_MORE_RESULTS_EXISTS) == 0) gate.status() = msReady;
        return nullptr;
    } catch (...) {
        s->CloseChannel();
        throw;
    }
}

const unsigned long* TMySQLAPIDirect::mysql_fetch_lengths(PMYSQL_RES) {
    // Lengths come from _mysql_fetch_lengths, which fills the caller's span.
    Assert(u"mysql_fetch_lengths is not used in direct mode");
}

PMYSQL_ROW TMySQLAPIDirect::_mysql_read_row(PMYSQL_RES result, std::uint32_t index) {
    TMySqlResultSet& r = *Reader(result);
    TMySqlSession* s = r.Session();
    if (!s) return nullptr;
    if (s->Errno() != 0) TMySqlSessionGate(*s).RecordError(0, s->Error(), s->IsServerError());
    try {
        TMySqlBinds* binds = nullptr;
        // Reads the row at index rather than the next one. On a MySQL error the session status is
        // left as it is.
        r.ReadRow(binds, index);
        return Handle(binds);
    } catch (const EMySqlException& e) {
        Record(*s, e);
        return nullptr;
    }
}

int TMySQLAPIDirect::_mysql_fetch_options(PMYSQL_RES result, TMySqlFetchOption option, int value) {
    TMySqlResultSet& r = *Reader(result);
    if (option != foKeepRowCount) Assert(u"unknown fetch option");
    if (TMySqlSession* s = r.Session()) {
        // Only a changed value is written to the network layer. With the session gone, the option
        // is accepted and ignored.
        if (s->Net()->GetRowCount() != value) s->Net()->SetRowCount(value);
    }
    return 0;
}

void TMySQLAPIDirect::_mysql_fetch_field_direct(PMYSQL_RES result, std::uint32_t index,
                                                TMYSQL_FIELD& field, bool unicode) {
    TMySqlResultSet& r = *Reader(result);
    if (index >= r.Fields().size()) Assert(u"field index out of range");
    const TMySqlFieldInfo& f = r.Fields()[index];
    field.Name = f.Name;
    // A field without an original name reports its own name as OrgName.
    field.OrgName = f.OrgName.empty() ? f.Name : f.OrgName;
    field.Table = f.Table;
    field.OrgTable = f.OrgTable;
    field.Flags = f.Flags;
    field.MyType = f.MyType;
    field.LengthInBytes = f.Length;
    field.CharsetNr = f.CharsetNr;
    field.Decimals = static_cast<std::uint32_t>(f.Scale);
    // Servers before 4.1 give text lengths in characters.
    if (unicode && !f.Table.empty() && !r.Protocol41()) {
        switch (f.MyType) {
        case MYSQL_TYPE_VARCHAR:
        case MYSQL_TYPE_JSON:
        case MYSQL_TYPE_ENUM:
        case MYSQL_TYPE_SET:
        case MYSQL_TYPE_VAR_STRING:
        case MYSQL_TYPE_STRING:
            field.LengthInBytes *= 3;
            break;
        default:
            break;
        }
    }
}

void TMySQLAPIDirect::_mysql_fetch_lengths(PMYSQL_RES result, std::span<std::uint32_t> lengths) {
    TMySqlResultSet& r = *Reader(result);
    const std::vector<TMySqlBind>& items = r.Binds().Items;
    // The span needs at least one slot per column; slots past the columns are left untouched.
    if (lengths.size() < items.size()) Assert(u"lengths array shorter than the columns");
    for (std::size_t i = 0; i < items.size(); ++i)
        lengths[i] = items[i].Length;
}

bool TMySQLAPIDirect::_mysql_fetch_value_is_null(PMYSQL_ROW row, std::uint32_t index) {
    return Item(Row(row), index).IsNull;
}

const char* TMySQLAPIDirect::_mysql_fetch_value_ptr(PMYSQL_RES, PMYSQL_ROW row,
                                                    std::uint32_t index) {
    TMySqlBinds* b = Row(row);
    const TMySqlBind& v = Item(b, index);
    // An Offset of 0 gives nullptr. Any other offset gives a pointer into the row's Buffer, not a
    // copy.
    if (v.Offset == 0) return nullptr;
    return reinterpret_cast<const char*>(b->Buffer) + v.Offset;
}

void TMySQLAPIDirect::_mysql_fetch_value_to_buff(PMYSQL_ROW row, std::uint32_t index,
                                                 std::uint32_t length, std::size_t targetOffset,
                                                 void* target) {
    TMySqlBinds* b = Row(row);
    const TMySqlBind& v = Item(b, index);
    // For example, a length of 4 on a 10-byte value copies 4 bytes. A NULL copies nothing and
    // leaves target untouched.
    const std::uint32_t n = CopyLength(v, length);
    if (n != 0) std::memcpy(static_cast<char*>(target) + targetOffset, b->Buffer + v.Offset, n);
}

void TMySQLAPIDirect::_mysql_fetch_value_to_buff(PMYSQL_ROW row, std::uint32_t index,
                                                 std::uint32_t length, void* target) {
    _mysql_fetch_value_to_buff(row, index, length, 0, target);
}

void TMySQLAPIDirect::_mysql_fetch_value_to_str(PMYSQL_ROW row, std::uint32_t index,
                                                std::uint32_t length, char* target) {
    TMySqlBinds* b = Row(row);
    const TMySqlBind& v = Item(b, index);
    const std::uint32_t n = CopyLength(v, length);
    if (n != 0) std::memcpy(target, b->Buffer + v.Offset, n);
    // The terminator follows the copied bytes, so target needs length + 1 bytes. A NULL value
    // becomes an empty string.
    target[n] = '\0';
}

const char* TMySQLAPIDirect::_mysql_fetch_value_arr(PMYSQL_ROW row, std::uint32_t index,
                                                    std::uint32_t, std::uint32_t& offset) {
    TMySqlBinds* b = Row(row);
    // Gives the row's whole buffer plus the value's offset in it, rather than a pointer to the
    // value.
    offset = Item(b, index).Offset;
    return reinterpret_cast<const char*>(b->Buffer);
}

std::string TMySQLAPIDirect::_mysql_fetch_value_str(PMYSQL_ROW row, std::uint32_t index) {
    TMySqlBinds* b = Row(row);
    const TMySqlBind& v = Item(b, index);
    // NULL and an empty value both come back empty; _mysql_fetch_value_is_null tells them apart.
    if (v.IsNull) return {};
    return std::string(reinterpret_cast<const char*>(b->Buffer) + v.Offset, v.Length);
}

// ---- library and embedded server ------------------------------------------------------------

int TMySQLAPIDirect::mysql_server_init(int, char**, char**) {
    Assert(u"mysql_server_init in direct mode");
}
void TMySQLAPIDirect::mysql_server_end() {
    Assert(u"mysql_server_end in direct mode");
}
bool TMySQLAPIDirect::LoadedMySQLLib() {
    // Nothing to load, because the client is built in, so this reports true.
    return true;
}
void TMySQLAPIDirect::LoadMySQLLib() {}
void TMySQLAPIDirect::FreeMySQLLib() {}

// The version texts are set once by the constructor: this object is shared by every session of
// the process, and connects on several threads must not write to it.
void TMySQLAPIDirect::CheckMySQLLib() {}

void TMySQLAPIDirect::SetIOHandler(PMYSQL_CON mysql, TCRIOHandler* handler) {
    TMySqlSessionGate(*Session(mysql)).FIOHandler() = handler;
}

void TMySQLAPIDirect::SetOptions(PMYSQL_CON mysql, const THttpOptions& httpOptions,
                                 const TSSLOptions& sslOptions, const TProxyOptions& proxyOptions) {
    TMySqlSessionGate s(*Session(mysql));
    // All three option sets are replaced at once, including SSL values set earlier by
    // mysql_options or mysql_ssl_set.
    s.FHttpOptions() = httpOptions;
    s.FSSLOptions() = sslOptions;
    s.FProxyOptions() = proxyOptions;
}

void TMySQLAPIDirect::SetIPVersion(PMYSQL_CON mysql, TIPVersion version) {
    TMySqlSessionGate(*Session(mysql)).FIPVersion() = version;
}

void TMySQLAPIDirect::SetOnDialogAuthPlugin(PMYSQL_CON mysql, TDialogAuthPluginEvent callback) {
    TMySqlSessionGate(*Session(mysql)).FOnDialogAuthPlugin() = std::move(callback);
}

void TMySQLAPIDirect::SetIsUTF8(PMYSQL_CON mysql, bool value) {
    Session(mysql)->SetIsUTF8(value);
}

void TMySQLAPIDirect::SetSkipPacket(PMYSQL_CON mysql, bool skip) {
    TMySqlSessionGate(*Session(mysql)).FSkipPacket() = skip;
}

void TMySQLAPIDirect::SetWarningCount(PMYSQL_CON mysql, std::uint32_t count) {
    TMySqlSessionGate(*Session(mysql)).warningCount() = count;
}

std::uint32_t TMySQLAPIDirect::GetServerStatus(PMYSQL_CON mysql) {
    return Session(mysql)->ServerStatus();
}

// ---- prepared statements --------------------------------------------------------------------
// Server-side statements are an optional feature the direct client does not carry.

PMYSQL_STMT TMySQLAPIDirect::mysql_stmt_init(PMYSQL_CON mysql) {
    // The handle is still checked, so a null connection gives the assertion rather than the
    // not-supported error.
    Session(mysql);
    NoStatements();
}
int TMySQLAPIDirect::mysql_stmt_prepare(PMYSQL_STMT, const char*, std::size_t) {
    NoStatements();
}
int TMySQLAPIDirect::mysql_stmt_execute(PMYSQL_STMT) {
    // None of the statement calls returns. Some throw EAbstractError, some throw the ENotSupported
    // from NoStatements, and some raise an assertion.
    throw EAbstractError();
}
std::uint32_t TMySQLAPIDirect::mysql_stmt_param_count(PMYSQL_STMT) {
    NoStatements();
}
bool TMySQLAPIDirect::mysql_stmt_bind_param(PMYSQL_STMT, PMYSQL_BIND) {
    throw EAbstractError();
}
bool TMySQLAPIDirect::mysql_stmt_bind_result(PMYSQL_STMT, PMYSQL_BIND) {
    throw EAbstractError();
}
std::uint32_t TMySQLAPIDirect::mysql_stmt_field_count(PMYSQL_STMT) {
    NoStatements();
}
bool TMySQLAPIDirect::mysql_stmt_close(PMYSQL_STMT) {
    NoStatements();
}
bool TMySQLAPIDirect::mysql_stmt_free_result(PMYSQL_STMT) {
    NoStatements();
}
std::uint32_t TMySQLAPIDirect::mysql_stmt_errno(PMYSQL_STMT) {
    NoStatements();
}
std::u16string TMySQLAPIDirect::mysql_stmt_error(PMYSQL_STMT) {
    NoStatements();
}
bool TMySQLAPIDirect::mysql_stmt_isservererror(PMYSQL_STMT) {
    NoStatements();
}
int TMySQLAPIDirect::mysql_stmt_fetch(PMYSQL_STMT) {
    Assert(u"mysql_stmt_fetch in direct mode");
}
int TMySQLAPIDirect::mysql_stmt_fetch_column(PMYSQL_STMT, PMYSQL_BIND, std::uint32_t,
                                             std::uint32_t) {
    throw EAbstractError();
}
bool TMySQLAPIDirect::mysql_stmt_send_long_data(PMYSQL_STMT, std::uint32_t, const char*,
                                                std::size_t) {
    NoStatements();
}
PMYSQL_RES TMySQLAPIDirect::mysql_stmt_result_metadata(PMYSQL_STMT) {
    NoStatements();
}
PMYSQL_RES TMySQLAPIDirect::mysql_stmt_param_metadata(PMYSQL_STMT) {
    Assert(u"mysql_stmt_param_metadata in direct mode");
}
std::int64_t TMySQLAPIDirect::mysql_stmt_affected_rows(PMYSQL_STMT) {
    NoStatements();
}
int TMySQLAPIDirect::_mysql_stmt_fetch(PMYSQL_STMT, PMYSQL_ROW&) {
    NoStatements();
}
int TMySQLAPIDirect::_mysql_stmt_execute(PMYSQL_STMT, std::uint32_t) {
    NoStatements();
}
bool TMySQLAPIDirect::_mysql_stmt_bind_param(PMYSQL_STMT, PMYSQL_BIND) {
    throw EAbstractError();
}
bool TMySQLAPIDirect::_mysql_stmt_bind_result(PMYSQL_STMT, PMYSQL_BIND) {
    NoStatements();
}
int TMySQLAPIDirect::_mysql_stmt_fetch_column(PMYSQL_STMT, std::uint32_t, PMYSQL_BIND) {
    Assert(u"_mysql_stmt_fetch_column in direct mode");
}
void TMySQLAPIDirect::_mysql_stmt_fetch_lengths(PMYSQL_STMT, std::span<std::uint32_t>) {
    NoStatements();
}
const char* TMySQLAPIDirect::_mysql_stmt_fetch_value_ptr(PMYSQL_STMT, PMYSQL_ROW, std::uint32_t) {
    NoStatements();
}

} // namespace rivalon
