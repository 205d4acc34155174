#pragma once
// What the game holds: TUniConnection (a connection through a registered provider, with its
// default transaction), TUniQuery (statement text, named parameters, typed fields) and their
// command TUniSQL. Errors of the provider reach the caller as EUniError.

#include "components/UniProvider.h"
#include "dac/common/DBAccess.h"

#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace rivalon {

class TUniConnection;

using TUniParam = TDAParam;
using TUniParams = TDAParams;

// A provider error as the components raise it: the same message, code and component, with the
// provider's own exception kept inside.
class EUniError : public EDAError {
public:
    EUniError(const EDAError& inner, std::exception_ptr innerHolder);
    // The provider's exception (an EMyError for MySQL); nullptr when none was kept.
    const EDAError* InnerError() const { return FInner; }
    bool IsFatalError() const override;
    bool IsKeyViolation() const override;

private:
    std::exception_ptr FInnerHolder; // keeps FInner alive
    const EDAError* FInner = nullptr;
};

// Provider options, one "[prefix.]name=value" per line; a line stored without a prefix gets
// the provider name and a dot in front. Changing them disconnects an open connection.
class TUniSpecificOptions {
public:
    explicit TUniSpecificOptions(std::function<std::u16string()> providerName,
                                 std::function<void()> beforeChange = {});
    int Count() const { return static_cast<int>(FLines.size()); }
    const std::vector<std::u16string>& Lines() const { return FLines; }
    // Sets the value of `name` (a prefix may be given as "Prefix.Name").
    void Values(const std::u16string& name, const std::u16string& value);
    std::u16string Value(const std::u16string& name) const;
    void Add(const std::u16string& line);
    void Clear();
    void Assign(const std::vector<std::u16string>& lines);
    bool IsModified() const { return FIsModified; }
    void SetModified(bool value) { FIsModified = value; }

private:
    std::u16string WithPrefix(const std::u16string& line) const;
    void BeforeChange();

    std::function<std::u16string()> FProviderName;
    std::function<void()> FBeforeChange;
    std::vector<std::u16string> FLines;
    bool FIsModified = false;
};

class TUniTransaction : public TDATransaction {
public:
    TUniTransaction();
    TUniSpecificOptions& SpecificOptions() { return FSpecificOptions; }

protected:
    friend class TUniConnection;

    void CheckITransaction() override;
    TCRClass<TCRTransaction> GetITransactionClass() const override;

    TUniSpecificOptions FSpecificOptions;
};

class TUniConnection : public TCustomDAConnection {
public:
    TUniConnection();
    ~TUniConnection() override;

    void SetName(std::u16string name) override;

    // Looked up in the provider registry without regard to case; only while closed.
    const std::u16string& ProviderName() const { return FProviderName; }
    void SetProviderName(const std::u16string& value);
    int32_t Port() const { return FPort; }
    void SetPort(int32_t value);
    const std::u16string& Database() const { return FDatabase; }
    void SetDatabase(const std::u16string& value);
    TUniSpecificOptions& SpecificOptions() { return FSpecificOptions; }

    using TCustomDAConnection::StartTransaction;
    void StartTransaction(TCRIsolationLevel isolationLevel, bool readOnly = false);

    // A statement without a result, run on a command of its own: `params` are the values of
    // its parameters in the order they first appear in the text (each name once; a null value
    // is sent as NULL). Gives the number of rows it affected; LastInsertId() is the id the
    // statement generated.
    int32_t ExecSQL(const std::u16string& text, const std::vector<TVariant>& params = {});
    int64_t LastInsertId() const { return FLastInsertId; }

    // The registered provider for ProviderName (looked up again whenever the registry changed:
    // a provider registered again replaces the object); nullptr when there is none.
    TUniProvider* Provider() const;
    // The same, raising why there is none.
    TUniProvider& GetProvider() const;

    TCRClass<TCRConnection> GetIConnectionClass() const override;
    TCRClass<TCRCommand> GetICommandClass() const override;
    TCRClass<TCRRecordSet> GetIRecordSetClass() const override;
    TCRClass<TCRTransaction> GetITransactionClass() const override;
    bool IsMultipleTransactionsSupported() const override;
    void SetObjectProps(TCRObject& object, const std::vector<std::u16string>& options) override;
    void HandleInternalError(const std::function<void()>& body) override;

protected:
    void DoConnect() override;
    void DoDisconnect() override;
    void SetBaseConnectionProps(TCRConnection& connection) override;
    void SetConnectionProps(TCRConnection& connection) override;
    void CreateIConnection() override;
    void DoError(Exception& e, bool& fail, TConLostCause cause, int attempt, bool& reconnect,
                 bool& raiseFailOver) override;
    std::unique_ptr<TDATransaction> CreateTransaction() override;

    std::u16string FProviderName;
    // The provider of FProviderName as found at registry generation FProviderGeneration (0:
    // not looked up): every statement asks for it several times.
    mutable TUniProvider* FProvider = nullptr;
    mutable uint64_t FProviderGeneration = 0;
    int32_t FPort = 0;
    std::u16string FDatabase;
    TUniSpecificOptions FSpecificOptions;
    int64_t FLastInsertId = 0;
};

// The query's command object.
class TUniSQL : public TCustomDASQL {
public:
    TUniSQL();
    ~TUniSQL() override;

    // The provider of the command's connection, or the one given (for the parse alone).
    TUniProvider* UsedProvider() const;
    void SetProvider(TUniProvider* provider) { FProvider = provider; }
    TUniSpecificOptions& SpecificOptions() { return FSpecificOptions; }

    // The text with every marker replaced by "?"; `params` (when given) is cleared and receives
    // the distinct parameter names in order of first appearance, compared ignoring case. Without
    // `params` the markers stay in the text.
    std::u16string ParseSQL(const std::u16string& sql, std::vector<std::u16string>* params) const;

    const TFieldTypeMap& GetFieldTypeMap() const override;

protected:
    void AssembleSQL() override;
    void ParseParamsWithoutProvider(const std::u16string& sql,
                                    std::vector<std::u16string>& names) override;
    void CreateParams() override;
    void WriteParams(bool writeValue = true) override;
    bool IsInOutParamSupported() const override;

    TUniProvider* FProvider = nullptr;
    TUniSpecificOptions FSpecificOptions;
    int32_t FMacrosVersion = 0;
};

class TCustomUniDataSet : public TCustomDADataSet {
public:
    TCustomUniDataSet();
    ~TCustomUniDataSet() override;

    TUniConnection* Connection() const;
    void SetConnection(TUniConnection* connection) { TCustomDADataSet::SetConnection(connection); }
    // Provider options of the data set, applied to its record set and command.
    TUniSpecificOptions& SpecificOptions() { return FSpecificOptions; }
    TUniSQL& UniSQL() const { return static_cast<TUniSQL&>(Command()); }

protected:
    void SetIRecordSet(std::unique_ptr<TCRRecordSet> recordSet) override;
    void BeginConnection(bool noConnectCheck = true) override;
    const TFieldTypeMap& GetFieldTypeMap() const override;

    TUniSpecificOptions FSpecificOptions;
};

class TUniQuery : public TCustomUniDataSet {};

} // namespace rivalon
