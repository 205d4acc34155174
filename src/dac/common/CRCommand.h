#pragma once
#include "dac/common/CRConnection.h"
#include "dac/common/CRParamDesc.h"
#include "dac/common/CRParser.h"
#include "dac/common/CRSqlScan.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace rivalon {

// ---------------------------------------------------------------------------------------------
// Provider command.

class TCRCommand : public TCRObject {
public:
    TCRCommand();
    TCRCommand(const TCRCommand&) = delete;
    TCRCommand& operator=(const TCRCommand&) = delete;
    virtual ~TCRCommand();

    virtual std::unique_ptr<TSQLInfo> CreateSQLInfo() const;
    // Called after each marker becomes a "?" (nothing in the base).
    virtual void CheckSQLParamType(TParamDesc* param);
    // Whether the colon before the lexeme of `code` belongs to a block label (`prevCode` is the
    // lexeme before the colon); such colons are no markers.
    virtual bool IsLabelSyntax(int code, int prevCode) const;
    virtual TParserClass GetParserClass() const;
    virtual TCRClass<TParamDesc> GetParamDescClass() const;

    virtual void Prepare();
    virtual void Unprepare();
    virtual bool GetPrepared() const = 0;
    bool GetEnableBCD() const { return FEnableBCD; }
    bool GetEnableFMTBCD() const { return FEnableFMTBCD; }
    // Runs FSQL with the current values of the descriptions; calls FAfterExecute when it ends.
    virtual void Execute() = 0;
    // Runs `iters` iterations of array values from `offset`.
    virtual void ExecuteBatch(int iters, int offset);
    virtual void Close();
    virtual void SetConnection(TCRConnection* connection);
    virtual void SetTransaction(TCRTransaction* transaction);
    virtual TCRTransaction* GetTransaction() const { return FTransaction; }
    virtual TCursorState GetCursorState() const = 0;
    virtual void SetCursorState(TCursorState value) = 0;

    // Stores the text and, unless parameter scan is disabled, parses it (markers -> "?").
    virtual void SetSQL(const std::u16string& sql);
    // The text with every marker replaced by "?" (or by renamePrefix + name when no list is
    // given); fills FParamsInfo and, when FScanParams, `params`; sets the statement kind.
    virtual std::u16string ParseSQL(const std::u16string& sql, TParamDescs* params,
                                    const std::u16string& renamePrefix = {});
    // The kind of FSQL, when it is still unparsed.
    virtual void ParseSQLType();
    virtual TParsedSQLType ParseSQLType(const std::u16string& sql) const;

    virtual TParamDesc* AddParam();
    bool SetProp(int prop, const TVariant& value) override;
    bool GetProp(int prop, TVariant& value) const override;
    virtual void BreakExec() {}

    TCRConnection* GetConnection() const { return FConnection; }
    TCommandType GetCommandType() const { return FCommandType; }
    void SetCommandType(TCommandType value) { FCommandType = value; }
    const std::u16string& GetSQL() const { return FSQL; }
    const std::u16string& GetUserSQL() const { return FUserSQL; }
    TParsedSQLType GetParsedSQLType() const { return FParsedSQLType; }
    TParamDescs& Params() { return FParams; }
    const TParamDescs& Params() const { return FParams; }
    const TDAParamsInfo& ParamsInfo() const { return FParamsInfo; }
    int GetBatchIters() const { return FBatchIters; }
    int GetBatchOffset() const { return FBatchOffset; }
    TSQLInfo& SQLInfo() const;
    // The component this command works for (opaque here); errors raised for it carry it.
    const void* GetComponent() const { return FComponent; }
    void SetComponent(const void* component) { FComponent = component; }

    std::function<void(bool)> FAfterExecute;
    std::function<void()> FReadParams;

protected:
    virtual void InternalExecuteBatch(int iters, int offset);

    mutable std::unique_ptr<TSQLInfo> FSQLInfo;
    const void* FComponent = nullptr;
    TCRConnection* FConnection = nullptr;
    TCRTransaction* FTransaction = nullptr;
    TCommandType FCommandType = ctUnknown;
    std::u16string FSQL;
    std::u16string FUserSQL;
    TParsedSQLType FParsedSQLType = qtUnparsed;
    TParamDescs FParams;
    TDAParamsInfo FParamsInfo;
    bool FAutoCommit = true;
    bool FScanParams = true;
    bool FDisableParamScan = false;
    bool FQuoteNames = false;
    bool FTrimFixedChar = true;
    int32_t FCompressBlob = 0;
    bool FEnableBCD = false;
    bool FEnableFMTBCD = false;
    int FBatchIters = 1;
    int FBatchOffset = 0;
    int FLastBatchIters = 0;
    int FParamsProcessed = 0;
    bool FExecuting = false;
};

} // namespace rivalon
