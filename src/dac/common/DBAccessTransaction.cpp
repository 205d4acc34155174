// The components' transaction over the provider's, shared by the connections it serves.
#include "dac/common/DBAccess.h"

#include <algorithm>

namespace rivalon {

// =============================================================================================
// TDATransaction

TDATransaction::TDATransaction() = default;

TDATransaction::~TDATransaction() {
    for (TCustomDAConnection* c : std::vector<TCustomDAConnection*>(FConnections)) {
        TDAConnectionGate(*c).DoRemoveTransaction(this);
        if (c->DefaultTransaction() == this) c->SetDefaultTransaction(nullptr);
    }
}

TCustomDAConnection* TDATransaction::UsedConnection() const {
    if (FDefaultConnection) return FDefaultConnection;
    return FConnections.empty() ? nullptr : FConnections.front();
}

void TDATransaction::SetDefaultConnection(TCustomDAConnection* connection) {
    if (connection == FDefaultConnection) return;
    if (Active())
        throw Exception(std::string_view("Can't perform operation on active transaction"));
    if (FDefaultConnection) RemoveConnection(FDefaultConnection);
    FDefaultConnection = connection;
    if (connection) AddConnection(connection);
}

void TDATransaction::AddConnection(TCustomDAConnection* connection) {
    if (!connection ||
        std::find(FConnections.begin(), FConnections.end(), connection) != FConnections.end())
        return;
    FConnections.push_back(connection);
    TDAConnectionGate(*connection).DoAddTransaction(this);
}

void TDATransaction::RemoveConnection(TCustomDAConnection* connection) {
    auto it = std::find(FConnections.begin(), FConnections.end(), connection);
    if (it == FConnections.end()) return;
    FConnections.erase(it);
    TDAConnectionGate(*connection).DoRemoveTransaction(this);
    if (FDefaultConnection == connection) FDefaultConnection = nullptr;
    if (FITransaction && connection->IConnection())
        FITransaction->RemoveConnection(connection->IConnection());
}

void TDATransaction::SetIsolationLevel(TCRIsolationLevel level) {
    FIsolationLevel = level;
    if (FITransaction) FITransaction->SetProp(prIsolationLevel, int32_t{level});
}

void TDATransaction::SetReadOnly(bool readOnly) {
    FReadOnly = readOnly;
    if (FITransaction) FITransaction->SetProp(prTransactionReadOnly, readOnly);
}

bool TDATransaction::Active() const {
    return FITransaction && FITransaction->GetInTransaction() && !EndedByServer();
}

bool TDATransaction::EndedByServer() const {
    if (!FITransaction || !FITransaction->GetInTransaction()) return false;
    for (const TCustomDAConnection* c : FConnections) {
        const TCRConnection* ic = c->IConnection();
        if (!ic) continue;
        const std::optional<bool> held = ic->ServerInTransaction();
        if (held && !*held) return true;
    }
    return false;
}

void TDATransaction::FollowServer() {
    // An implicit commit (DDL) or a rollback after a deadlock leaves the session in autocommit
    // mode: the transaction is over here too, so a new one can start and the session's
    // autocommit flag is restored.
    if (EndedByServer()) ResetTransaction();
}

void TDATransaction::CheckActive() const {
    if (!Active())
        throw Exception(std::string_view("Can't perform operation on inactive transaction"));
}

void TDATransaction::CheckInactive() const {
    if (Active())
        throw Exception(std::string_view("Can't perform operation on active transaction"));
}

TCRClass<TCRTransaction> TDATransaction::GetITransactionClass() const {
    TCustomDAConnection* c = UsedConnection();
    return c ? c->GetITransactionClass() : TCRClass<TCRTransaction>{};
}

void TDATransaction::SetITransaction(TCRTransaction* value) {
    if (value == FITransaction) return;
    FITransaction = value;
    if (!value) return;
    value->SetProp(prIsolationLevel, int32_t{FIsolationLevel});
    value->SetProp(prTransactionReadOnly, FReadOnly);
    value->FOnError = [this](Exception& e, bool& fail) {
        if (FInProcessError || !OnError) return;
        auto* da = dynamic_cast<EDAError*>(&e);
        if (!da) return;
        FInProcessError = true;
        struct Reset {
            bool& f;
            ~Reset() { f = false; }
        } reset{FInProcessError};
        OnError(*this, *da, fail);
    };
}

void TDATransaction::CheckITransaction() {
    const auto cls = GetITransactionClass();
    if (FITransaction && cls.IsClassOf(*FITransaction)) return;
    if (FShareTransaction) {
        TCustomDAConnection* c = UsedConnection();
        SetITransaction(c && c->IConnection() ? c->IConnection()->GetInternalTransaction()
                                              : nullptr);
    } else if (cls) {
        FOwnITransaction = cls.Create();
        SetITransaction(FOwnITransaction.get());
    }
}

void TDATransaction::ClearRefs() {
    FITransaction = nullptr;
    FOwnITransaction.reset();
    FPrepared = false;
    FTrStartCount = 0;
    FExplicitlyStarted = false;
    FUnCommitedStatementCount = 0;
}

void TDATransaction::PrepareTransaction(bool checkOnly) {
    for (TCustomDAConnection* c : FConnections) {
        if (!c->Connected()) {
            if (c->Options().DisconnectedMode && !checkOnly)
                c->Connect();
            else
                throw Exception(
                    std::string_view("One of the connections in the transaction is not active"));
        }
    }
    if (checkOnly) return;
    CheckITransaction();
    if (!FITransaction)
        throw Exception(
            std::string_view("One of the connections in the transaction is not active"));
    for (TCustomDAConnection* c : FConnections) {
        c->InternalConnect();
        FITransaction->AddConnection(c->IConnection());
    }
    FPrepared = true;
}

void TDATransaction::UnPrepareTransaction() {
    if (!FPrepared) return;
    FPrepared = false;
    FTrStartCount = 0;
    FExplicitlyStarted = false;
    FUnCommitedStatementCount = 0;
    for (TCustomDAConnection* c : std::vector<TCustomDAConnection*>(FConnections)) {
        if (!c->IsMultipleTransactionsSupported()) TDAConnectionGate(*c).RestoreAutoCommit();
        c->InternalDisconnect();
    }
}

void TDATransaction::StartTransaction() {
    FollowServer();
    CheckInactive();
    for (TCustomDAConnection* c : FConnections) {
        if (c->IsMultipleTransactionsSupported()) continue;
        for (int i = 0; i < c->TransactionCount(); ++i)
            if (c->Transactions(i)->Active())
                throw Exception(
                    std::string_view("Multiple transactions are not supported by the database"));
    }
    PrepareTransaction(false);
    const bool single = FConnections.size() == 1;
    if (single) TDAConnectionGate(*FConnections.front()).PushOperation(clTransStart);
    try {
        FITransaction->StartTransaction();
    } catch (...) {
        if (single) TDAConnectionGate(*FConnections.front()).PopOperation();
        // A start that did not reach the server leaves nothing prepared behind: the counts of
        // the session's users and the autocommit flag are as before the call.
        if (!Active()) UnPrepareTransaction();
        throw;
    }
    if (single) TDAConnectionGate(*FConnections.front()).PopOperation();
    if (!Active()) {
        for (TCustomDAConnection* c : FConnections)
            c->InternalDisconnect();
    }
    for (TCustomDAConnection* c : FConnections)
        if (!c->IsMultipleTransactionsSupported()) TDAConnectionGate(*c).SuppressAutoCommit();
    FTrStartCount = 1;
    FExplicitlyStarted = true;
    if (OnStart) OnStart(*this);
}

void TDATransaction::Commit() {
    FollowServer();
    if (!FPrepared) PrepareTransaction(false);
    auto finish = [this] {
        if (!FITransaction || !FITransaction->GetInTransaction()) UnPrepareTransaction();
    };
    try {
        FITransaction->Commit();
    } catch (...) {
        finish();
        throw;
    }
    finish();
    if (OnCommit) OnCommit(*this);
}

void TDATransaction::Rollback() {
    FollowServer();
    if (!FPrepared) PrepareTransaction(false);
    auto finish = [this] {
        if (!FITransaction || !FITransaction->GetInTransaction()) UnPrepareTransaction();
    };
    try {
        FITransaction->Rollback();
    } catch (...) {
        finish();
        throw;
    }
    finish();
    if (OnRollback) OnRollback(*this);
}

void TDATransaction::CloseTransaction(bool) {
    FollowServer();
    if (Active()) {
        if (FDefaultCloseAction == taCommit)
            Commit();
        else
            Rollback();
    } else {
        UnPrepareTransaction();
    }
}

void TDATransaction::ResetTransaction() {
    if (FITransaction) FITransaction->Reset();
    UnPrepareTransaction();
}

} // namespace rivalon
