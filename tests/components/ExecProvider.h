/*
 * Stands in for a MySQL-like server inside tests by routing all SQL through one shared
 * ScriptServer reached via gServer, which a test must set before any connect or execute.
 * ScriptConnection counts connects and can be made to fail. ScriptCommand writes parameter
 * literals into the text, passes it to Send and keeps an answer that has columns as its Result.
 * ScriptRecordSet copies that Result's rows into fetch blocks, and ScriptTransaction sends its
 * BEGIN, COMMIT and ROLLBACK texts the same way. Every failure goes through RaiseThrough so the
 * connection's error hook sees it first, and ExecProvider names these classes and their options.
 */
#pragma once
// An in-test provider that runs statements against a scripted server: the command writes the
// parameter values into the text (quoted texts, plain integers, NULL), logs what it would send
// and answers from the script; the record set fills the store from the answer's rows. Errors go
// through the connection's error hook the way a provider's do. Registered as "SQLite" so that it
// never meets the real MySQL provider in the registry.
#include "components/UniProvider.h"
#include "dac/common/DBAccess.h"
#include "dac/common/TestRecordSet.h"
#include "dac/mysql/MyParser.h"
#include "platform/CodePage.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace rivalon::test {

// The provider's error: fatal for the lost-session codes.
class ETestError : public EDAError {
public:
    using EDAError::EDAError;
    // Send raises 2013 whenever the server is not Alive, so dead-session failures count as fatal,
    // while the 2003 raised by a failed connect does not.
    bool IsFatalError() const override { return FErrorCode == 2006 || FErrorCode == 2013; }
    bool IsKeyViolation() const override { return FErrorCode == 1062; }
};

// The columns decide the kind of reply: with any column, the command keeps the whole answer as a
// cursor and the record set reads Rows; with none, only Affected is used, as the processed row
// count.
struct Answer {
    std::vector<Column> Columns; // a result set when not empty
    std::vector<Row> Rows;
    int Affected = 0;
    int ErrorCode = 0; // raise ETestError with Error when not 0
    std::u16string Error;
};

// Every script object shares this state through gServer. Tests set Script, Alive and FailConnects
// to steer what happens next and read the counters and Log afterwards.
struct ScriptServer {
    std::vector<std::u16string> Log; // every text "sent", values written in
    std::function<Answer(const std::u16string&)> Script;
    bool InTransaction = false;
    bool Alive = true; // false: every statement fails with 2013 until the next connect
    int Connects = 0;
    int Disconnects = 0;
    int FailConnects = 0; // connects that fail with 2003 before one succeeds
    // Each SetProp call on a ScriptConnection appends here in call order, duplicates kept,
    // including properties it hands on to the base class.
    std::vector<std::pair<int, TVariant>> ConnectionProps;

    // Only whole-text matches count: a text sent three times gives 3, and a text that merely
    // contains it adds nothing.
    int Count(const std::u16string& text) const {
        int n = 0;
        for (const auto& l : Log)
            n += l == text;
        return n;
    }
};

// Send, the transaction and the connection dereference this without a check, so it must point at a
// live ScriptServer while they run.
inline ScriptServer* gServer = nullptr;

class ScriptConnection;

// The connection's error hook gets the first look: fail starts true, and if the hook clears it the
// error becomes a silent EAbort. With no connection, no hook, or fail left true, the ETestError
// itself is thrown.
inline void RaiseThrough(TCRConnection* connection, int code, const std::u16string& message) {
    ETestError e(code, message);
    bool fail = true;
    if (connection && connection->FOnError) connection->DoError(e, fail);
    if (!fail) throw EAbort();
    throw e;
}

// A null flag, an empty variant or a null variant gives NULL. A wide string is quoted with each
// quote and backslash preceded by a backslash, so it's becomes 'it\'s'. A narrow string is
// converted to UTF-16 and quoted, and anything else goes through VarToStr, so 5 becomes 5.
inline std::u16string Literal(const TParamDesc& p) {
    const TVariant& v = p.GetValue();
    if (p.GetNull() || VarIsEmpty(v) || VarIsNull(v)) return u"NULL";
    if (auto s = std::get_if<std::u16string>(&v)) {
        std::u16string out = u"'";
        for (char16_t c : *s) {
            if (c == u'\'' || c == u'\\') out += u'\\';
            out += c;
        }
        return out + u"'";
    }
    if (auto a = std::get_if<std::string>(&v)) return u"'" + AnsiToUtf16(*a) + u"'";
    return VarToStr(v);
}

// Runs a text on the script server; the answer of a result set is kept for the record set.
inline Answer Send(TCRConnection* connection, const std::u16string& text) {
    ScriptServer& s = *gServer;
    // The text is logged before the Alive check, so statements that fail on a dead session still
    // appear in Log and in Count.
    s.Log.push_back(text);
    if (!s.Alive) RaiseThrough(connection, 2013, u"Lost connection to MySQL server during query");
    // With no Script set, every statement succeeds as a plain statement with no columns and 0
    // affected.
    Answer a = s.Script ? s.Script(text) : Answer{};
    if (a.ErrorCode) RaiseThrough(connection, a.ErrorCode, a.Error);
    return a;
}

class ScriptCommand : public TCRCommand {
public:
    std::optional<Answer> Result;
    int RowsProcessed = -1;
    TCursorState State = csInactive;

    bool GetPrepared() const override { return false; }
    TParserClass GetParserClass() const override { return &CreateParser<TMyParser>; }
    TCursorState GetCursorState() const override { return State; }
    void SetCursorState(TCursorState value) override { State = value; }
    void Execute() override {
        // Each parameter, in ParamsInfo order, replaces exactly one character at its one-based
        // StartPosition, so positions must ascend. For SELECT ? + ? with positions 8 and 12 and
        // values 1 and 'a', the loop copies SELECT , writes 1, copies  + , writes 'a', and sends
        // SELECT 1 + 'a'. A parameter found neither by reference nor by name becomes NULL.
        std::u16string text;
        std::size_t from = 0;
        for (const auto& info : ParamsInfo()) {
            const std::size_t at = std::size_t(info.StartPosition - 1);
            text.append(FSQL, from, at - from);
            TParamDesc* p = info.ParamRef;
            if (!p) p = Params().FindParam(info.ParamName);
            text += p ? Literal(*p) : u"NULL";
            from = at + 1;
        }
        text.append(FSQL, from, std::u16string::npos);
        bool ok = false;
        try {
            Answer a = Send(FConnection, text);
            Result.reset();
            // An answer with columns makes the command a cursor ready to fetch, with 0 rows
            // processed so far. Otherwise the command is a plain statement whose processed count
            // is the answer's Affected.
            if (!a.Columns.empty()) {
                Result = std::move(a);
                SetCommandType(ctCursor);
                State = csExecuted;
                RowsProcessed = 0;
            } else {
                SetCommandType(ctStatement);
                State = csInactive;
                RowsProcessed = a.Affected;
            }
            ok = true;
        } catch (...) {
            // On any failure the after-execute hook is told false and the exception goes on
            // unchanged. The ok flag makes the success call run once, and only after the answer is
            // stored.
            if (FAfterExecute) FAfterExecute(false);
            throw;
        }
        if (ok && FAfterExecute) FAfterExecute(true);
    }
    void Close() override {
        Result.reset();
        State = csInactive;
    }
    // Reports the count set by the last Execute: -1 before any execute, 0 for a cursor, and
    // Affected for a statement.
    bool GetProp(int prop, TVariant& value) const override {
        if (prop == prRowsProcessed) {
            value = int32_t{RowsProcessed};
            return true;
        }
        return TCRCommand::GetProp(prop, value);
    }
    // CommandTimeout is accepted here but has no effect.
    bool SetProp(int prop, const TVariant& value) override {
        if (prop == prCommandTimeout) return true;
        return TCRCommand::SetProp(prop, value);
    }
};

class ScriptRecordSet : public TCRRecordSet {
public:
    // This relies on the command being a ScriptCommand, as CreateCommand below makes it.
    ScriptCommand& Cmd() { return static_cast<ScriptCommand&>(*GetCommand()); }
    bool SetProp(int prop, const TVariant& value) override {
        if (prop == prCommandTimeout) return true;
        return TCRRecordSet::SetProp(prop, value);
    }

protected:
    std::unique_ptr<TCRCommand> CreateCommand() override {
        return std::make_unique<ScriptCommand>();
    }

    // Rewinds to the first row before each fetch run, so reopening the same answer reads its rows
    // again from the start.
    void ExecFetch(bool disableInitFields) override {
        FNext = 0;
        TCRRecordSet::ExecFetch(disableInitFields);
    }
    // Each answer column becomes one field, with a one-based field number and a zero-based actual
    // number. Opening a statement that returned no columns raises the no-rows error instead.
    void CreateFieldDescs() override {
        if (!Cmd().Result) throw EDatabaseError(u"SQL statement doesn't return rows");
        const auto& cols = Cmd().Result->Columns;
        for (size_t i = 0; i < cols.size(); ++i) {
            auto fd = CreateFieldDesc();
            fd->FName = cols[i].Name;
            fd->FActualName = cols[i].Name;
            fd->FFieldNo = uint16_t(i + 1);
            fd->FActualFieldNo = int32_t(i);
            fd->SetDataType(cols[i].DataType);
            fd->SetLength(cols[i].Length);
            AddField(std::move(fd));
        }
    }
    bool FetchingAccessible(bool) override { return Cmd().Result && Cmd().State != csFetched; }
    // Fills up to FFetchRows records, starting at FNext. With 5 rows and FFetchRows 2 the calls
    // return 2, 2 and 1, and the third marks the command fetched; with no rows the first call
    // returns 0 and marks it at once. A row shorter than the columns leaves its remaining fields
    // null.
    int FetchBlock(TBlockHeader* block, bool) override {
        const Answer& a = *Cmd().Result;
        int n = 0;
        while (n < FFetchRows && FNext < a.Rows.size()) {
            const TRecord rec = BlockRecord(block, n);
            const Row& row = a.Rows[FNext];
            for (size_t c = 0; c < a.Columns.size(); ++c) {
                const TFieldDesc& fd = Field(int(c));
                const Value& v = c < row.size() ? row[c] : Value{};
                if (std::holds_alternative<std::monostate>(v))
                    SetNull(fd, rec, true);
                else if (auto* i = std::get_if<int64_t>(&v))
                    PutInteger(fd, rec, *i);
                else if (auto* s = std::get_if<std::string>(&v))
                    PutString(fd, rec, *s);
                else if (auto* w = std::get_if<std::u16string>(&v))
                    PutWideString(fd, rec, *w);
                else
                    PutFloat(fd, rec, std::get<double>(v));
            }
            ++n;
            ++FNext;
        }
        if (FNext >= a.Rows.size()) Cmd().State = csFetched;
        return n;
    }
    // Cmd is non-const, hence the cast. The answer counts as finished once a block has marked the
    // command csFetched.
    bool IsFetchFinished() const override {
        return const_cast<ScriptRecordSet*>(this)->Cmd().State == csFetched;
    }
    // Closing drops the command's answer and sets it inactive, so FetchingAccessible stays false
    // until the next execute.
    void InternalClose() override { Cmd().Close(); }

private:
    size_t FNext = 0;
};

class ScriptTransaction : public TCRTransaction {
public:
    // Read-only transactions are refused before anything is sent. InTransaction and FActive change
    // only after Run returns, so a failing BEGIN, COMMIT or ROLLBACK leaves both as they were.
    void StartTransaction() override {
        if (FReadOnly)
            throw Exception(
                std::string_view("Readonly transactions are not supported by the database"));
        CheckInactive();
        Run(u"SET TRANSACTION ISOLATION LEVEL READ COMMITTED; BEGIN");
        gServer->InTransaction = true;
        FActive = true;
    }
    void Commit() override {
        CheckActive();
        Run(u"COMMIT");
        gServer->InTransaction = false;
        FActive = false;
    }
    void Rollback() override {
        CheckActive();
        Run(u"ROLLBACK");
        gServer->InTransaction = false;
        FActive = false;
    }

private:
    // Run needs exactly one connection, and that one connected. The text then goes through Send
    // like any statement, so errors pass that connection's error hook.
    void Run(const std::u16string& text) {
        if (FConnections.size() != 1)
            throw Exception(std::string_view("There are no connections in the transaction"));
        if (!FConnections[0]->GetConnected())
            throw Exception(
                std::string_view("One of the connections in the transaction is not active"));
        Send(FConnections[0], text);
    }
};

class ScriptConnection : public TCRConnection {
public:
    std::u16string Database;
    int32_t Port = 0;
    // Starts at 15, the same default the ConnectionTimeout option declares in ExecProvider.
    int32_t Timeout = 15;

    TCRClass<TCRCommand> GetCommandClass() const override {
        return ClassOf<ScriptCommand, TCRCommand>();
    }
    TCRClass<TCRRecordSet> GetRecordSetClass() const override {
        return ClassOf<ScriptRecordSet, TCRRecordSet>();
    }
    TCRClass<TCRTransaction> GetTransactionClass() const override {
        return ClassOf<ScriptTransaction, TCRTransaction>();
    }
    // A Connect while already connected does nothing. Each pending FailConnects is spent by one
    // attempt that raises 2003 without counting a connect, so with FailConnects 2 the third
    // attempt succeeds. A success counts a connect, revives the server and clears the transaction
    // flag before the base class runs.
    void Connect(const std::u16string& cs) override {
        if (FConnected) return;
        ScriptServer& s = *gServer;
        if (s.FailConnects > 0) {
            --s.FailConnects;
            RaiseThrough(this, 2003, u"Can't connect to MySQL server on '" + FServer + u"' (111)");
        }
        ++s.Connects;
        s.Alive = true;
        s.InTransaction = false;
        FConnected = true;
        TCRConnection::Connect(cs);
    }
    // Only a connected session counts a disconnect, so repeated calls are harmless.
    void Disconnect() override {
        if (!FConnected) return;
        FConnected = false;
        ++gServer->Disconnects;
        gServer->InTransaction = false; // the server rolls back what the session left open
    }
    void Ping() override {}
    std::u16string GetServerVersion() const override { return u"10.11.0"; }
    std::u16string GetServerVersionFull() const override { return u"10.11.0-test"; }
    std::u16string GetClientVersion() const override { return u"test"; }
    // Each call is logged first. Database, Port and ConnectionTimeout are kept in this object,
    // UseUnicode is accepted without effect, and everything else goes to the base class.
    bool SetProp(int prop, const TVariant& v) override {
        gServer->ConnectionProps.emplace_back(prop, v);
        switch (prop) {
        case prDatabase:
            Database = VarToStr(v);
            return true;
        case prPort:
            Port = VarToInt(v);
            return true;
        case prConnectionTimeout:
            Timeout = VarToInt(v);
            return true;
        case prUseUnicode:
            return true;
        default:
            return TCRConnection::SetProp(prop, v);
        }
    }
    // LastInsertId always reads 42. Port is not answered here and falls through to the base class.
    bool GetProp(int prop, TVariant& v) const override {
        switch (prop) {
        case prDatabase:
            v = Database;
            return true;
        case prConnectionTimeout:
            v = Timeout;
            return true;
        case prLastInsertId:
            v = int64_t{42};
            return true;
        default:
            return TCRConnection::GetProp(prop, v);
        }
    }
};

class ExecFormatter : public TUniSqlFormatter {
public:
    char16_t LeftQuote() const override { return u'`'; }
    char16_t RightQuote() const override { return u'`'; }
};

class ExecProvider : public TUniProvider {
public:
    std::u16string GetProviderName() const override { return u"SQLite"; }
    bool IsDatabaseSupported() const override { return true; }
    bool IsPortSupported() const override { return true; }
    TCRClass<TCRConnection> GetConnectionClass() const override {
        return ClassOf<ScriptConnection, TCRConnection>();
    }
    TParserClass GetParserClass() const override { return &CreateParser<TMyUniParser>; }
    TCRClass<TUniSqlFormatter> GetSqlFormatterClass() const override {
        return ClassOf<ExecFormatter, TUniSqlFormatter>();
    }
    const TFieldTypeMap& GetFieldTypeMapClass() const override { return TFieldTypeMap::Default(); }

protected:
    // Each option table is built once, on first request, and its type list ties the options to the
    // script classes.
    void CreateConnectionOptions() override {
        if (FConnectionOptions) return;
        FConnectionOptions = NewOptionsList();
        const std::vector<std::type_index> cls{typeid(ScriptConnection)};
        FConnectionOptions->Add(
            std::make_unique<TIntegerOption>(u"ConnectionTimeout", prConnectionTimeout, cls, 15));
        FConnectionOptions->Add(
            std::make_unique<TBooleanOption>(u"UseUnicode", prUseUnicode, cls, false));
    }
    // The command's CommandTimeout defaults to 0, and the command accepts it without effect.
    void CreateSQLOptions() override {
        if (FSQLOptions) return;
        FSQLOptions = NewOptionsList();
        FSQLOptions->Add(std::make_unique<TIntegerOption>(
            u"CommandTimeout", prCommandTimeout,
            std::vector<std::type_index>{typeid(ScriptCommand)}, 0));
    }
    // The record set takes FetchAll, default true, and its own CommandTimeout, default 0, which it
    // also accepts without effect.
    void CreateDataSetOptions() override {
        if (FDataSetOptions) return;
        FDataSetOptions = NewOptionsList();
        const std::vector<std::type_index> cls{typeid(ScriptRecordSet)};
        FDataSetOptions->Add(std::make_unique<TBooleanOption>(u"FetchAll", prFetchAll, cls, true));
        FDataSetOptions->Add(
            std::make_unique<TIntegerOption>(u"CommandTimeout", prCommandTimeout, cls, 0));
    }
};

} // namespace rivalon::test
