/*
 * Minimal provider implementation classes for the component tests. Each command, record set and
 * connection class appends every (property, value) pair handed to SetProp to its public props
 * vector, so a test can read what option application sent, and in what order. Each then answers
 * whether it accepted the property, passing the rest to its base. TestProvider exposes these
 * classes and builds three option lists bound to them by type. Two inline globals let tests watch
 * it from outside: gLiveProviders counts live instances, and gCreated logs every option-list
 * creation call, including repeated ones.
 */
#pragma once
// A provider with the smallest implementation classes the contract allows, for the component
// tests: registry, option application, component parse.
#include "components/UniProvider.h"
#include "dac/common/CRRecordSet.h"
#include "dac/mysql/MyParser.h"

#include <string>
#include <utility>
#include <vector>

namespace rivalon::test {

// Implementation classes of a provider, as small as the contract allows.
class TestCommand : public TCRCommand {
public:
    // Every SetProp call is recorded here before the accept check, so refused properties appear
    // too.
    std::vector<std::pair<int, TVariant>> props;
    bool GetPrepared() const override { return false; }
    void Execute() override {}
    TCursorState GetCursorState() const override { return csInactive; }
    void SetCursorState(TCursorState) override {}
    bool SetProp(int prop, const TVariant& v) override {
        props.emplace_back(prop, v);
        // Only prCommandTimeout is accepted here; any other property gets the base class's answer.
        return prop == prCommandTimeout || TCRCommand::SetProp(prop, v);
    }
};

class TestRecordSet : public TCRRecordSet {
public:
    std::vector<std::pair<int, TVariant>> props;
    bool SetProp(int prop, const TVariant& v) override {
        props.emplace_back(prop, v);
        // Any property numbered 1000 or above is accepted without reaching the base, as is
        // prCommandTimeout.
        return prop >= 1000 || prop == prCommandTimeout || TCRRecordSet::SetProp(prop, v);
    }

protected:
    // The record set runs its statements through a TestCommand.
    std::unique_ptr<TCRCommand> CreateCommand() override { return std::make_unique<TestCommand>(); }
};

class TestConnection : public TCRConnection {
public:
    std::vector<std::pair<int, TVariant>> props;
    // The class values handed to the framework: TestCommand for commands and TestRecordSet for
    // record sets, while the transaction class is left empty.
    TCRClass<TCRCommand> GetCommandClass() const override {
        return ClassOf<TestCommand, TCRCommand>();
    }
    TCRClass<TCRRecordSet> GetRecordSetClass() const override {
        return ClassOf<TestRecordSet, TCRRecordSet>();
    }
    TCRClass<TCRTransaction> GetTransactionClass() const override { return {}; }
    void Disconnect() override {}
    void Ping() override {}
    std::u16string GetServerVersion() const override { return {}; }
    std::u16string GetServerVersionFull() const override { return {}; }
    std::u16string GetClientVersion() const override { return {}; }
    bool SetProp(int prop, const TVariant& v) override {
        props.emplace_back(prop, v);
        // Accepts properties numbered 1000 or above and prUseUnicode; the base answers the rest.
        return prop >= 1000 || prop == prUseUnicode || TCRConnection::SetProp(prop, v);
    }
};

// Quotes identifiers with a backquote on both sides.
class BackQuoteFormatter : public TUniSqlFormatter {
public:
    char16_t LeftQuote() const override { return u'`'; }
    char16_t RightQuote() const override { return u'`'; }
};

// Incremented by the constructor and decremented by the destructor, so after a test it shows how
// many providers were never destroyed.
inline int gLiveProviders = 0;
// One entry per Create*Options call, pushed before the early return, so a second call on a built
// list still shows up.
inline std::vector<std::string> gCreated;

class TestProvider : public TUniProvider {
public:
    TestProvider() { ++gLiveProviders; }
    ~TestProvider() override { --gLiveProviders; }
    std::u16string GetProviderName() const override { return u"MySQL"; }
    bool IsDatabaseSupported() const override { return true; }
    bool IsPortSupported() const override { return true; }
    TCRClass<TCRConnection> GetConnectionClass() const override {
        return ClassOf<TestConnection, TCRConnection>();
    }
    TParserClass GetParserClass() const override { return &CreateParser<TMyUniParser>; }
    TCRClass<TUniSqlFormatter> GetSqlFormatterClass() const override {
        return ClassOf<BackQuoteFormatter, TUniSqlFormatter>();
    }
    const TFieldTypeMap& GetFieldTypeMapClass() const override { return TFieldTypeMap::Default(); }
    // A public switch that a test flips to change what IsParamsSupported reports.
    bool paramsSupported = true;
    bool IsParamsSupported() const override { return paramsSupported; }

protected:
    void CreateConnectionOptions() override {
        gCreated.push_back("connection");
        // The list is built only once, and later calls keep the existing options.
        if (FConnectionOptions) return;
        FConnectionOptions = NewOptionsList();
        // Options in this list apply to TestConnection only.
        const std::vector<std::type_index> cls{typeid(TestConnection)};
        FConnectionOptions->Add(
            std::make_unique<TIntegerOption>(u"ConnectionTimeout", prConnectionTimeout, cls, 15));
        FConnectionOptions->Add(
            std::make_unique<TBooleanOption>(u"UseUnicode", prUseUnicode, cls, false));
    }
    void CreateSQLOptions() override {
        gCreated.push_back("sql");
        if (FSQLOptions) return;
        FSQLOptions = NewOptionsList();
        FSQLOptions->Add(
            std::make_unique<TIntegerOption>(u"CommandTimeout", prCommandTimeout,
                                             std::vector<std::type_index>{typeid(TestCommand)}, 0));
    }
    // The same CommandTimeout name as the SQL list, but bound here to TestRecordSet rather than
    // TestCommand.
    void CreateDataSetOptions() override {
        gCreated.push_back("dataset");
        if (FDataSetOptions) return;
        FDataSetOptions = NewOptionsList();
        const std::vector<std::type_index> cls{typeid(TestRecordSet)};
        FDataSetOptions->Add(std::make_unique<TBooleanOption>(u"FetchAll", prFetchAll, cls, true));
        FDataSetOptions->Add(
            std::make_unique<TIntegerOption>(u"CommandTimeout", prCommandTimeout, cls, 0));
    }
};

} // namespace rivalon::test
