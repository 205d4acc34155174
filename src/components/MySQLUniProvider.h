#pragma once
// The MySQL member of the provider registry: its implementation classes, its option tables and
// the hook that registers it.
#include "components/UniProvider.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace rivalon {

// Helper classes the option tables name as targets; the game uses none of them, so they carry
// no logic.
class TMyConnectionParameters {};
class TCustomMyDataSetService {};
class TMyConnectDialogService {};
class TMyLoader {};
class TCustomMyDumpProcessor {};

enum TMyDuplicateKeys : int { _dkNone = 0, _dkIgnore = 1, _dkReplace = 2 };
enum TMyInsertType : int { _itInsert = 0, _itInsertIgnore = 1, _itReplaceInto = 2 };

// Identifiers in back-quotes, and the function and macro tables of the provider's SQL dialect.
class TMySqlFormatter : public TUniSqlFormatter {
public:
    char16_t LeftQuote() const override { return u'`'; }
    char16_t RightQuote() const override { return u'`'; }

    // Function name (upper case) -> MySQL expression with "%s" / "%N:s" placeholders.
    static const std::map<std::u16string, std::u16string>& Functions();
    // Macro name (upper case) -> its text.
    static const std::map<std::u16string, std::u16string>& Macros();
    // The expression for a function call with its arguments; "Wrong argument count for
    // function: %s" when DATEDIFF does not get three arguments.
    static std::u16string FormatFunction(const std::u16string& name,
                                         const std::vector<std::u16string>& args);
};

class TMySQLUniProvider : public TUniProvider {
public:
    std::u16string GetProviderName() const override { return u"MySQL"; }
    bool IsDatabaseSupported() const override { return true; }
    bool IsPortSupported() const override { return true; }
    TCRClass<TCRConnection> GetConnectionClass() const override;
    TParserClass GetParserClass() const override;
    TCRClass<TUniSqlFormatter> GetSqlFormatterClass() const override;
    const TFieldTypeMap& GetFieldTypeMapClass() const override;
    // The provider's presets (a connection checks decimal precision), then the option tables.
    void SetObjectProps(TCRObject& object, const std::vector<std::u16string>& options) override;

protected:
    void CreateConnectionOptions() override;
    void CreateSQLOptions() override;
    void CreateDataSetOptions() override;
    void CreateScriptOptions() override;
    void CreateLoaderOptions() override;
    void CreateDumpOptions() override;
};

// Registers the MySQL provider under "MySQL" (idempotent). The program calls it at start-up: an
// object of a static library that nothing references would be dropped by the linker, taking a
// self-registering initialiser with it.
void RegisterMySQLUniProvider();
void UnRegisterMySQLUniProvider();

// The provider component a window carries: its presence makes the provider available.
class TMySQLUniProviderComponent {
public:
    TMySQLUniProviderComponent() { RegisterMySQLUniProvider(); }
};

} // namespace rivalon
