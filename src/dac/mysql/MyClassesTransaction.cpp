// The provider's transaction: start, commit, rollback and savepoints as statements.
#include "dac/mysql/MyClasses.h"

namespace rivalon {

// =============================================================================================
// TMySQLTransaction

TMySQLConnection& TMySQLTransaction::TheConnection() const {
    // Each statement of the transaction goes through this single connection. No connection, more
    // than one, one that is not a TMySQLConnection, or one that is not connected each raise an
    // exception instead of one being picked.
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
    // A read-only request is refused before any state check, so nothing is sent for it.
    if (FReadOnly)
        throw Exception(
            std::string_view("Readonly transactions are not supported by the database"));
    CheckInactive();
    TMySQLConnection& connection = TheConnection();
    static const char16_t* const texts[] = {u"SET TRANSACTION ISOLATION LEVEL READ COMMITTED",
                                            u"SET TRANSACTION ISOLATION LEVEL READ UNCOMMITTED",
                                            u"SET TRANSACTION ISOLATION LEVEL REPEATABLE READ",
                                            u"SET TRANSACTION ISOLATION LEVEL SERIALIZABLE"};
    // The level's own value indexes texts, so the four texts must keep the order of the levels
    // from ilReadCommitted to ilIsolated. Any value outside that range is refused before the table
    // is read.
    if (FIsolationLevel < ilReadCommitted || FIsolationLevel > ilIsolated)
        throw Exception(std::string_view("Unsupported transaction isolation level"));
    const std::u16string text = texts[FIsolationLevel];
    // A 4.1 server takes both statements in one call. Older servers get two calls, with the
    // isolation statement first so that it applies to the transaction BEGIN opens.
    if (connection.IsServer41()) {
        connection.ExecuteSQL(text + u"; BEGIN");
    } else {
        connection.ExecuteSQL(text);
        connection.ExecuteSQL(u"BEGIN");
    }
    // Set only after the statements succeed, so a start that throws leaves the transaction
    // inactive.
    FActive = true;
    FNativeTransaction = true;
}

void TMySQLTransaction::Commit() {
    CheckActive();
    // If COMMIT throws, FActive stays true.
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
    // Savepoints need an active transaction but not FNativeTransaction, and the name is appended
    // as given.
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

} // namespace rivalon
