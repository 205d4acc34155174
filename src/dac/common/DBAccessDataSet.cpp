// The components' data set over the provider's record set, and the data source that tells its
// views of changes.
#include "dac/common/DBAccess.h"
#include "dac/common/DBAccessInternal.h"

#include <algorithm>

namespace rivalon {

using detail::EraseValue;
using detail::GetBoolProp;
using detail::GetIntProp;

// =============================================================================================
// TCustomDADataSet

TCustomDADataSet::TCustomDADataSet() : TCustomDADataSet(std::make_unique<TCustomDASQL>()) {}

// The command is owned by the data set and gets a pointer back to it.
TCustomDADataSet::TCustomDADataSet(std::unique_ptr<TCustomDASQL> command)
    : FCommand(std::move(command)) {
    FCommand->FDataSet = this;
}

// Errors from Close are swallowed. Each data source is told and drops its pointer. The data set
// then leaves its connection's client and data set lists.
TCustomDADataSet::~TCustomDADataSet() {
    try {
        Close();
    } catch (...) {
        // a destroyed data set reports nothing
    }
    for (TDataSource* s : std::vector<TDataSource*>(FDataSources))
        s->DataSetDestroyed();
    FDataSources.clear();
    if (FConnection) {
        FConnection->UnRegisterClient(this);
        EraseValue(FConnection->FDataSets, this);
    }
    FCommand->FSQL.OnChange = nullptr;
    // Fields refer to the store's columns; the store goes first only after them.
    SetData(nullptr);
    FIRecordSet.reset();
}

// The data set is closed and unprepared under the old connection. The new connection is not joined
// here: BeginConnection registers with it on the next use.
void TCustomDADataSet::SetConnection(TCustomDAConnection* connection) {
    if (connection == FConnection) return;
    Close();
    if (Prepared()) UnPrepare();
    if (FConnection) {
        FConnection->UnRegisterClient(this);
        EraseValue(FConnection->FDataSets, this);
        if (FIRecordSet) FIRecordSet->SetConnection(nullptr);
    }
    FConnection = connection;
    FCommand->FConnection = connection;
    // The text is handed over again with the next use, in the new connection's dialect.
    FCommand->FSQLModified = true;
}

void TCustomDADataSet::SetFetchRows(int32_t rows) {
    // For example, rows = 0 throws "Invalid FetchRows value: 0". Any value from 1 up is stored and
    // passed to an existing record set.
    if (rows < 1) throw Exception("Invalid FetchRows value: " + std::to_string(rows));
    FFetchRows = rows;
    if (FIRecordSet) FIRecordSet->SetProp(prFetchRows, rows);
}

void TCustomDADataSet::SetUniDirectional(bool value) {
    if (Active()) Error(u"Cannot perform this operation on an open dataset");
    FUniDirectional = value;
    if (FIRecordSet) FIRecordSet->SetProp(prUniDirectional, value);
}

const TFieldTypeMap& TCustomDADataSet::GetFieldTypeMap() const {
    return FCommand->GetFieldTypeMap();
}

bool TCustomDADataSet::Prepared() const {
    return FIRecordSet && FIRecordSet->GetPrepared();
}

void TCustomDADataSet::RunHandleInternalError(const std::function<void()>& body) {
    if (FConnection)
        FConnection->HandleInternalError(body);
    else
        body();
}

// A data set must have a connection. The current record set is kept when it is of the provider's
// record set class; otherwise a new one is made.
void TCustomDADataSet::CheckIRecordSet() {
    if (!FConnection) DatabaseError(u"Connection is not defined");
    const auto cls = FConnection->GetIRecordSetClass();
    if (FIRecordSet && cls.IsClassOf(*FIRecordSet)) return;
    if (!cls) throw Exception(std::string_view("Provider is not defined"));
    SetIRecordSet(cls.Create());
}

// The old store is detached from the data and the command before the new record set is wired in.
// The record set's command is then handed to FCommand, and the SQL is marked changed so its text
// is sent again. Finally the component's settings are pushed to the record set.
void TCustomDADataSet::SetIRecordSet(std::unique_ptr<TCRRecordSet> recordSet) {
    SetData(nullptr);
    FICommand = nullptr;
    FCommand->SetICommand(nullptr);
    FIRecordSet = std::move(recordSet);
    if (!FIRecordSet) return;
    TCRRecordSet& rs = *FIRecordSet;
    FICommand = rs.GetCommand();
    FICommand->SetComponent(this);
    FCommand->SetICommand(FICommand);
    FCommand->FSQLModified = true;
    SetData(&rs);
    rs.FAfterExecFetch = [this](bool result) { DoAfterExecFetch(result); };
    // Attached only when the provider object exists. BeginConnection attaches it again on each
    // use.
    if (FConnection && FConnection->IConnection()) rs.SetConnection(FConnection->IConnection());

    rs.SetProp(prUniDirectional, FUniDirectional);
    rs.SetProp(prFetchRows, FFetchRows);
    rs.SetProp(prFetchAll, FFetchAll);
    rs.SetProp(prReadOnly, FReadOnly);
    rs.SetProp(prRoAfterUpdate, false);
    rs.SetProp(prKeyFields, std::u16string());
    rs.SetProp(prUpdatingTable, std::u16string());
    ApplyDataOptions();
    rs.SetProp(prDefaultValues, FOptions.DefaultValues);
    rs.SetProp(prFieldOrigins, int32_t{FOptions.FieldOrigins});
    rs.SetProp(prFullRefresh, FOptions.FullRefresh);
    rs.SetProp(prSetFieldsReadOnly, FOptions.SetFieldsReadOnly);
    rs.SetProp(prExtendedFieldsInfo, FOptions.ExtendedFieldsInfo);
    rs.SetProp(prInsertAllSetFields, FOptions.InsertAllSetFields);

    FICommand->SetProp(prQuoteNames, FOptions.QuoteNames);
    FICommand->SetProp(prCompressBlobMode, int32_t{FOptions.CompressBlobMode});
    FICommand->SetProp(prAutoCommit, FAutoCommit);
}

// Does nothing unless both the record set and the command exist. It is called both when the record
// set is set up and on each open.
void TCustomDADataSet::ApplyDataOptions() {
    if (!FIRecordSet || !FICommand) return;
    TCRRecordSet& rs = *FIRecordSet;
    rs.SetProp(prLongStrings, FOptions.LongStrings);
    rs.SetProp(prFlatBuffers, FOptions.FlatBuffers);
    rs.FTrimFixedChar = FOptions.TrimFixedChar;
    rs.FTrimVarChar = FOptions.TrimVarChar;
    FICommand->SetProp(prEnableBCD, FOptions.EnableBCD);
    FICommand->SetProp(prEnableFmtBCD, FOptions.EnableFMTBCD);
}

// Refuses when the connection is being disconnected; the check is made under the lock that the
// disconnect pass also holds. With noConnectCheck, InternalConnect adds a use that EndConnection
// must release, and the use is released here if a later step throws. Without it, the connection is
// connected only if needed, with no use counted.
void TCustomDADataSet::BeginConnection(bool noConnectCheck) {
    if (!FConnection) DatabaseError(u"Connection is not defined");
    if (!FConnection->Connected() && !FConnection->Options().AllowImplicitConnect)
        throw Exception(std::string_view("Connection is not connected"));
    std::lock_guard lock(FConnection->RegisterClientLock());
    if (FConnection->InProcessDisconnecting())
        throw Exception(std::string_view("Connection is not connected"));
    if (noConnectCheck)
        FConnection->InternalConnect();
    else if (!FConnection->Connected())
        FConnection->Connect();
    try {
        CheckIRecordSet();
        // Registers once. The handler closes and unprepares the data set when the connection goes
        // down.
        if (!FConnection->IsClient(this)) {
            FConnection->RegisterClient(this,
                                        [this](bool connecting) { ConnectChange(connecting); });
            if (std::find(FConnection->FDataSets.begin(), FConnection->FDataSets.end(), this) ==
                FConnection->FDataSets.end())
                FConnection->FDataSets.push_back(this);
        }
        FIRecordSet->SetConnection(FConnection->IConnection());
    } catch (...) {
        if (noConnectCheck) FConnection->InternalDisconnect();
        throw;
    }
}

void TCustomDADataSet::EndConnection() {
    if (FConnection) FConnection->InternalDisconnect();
}

// A connect notice is ignored. A disconnect closes and unprepares the data set.
void TCustomDADataSet::ConnectChange(bool connecting) {
    if (connecting) return;
    Close();
    if (Prepared()) UnPrepare();
}

// The data set's own transaction wins. Otherwise the connection's is used, and the result is null
// without a connection.
TDATransaction* TCustomDADataSet::UsedTransaction() const {
    if (FTransaction) return FTransaction;
    return FConnection ? FConnection->UsedTransaction() : nullptr;
}

// The cached base SQL and field definitions are dropped. The command state is reset unless
// FLockAssembleSQL is set.
void TCustomDADataSet::SQLChanged() {
    FBaseSQL.clear();
    Close();
    UnPrepare();
    FieldDefs().Updated = false;
    if (FIRecordSet && !FCommand->FLockAssembleSQL) {
        FICommand->SetCursorState(csInactive);
        FICommand->SetCommandType(ctUnknown);
    }
}

// A record set that returns rows counts as a query. Otherwise the SQL is parsed if no type is
// known yet, and only qtSelect counts.
bool TCustomDADataSet::IsQuery() const {
    if (!FIRecordSet) return false;
    if (FIRecordSet->RowsReturn()) return true;
    TParsedSQLType type = FICommand->GetParsedSQLType();
    if (type == qtUnparsed || type == qtUnknown)
        type = FICommand->ParseSQLType(FICommand->GetSQL());
    return type == qtSelect;
}

// On success, the connection use from BeginConnection stays held until CloseCursor, and
// FCursorOpen records that it is held. On failure, the use and the pushed operation are both
// released. FRowsAffected is read only when prIsSelectParams is set, and is -1 otherwise.
void TCustomDADataSet::OpenCursor() {
    if (BeforeOpen) BeforeOpen(*this);
    RunHandleInternalError([&] {
        BeginConnection(true);
        FConnection->PushOperation(clOpen);
        FCursorOpen = true;
        try {
            BeforeOpenCursor();
            FRecordCount = 0;
            // BeforeExecute fires only when the statement is not known to return rows, or when it
            // is prepared.
            if (!FIRecordSet->RowsReturn() || Prepared()) {
                if (BeforeExecute) BeforeExecute(*this);
            }
            FCommand->CheckSQL(1);
            FCommand->WriteParams(true);
            // Options set after the record set was made still shape this open's columns.
            ApplyDataOptions();
            TMemDataSet::OpenCursor();
        } catch (...) {
            FCursorOpen = false;
            EndConnection();
            if (FConnection) FConnection->PopOperation();
            throw;
        }
        FRowsAffected = GetBoolProp(*FICommand, prIsSelectParams, false)
                            ? int32_t(GetIntProp(*FICommand, prRowsProcessed, -1))
                            : -1;
        FParamsProcessed = 0;
        AfterOpenCursor();
        FConnection->PopOperation();
    });
    if (AfterOpen) AfterOpen(*this);
}

void TCustomDADataSet::InternalOpen() {
    if (!Prepared() && FOptions.AutoPrepare) Prepare();
    BeginConnection(true);
    try {
        TMemDataSet::InternalOpen();
    } catch (...) {
        EndConnection();
        throw;
    }
    EndConnection();
}

// A fatal provider error is swallowed, so a data set still closes after its session has died.
void TCustomDADataSet::InternalClose() {
    try {
        TMemDataSet::InternalClose();
    } catch (const EDAError& e) {
        if (!e.IsFatalError()) throw;
    }
}

// FCursorOpen is cleared first. The guard releases, on every exit, the one connection use taken by
// OpenCursor, and only if OpenCursor took it.
void TCustomDADataSet::CloseCursor() {
    if (BeforeClose) BeforeClose(*this);
    const bool cursorOpen = FCursorOpen;
    FCursorOpen = false;
    struct End {
        TCustomDADataSet* ds;
        bool open;
        ~End() {
            if (open) ds->EndConnection();
        }
    } end{this, cursorOpen};
    RunHandleInternalError([&] {
        TMemDataSet::CloseCursor();
        if (!Prepared()) FieldDefs().Updated = false;
    });
    if (AfterClose) AfterClose(*this);
}

void TCustomDADataSet::DoAfterExecFetch(bool) {}

void TCustomDADataSet::DoAfterExecute(bool) {}

// With QueryRecCount set, a known total, and fetching not finished, the rows not yet fetched are
// added. For example, 50 held, FRecordCount 200 and 50 fetched give 50 + 200 - 50 = 200.
int TCustomDADataSet::RecordCount() const {
    const int held = TMemDataSet::RecordCount();
    if (!FIRecordSet || FIRecordSet->FetchEnded() || !FOptions.QueryRecCount || FRecordCount == 0)
        return held;
    return held + FRecordCount - FIRecordSet->RowsFetched();
}

// On success, the connection use is kept, and UnPrepare's EndConnection releases it. On failure,
// it is released here.
void TCustomDADataSet::Prepare() {
    if (Prepared()) return;
    BeginConnection(true);
    try {
        RunHandleInternalError([&] {
            FCommand->CheckSQL(1);
            FCommand->WriteParams(false);
            FIRecordSet->Prepare();
        });
    } catch (...) {
        EndConnection();
        throw;
    }
}

void TCustomDADataSet::UnPrepare() {
    if (!Prepared()) return;
    Close();
    RunHandleInternalError([&] { FIRecordSet->UnPrepare(); });
    EndConnection();
}

void TCustomDADataSet::InternalExecute(int iters, int offset) {
    RunHandleInternalError([&] { FIRecordSet->ExecCommand(iters, offset); });
}

// The whole body runs holding one connection use. A query is opened instead of executed. Otherwise
// the counts are copied to both the data set and the command, and a last insert id is read only
// for a statement that returns no rows. AfterExecute gets false on any error.
void TCustomDADataSet::Execute(int iters, int offset) {
    BeginConnection(true);
    try {
        if (Active()) Close();
        RunHandleInternalError([&] { FCommand->CheckSQL(1); });
        if (IsQuery()) {
            Open();
            EndConnection();
            return;
        }
        if (!Prepared() && FOptions.AutoPrepare) Prepare();
        if (BeforeExecute) BeforeExecute(*this);
        FCommand->WriteParams(true);
        InternalExecute(iters, offset);
        FRowsAffected = int32_t(GetIntProp(*FICommand, prRowsProcessed, -1));
        FParamsProcessed = int32_t(GetIntProp(*FICommand, prParamsProcessed, 0));
        FCommand->FRowsAffected = FRowsAffected;
        FCommand->FParamsProcessed = FParamsProcessed;
        if (!FIRecordSet->RowsReturn()) {
            if (FConnection->IConnection())
                FLastInsertId = GetIntProp(*FConnection->IConnection(), prLastInsertId, 0);
            FCommand->FLastInsertId = FLastInsertId;
        }
    } catch (...) {
        EndConnection();
        if (AfterExecute) AfterExecute(*this, false);
        throw;
    }
    if (FIRecordSet->RowsReturn()) {
        // The statement turned out to give rows (INSERT ... RETURNING, a procedure's result):
        // the open reads the result already waiting, since the command does not run again
        // while its cursor is executed. Closing the result first loses the rows, and the
        // write would be reported as failed.
        try {
            Open();
        } catch (...) {
            // If the open failed but the command's cursor is still open, the cursor is closed.
            // Errors from that close are swallowed.
            if (!Active() && FICommand->GetCursorState() != csInactive) {
                try {
                    RunHandleInternalError([&] { FICommand->Close(); });
                } catch (...) {
                    // the open's error is the one to report
                }
            }
            EndConnection();
            if (AfterExecute) AfterExecute(*this, false);
            throw;
        }
    }
    EndConnection();
    if (AfterExecute) AfterExecute(*this, true);
}

void TCustomDADataSet::Disconnect() {
    Close();
    UnPrepare();
}

// Calls nest. Data sources are told deDataSetChanged only when the count reaches zero. An extra
// call at zero does nothing, so the count never goes negative.
void TCustomDADataSet::EnableControls() {
    if (FDisableControlsCount == 0) return;
    if (--FDisableControlsCount == 0)
        for (TDataSource* s : std::vector<TDataSource*>(FDataSources))
            s->DataEvent(deDataSetChanged);
}

void TCustomDADataSet::AttachDataSource(TDataSource* source) {
    if (std::find(FDataSources.begin(), FDataSources.end(), source) == FDataSources.end())
        FDataSources.push_back(source);
}

void TCustomDADataSet::DetachDataSource(TDataSource* source) {
    EraseValue(FDataSources, source);
}

// =============================================================================================
// TDataSource

TDataSource::TDataSource() = default;

TDataSource::~TDataSource() {
    // Views are not told: they may be gone already.
    FLinks.clear();
    // Detaches the listener and leaves the data set's source list.
    SetDataSet(nullptr);
}

// The old data set's listener and link are removed before the new one is attached. The listener
// passes events on only while the data set's controls are enabled. Views always get
// deActiveChanged afterwards.
void TDataSource::SetDataSet(TCustomDADataSet* dataSet) {
    if (dataSet == FDataSet) return;
    if (FDataSet) {
        FDataSet->RemoveListener(FListener);
        FDataSet->DetachDataSource(this);
        FListener = 0;
    }
    FDataSet = dataSet;
    if (FDataSet) {
        FDataSet->AttachDataSource(this);
        FListener = FDataSet->AddListener([this](TDataEvent e) {
            if (FDataSet && !FDataSet->ControlsDisabled()) DataEvent(e);
        });
    }
    DataEvent(deActiveChanged);
}

// Views are told directly, without the FEnabled check, so they hear both enabling and disabling.
void TDataSource::SetEnabled(bool value) {
    if (value == FEnabled) return;
    FEnabled = value;
    const auto links = FLinks;
    for (const auto& l : links)
        l.second(deActiveChanged);
}

int TDataSource::AddDataLink(TDataLinkEvent handler) {
    // Ids keep increasing and are never reused, so removing a link cannot hit a newer one.
    const int id = FNextLink++;
    FLinks.emplace_back(id, std::move(handler));
    return id;
}

void TDataSource::RemoveDataLink(int id) {
    std::erase_if(FLinks, [id](const auto& l) { return l.first == id; });
}

void TDataSource::DataEvent(TDataEvent event) {
    if (!FEnabled) return;
    const auto links = FLinks; // a view may detach itself
    for (const auto& l : links)
        l.second(event);
}

// Only drops the pointer, so no call is made back into the data set being destroyed. The listener
// id is zeroed, so SetDataSet will not try to remove it.
void TDataSource::DataSetDestroyed() {
    FDataSet = nullptr;
    FListener = 0;
    DataEvent(deActiveChanged);
}

} // namespace rivalon
