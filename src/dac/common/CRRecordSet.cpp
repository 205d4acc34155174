/*
 * Binds a record set to a command that is made on first use: the command is executed once or as a
 * batch, field descriptions are built, and rows are fetched, either all at once or one portion.
 * When opening fails, the executed result is closed and an unprepared command is undone, keeping
 * the first error. Prepare and UnPrepare keep the record set's FPrepared flag in step with the
 * command. Settings go in and out through numbered properties.
 */
#include "dac/common/CRRecordSet.h"

#include "platform/Exception.h"

#include <string>

namespace rivalon {

// ---------------------------------------------------------------------------------------------
// TCRRecordSet

TCRRecordSet::TCRRecordSet() = default;

TCRRecordSet::~TCRRecordSet() = default;

// Every setter below goes through here, so setting the connection, transaction or SQL creates the
// command through CreateCommand if none exists yet.
TCRCommand* TCRRecordSet::GetCommand() {
    if (!FCommand) SetCommand(CreateCommand());
    return FCommand.get();
}

void TCRRecordSet::SetCommand(std::unique_ptr<TCRCommand> command) {
    FCommand = std::move(command);
}

// A plain Execute is chosen only for one iteration at offset 0 with no array parameter; for
// example, iters 1 and offset 0 with a parameter of array size 3 still goes to ExecuteBatch(1, 0).
// The single path first resets the batch properties to 1 and 0.
void TCRRecordSet::ExecCommand(int iters, int offset) {
    TCRCommand* command = GetCommand();
    bool single = iters == 1 && offset == 0;
    for (const auto& p : command->Params())
        if (p->GetArraySize() > 1) single = false;
    if (single) {
        command->SetProp(prBatchIters, int32_t{1});
        command->SetProp(prBatchOffset, int32_t{0});
        command->Execute();
    } else {
        command->ExecuteBatch(iters, offset);
    }
}

// Descriptions are rebuilt when there are none or when KeepFieldDescs declines to keep them; the
// record size is recomputed either way.
void TCRRecordSet::CheckFieldDescs() {
    if (FFields.empty() || !KeepFieldDescs()) {
        ClearFields();
        CreateFieldDescs();
    }
    InitRecordSize();
}

void TCRRecordSet::ExecFetch(bool disableInitFields) {
    TCRCommand* command = GetCommand();
    bool fetched = false;
    try {
        // The first parameter's array size sets the iteration count; with no parameters it is 1.
        const int iters = command->Params().Empty() ? 1 : command->Params()[0]->GetArraySize();
        ExecCommand(iters, 0);
        // RequiredReInitFields forces the field check even when the caller asked to skip it.
        if (!disableInitFields || RequiredReInitFields()) CheckFieldDescs();
        if (FFetchAll)
            FetchAll();
        else
            Fetch();
        fetched = true;
    } catch (...) {
        // The callback hears false on any failure before the exception goes on, and true only
        // after the fetch succeeded.
        if (FAfterExecFetch) FAfterExecFetch(false);
        throw;
    }
    if (fetched && FAfterExecFetch) FAfterExecFetch(true);
}

void TCRRecordSet::InternalOpen() {
    InternalOpen(false);
}

void TCRRecordSet::InternalOpen(bool disableInitFields) {
    FWaitForFetchBreak = false;
    FNoCountData = false;
    TMemData::InternalOpen();
    try {
        ExecFetch(disableInitFields);
    } catch (...) {
        TCRCommand* command = GetCommand();
        // A result left half read would make every later statement of the session fail (out
        // of sync): the provider reads the rest and drops it, or finds the session broken.
        if (command->GetCursorState() >= csExecuted) {
            try {
                InternalClose();
            } catch (...) {
                // the first error is the one to report
            }
        }
        // UnPrepare also unprepares the command, so preparation done only for this execution is
        // undone when the record set was not prepared.
        if (!FPrepared) {
            try {
                UnPrepare();
            } catch (...) {
                // the first error is the one to report
            }
        }
        // A cursor state past csExecuting falls back to csPrepared or csInactive, depending on
        // whether the record set is prepared.
        if (command->GetCursorState() > csExecuting)
            command->SetCursorState(FPrepared ? csPrepared : csInactive);
        throw;
    }
}

bool TCRRecordSet::RowsReturn() {
    return GetCommand()->GetCommandType() == ctCursor;
}

// Disconnecting is allowed only with no open cursor or once every row is fetched.
bool TCRRecordSet::CanDisconnect() {
    const TCursorState state = GetCommand()->GetCursorState();
    return state == csInactive || state == csFetched;
}

void TCRRecordSet::Disconnect() {
    if (FPrepared) UnPrepare();
}

void TCRRecordSet::SetConnection(TCRConnection* connection) {
    GetCommand()->SetConnection(connection);
}

void TCRRecordSet::SetTransaction(TCRTransaction* transaction) {
    GetCommand()->SetTransaction(transaction);
}

void TCRRecordSet::SetSQL(const std::u16string& sql) {
    GetCommand()->SetSQL(sql);
}

// FPrepared is set only after both steps succeed, so a throw leaves the record set unprepared.
void TCRRecordSet::Prepare() {
    if (FPrepared) return;
    GetCommand()->Prepare();
    InternalPrepare();
    FPrepared = true;
}

void TCRRecordSet::UnPrepare() {
    const bool wasPrepared = FPrepared;
    // The flag is cleared first, so a throwing InternalUnPrepare still leaves the record set
    // unprepared; the command is unprepared even when the record set was not prepared.
    FPrepared = false;
    if (wasPrepared) InternalUnPrepare();
    GetCommand()->Unprepare();
}

bool TCRRecordSet::SetProp(int prop, const TVariant& value) {
    switch (prop) {
    case prUniDirectional:
        FUniDirectional = VarToBool(value);
        return true;
    case prFetchRows: {
        const int32_t rows = VarToInt(value);
        // Zero or negative counts throw, e.g. 0 gives "Invalid FetchRows value: 0".
        if (rows <= 0) throw Exception("Invalid FetchRows value: " + std::to_string(rows));
        FFetchRows = rows;
        return true;
    }
    case prFetchAll:
        // While FLockFetchAll is set, the new value is dropped, yet the call still reports
        // success.
        if (!FLockFetchAll) FFetchAll = VarToBool(value);
        return true;
    case prLockFetchAll:
        FLockFetchAll = VarToBool(value);
        return true;
    case prLongStrings:
        FLongStrings = VarToBool(value);
        return true;
    case prFlatBuffers:
        FFlatBuffers = VarToBool(value);
        return true;
    case prExtendedFieldsInfo:
        FExtendedFieldsInfo = VarToBool(value);
        return true;
    case prDefaultValues:
        FDefaultValues = VarToBool(value);
        return true;
    case prFieldOrigins:
        FFieldOrigins = VarToInt(value) != 0;
        return true;
    case prReadOnly:
        FReadOnly = VarToBool(value);
        return true;
    case prRoAfterUpdate:
        FRoAfterUpdate = VarToBool(value);
        return true;
    case prFullRefresh:
        FFullRefresh = VarToBool(value);
        return true;
    case prSetFieldsReadOnly:
        FSetFieldsReadOnly = VarToBool(value);
        return true;
    case prKeyFields:
        FKeyFields = VarToStr(value);
        return true;
    case prUpdatingTable:
        FUpdatingTable = VarToStr(value);
        return true;
    case prInsertAllSetFields:
        FInsertAllSetFields = VarToBool(value);
        return true;
    default:
        RaiseUnknownProp(prop);
    }
}

// Unlisted properties, including some SetProp accepts such as prDefaultValues, return false here
// instead of raising.
bool TCRRecordSet::GetProp(int prop, TVariant& value) const {
    switch (prop) {
    case prUniDirectional:
        value = FUniDirectional;
        return true;
    case prFetchRows:
        value = int32_t{FFetchRows};
        return true;
    case prFetchAll:
        value = FFetchAll;
        return true;
    case prLockFetchAll:
        value = FLockFetchAll;
        return true;
    case prLongStrings:
        value = FLongStrings;
        return true;
    case prFlatBuffers:
        value = FFlatBuffers;
        return true;
    case prReadOnly:
        value = FReadOnly;
        return true;
    case prKeyFields:
        value = FKeyFields;
        return true;
    case prUpdatingTable:
        value = FUpdatingTable;
        return true;
    default:
        return false;
    }
}

} // namespace rivalon
