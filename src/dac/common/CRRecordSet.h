#pragma once
#include "dac/common/CRCommand.h"
#include "dac/common/MemData.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace rivalon {

// ---------------------------------------------------------------------------------------------
// Provider record set: the record store driven by a provider command.

class TCRRecordSet : public TMemData, public TCRObject {
public:
    TCRRecordSet();
    ~TCRRecordSet() override;

    // The command, made by CreateCommand on first use (a constructor cannot reach the
    // provider's override).
    TCRCommand* GetCommand();
    virtual void SetCommand(std::unique_ptr<TCRCommand> command);

    // Runs the command once (or as a batch of array values).
    virtual void ExecCommand(int iters = 1, int offset = 0);
    // Executes, (re)builds the column descriptions unless told not to, then fetches all rows or
    // one block; FAfterExecFetch learns whether it succeeded.
    virtual void ExecFetch(bool disableInitFields);
    virtual void BreakFetch() { FWaitForFetchBreak = true; }
    // Whether the statement gives rows: the command's type is ctCursor.
    virtual bool RowsReturn();
    // Whether the session may go: the cursor is inactive or fully fetched.
    virtual bool CanDisconnect();
    virtual void Disconnect();
    virtual void SetConnection(TCRConnection* connection);
    virtual void SetTransaction(TCRTransaction* transaction);
    virtual void SetSQL(const std::u16string& sql);
    virtual void Prepare();
    virtual void UnPrepare();
    bool GetPrepared() const { return FPrepared; }
    virtual bool IsCaseSensitive() const { return false; }

    bool SetProp(int prop, const TVariant& value) override;
    bool GetProp(int prop, TVariant& value) const override;

    bool GetFetchAll() const { return FFetchAll; }

    std::function<void(bool)> FAfterExecFetch;
    std::function<void(bool)> FAfterFetchAll;

protected:
    // The provider creates its command here.
    virtual std::unique_ptr<TCRCommand> CreateCommand() = 0;
    void InternalOpen() override;
    virtual void InternalOpen(bool disableInitFields);
    virtual void InternalPrepare() {}
    virtual void InternalUnPrepare() {}
    // Describes the columns of the current result (AddField for each).
    virtual void CreateFieldDescs() {}
    // Whether the columns must be described again even when told not to.
    virtual bool RequiredReInitFields() const { return false; }
    // Whether the columns described for the previous result describe the current one exactly, so
    // that they are kept instead of described again.
    virtual bool KeepFieldDescs() { return false; }
    // Clears, describes and lays out the columns.
    void CheckFieldDescs();

    std::unique_ptr<TCRCommand> FCommand;
    bool FPrepared = false;
    bool FFetchAll = false;
    bool FLockFetchAll = false;
    bool FNoCountData = false;
    bool FLongStrings = true;
    bool FFlatBuffers = true;
    bool FExtendedFieldsInfo = false;
    bool FDefaultValues = false;
    bool FFieldOrigins = false;
    bool FReadOnly = false;
    bool FRoAfterUpdate = false;
    bool FFullRefresh = false;
    bool FSetFieldsReadOnly = false;
    std::u16string FKeyFields;
    std::u16string FUpdatingTable;
    bool FWaitForFetchBreak = false;
    int32_t FLastRowsObtained = 0;
    bool FInsertAllSetFields = false;
};

} // namespace rivalon
