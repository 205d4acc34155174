/*
 * Supplies the MySQL flavour of the generic provider interface. TMySqlFormatter turns portable
 * function names into MySQL expressions, using fixed lookup tables and a small placeholder
 * expander. TMySQLUniProvider tells a connection which connection, parser and formatter classes to
 * create. It also builds its option lists lazily, once per list, each option naming the classes it
 * applies to. RegisterMySQLUniProvider adds the provider to the shared registry under "MySQL" and
 * builds the formatter tables before any statement is formatted.
 */
#include "components/MySQLUniProvider.h"

#include "dac/common/CRParser.h"
#include "dac/mysql/MyClasses.h"
#include "dac/mysql/MyParser.h"
#include "platform/Exception.h"

#include <typeindex>

namespace rivalon {

namespace {

// Turns a list of types into a vector of their type_index values; the option tables use it to say
// which classes an option applies to. For example, Classes<A, B>() gives two entries.
template <class... T> std::vector<std::type_index> Classes() {
    return {std::type_index(typeid(T))...};
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TMySqlFormatter

const std::map<std::u16string, std::u16string>& TMySqlFormatter::Functions() {
    // The function-local static is built on the first call only, and C++ makes that initialisation
    // thread-safe. Keys must be upper case, because FormatFunction looks names up after
    // upper-casing them.
    static const std::map<std::u16string, std::u16string> table = {
        {u"USER", u"USER()"},
        {u"CHAR_LENGTH", u"CHAR_LENGTH(%s)"},
        {u"LOCATE", u"LOCATE(%s, %s)"},
        {u"SUBSTRING", u"SUBSTRING(%s, %s, %s)"},
        {u"CONCAT", u"CONCAT(%s, %s)"},
        {u"CHAR", u"CHAR(%s)"},
        {u"TRIM", u"TRIM(%s)"},
        {u"TRUNCATE", u"TRUNCATE(%s, %s)"},
        {u"CEILING", u"CEILING(%s)"},
        {u"UPPER", u"UPPER(%s)"},
        {u"LOWER", u"LOWER(%s)"},
        {u"CURRENT_DATE", u"CURRENT_DATE"},
        {u"YEAR", u"YEAR(%s)"},
        {u"MONTH", u"MONTH(%s)"},
        {u"DAY", u"EXTRACT(DAY FROM %s)"},
        {u"DATEADD", u"(%2:s + INTERVAL '%1:s' %0:s)"},
        {u"__DATE_TIME_LITERAL", u"CAST(%s AS DATETIME)"},
        {u"__DATE_LITERAL", u"CAST(%s AS DATE)"},
        {u"__TIME_LITERAL", u"CAST(%s AS TIME)"},
        {u"TODATE", u"CAST(%s AS DATETIME)"},
        {u"TONUMBER", u"CAST(%s AS DOUBLE)"},
        {u"TOCHAR", u"CAST(%s AS VARCHAR)"},
    };
    return table;
}

// Maps each macro name to its text, built once like Functions(); an entry may map to an empty
// string.
const std::map<std::u16string, std::u16string>& TMySqlFormatter::Macros() {
    static const std::map<std::u16string, std::u16string> table = {
        {u"PROVIDER", u"MySQL"}, {u"MYSQL", u""},          {u"DATETIME", u"DATETIME"},
        {u"DOUBLE", u"DOUBLE"},  {u"VARCHAR", u"VARCHAR"},
    };
    return table;
}

std::u16string TMySqlFormatter::FormatFunction(const std::u16string& name,
                                               const std::vector<std::u16string>& args) {
    // Upper-casing first makes the lookup ignore case, so "datediff", "DateDiff" and "DATEDIFF"
    // all reach the same branch.
    const std::u16string upper = UpperCaseAscii(name);
    // DATEDIFF is handled in code rather than in the table, and it is the only name whose argument
    // count is checked. Arguments a, b, c give "TIMESTAMPDIFF(a, b, c)", passed through in the
    // same order.
    if (upper == u"DATEDIFF") {
        if (args.size() != 3) throw Exception(u"Wrong argument count for function: " + name);
        return u"TIMESTAMPDIFF(" + args[0] + u", " + args[1] + u", " + args[2] + u")";
    }
    const auto it = Functions().find(upper);
    // An unknown function yields an empty string rather than an error, so callers must treat empty
    // as "not a MySQL function".
    if (it == Functions().end()) return {};
    const std::u16string& pattern = it->second;
    std::u16string out;
    std::size_t next = 0;
    // Expands the pattern's placeholders. "%s" takes the next argument in sequence, and "%N:s"
    // takes argument N without moving that sequence on. Example: DATEADD with args {DAY, 5, d}
    // gives "(d + INTERVAL '5' DAY)", because %2:s, %1:s and %0:s pick args 2, 1 and 0 in turn.
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // A '%' that is not a percent sign's start, or that is the pattern's last character, is
        // copied as plain text.
        if (pattern[i] != u'%' || i + 1 >= pattern.size()) {
            out += pattern[i];
            continue;
        }
        std::size_t j = i + 1;
        std::size_t index = next;
        bool positional = false;
        // Reads a decimal index after '%'. For example, "%12:s" gives index 12; the ':' is
        // consumed only when it follows the digits.
        if (pattern[j] >= u'0' && pattern[j] <= u'9') {
            index = 0;
            while (j < pattern.size() && pattern[j] >= u'0' && pattern[j] <= u'9')
                index = index * 10 + (pattern[j++] - u'0');
            positional = j < pattern.size() && pattern[j] == u':';
            if (positional) ++j;
        }
        // Only a placeholder ending in 's' is replaced. Afterwards i jumps to the 's', so the
        // digits and ':' are not copied.
        if (j < pattern.size() && pattern[j] == u's') {
            // An index past the end of args inserts nothing. For example, SUBSTRING with two args
            // gives "SUBSTRING(a, b, )".
            if (index < args.size()) out += args[index];
            // A sequential "%s" (or "%N" without a colon) moves the sequence to index + 1. For
            // example, "%1s %s" takes args 1 then 2.
            if (!positional) next = index + 1;
            i = j;
        } else {
            // If no 's' follows, only the '%' is emitted here. Any digits read are then copied by
            // the following iterations, because i was not advanced.
            out += pattern[i];
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// TMySQLUniProvider

TCRClass<TCRConnection> TMySQLUniProvider::GetConnectionClass() const {
    // Connections made through this provider are created as TMySQLConnection, returned as a class
    // handle typed for the generic TCRConnection base.
    return ClassOf<TMySQLConnection, TCRConnection>();
}

TParserClass TMySQLUniProvider::GetParserClass() const {
    // Returns a factory function pointer; ParseSQL in the component layer calls it with the
    // statement text to get a MySQL-aware lexer.
    return &CreateParser<TMyUniParser>;
}

TCRClass<TUniSqlFormatter> TMySQLUniProvider::GetSqlFormatterClass() const {
    // The formatter class whose LeftQuote/RightQuote give the back-quote that ParseSQL uses when
    // reading quoted parameter names.
    return ClassOf<TMySqlFormatter, TUniSqlFormatter>();
}

const TFieldTypeMap& TMySQLUniProvider::GetFieldTypeMapClass() const {
    // MySQL uses the shared default field type map, with no provider-specific entries.
    return TFieldTypeMap::Default();
}

void TMySQLUniProvider::SetObjectProps(TCRObject& object,
                                       const std::vector<std::u16string>& options) {
    // The precision check is set before the base call, so the base's processing of the option
    // lines runs after this preset. Objects that are not MySQL connections get no preset.
    if (auto* connection = dynamic_cast<TMySQLConnection*>(&object))
        connection->SetProp(prCheckPrecision, true);
    TUniProvider::SetObjectProps(object, options);
}

void TMySQLUniProvider::CreateConnectionOptions() {
    // Each Create*Options method builds its list only once; later calls keep the first list, so
    // the option set is fixed after the first build.
    if (FConnectionOptions) return;
    FConnectionOptions = NewOptionsList();
    TOptionsList& l = *FConnectionOptions;
    // "both" targets the connection and its parameters class, while "conn" targets only the
    // connection; an option listed with conn does not apply to the parameters class.
    const auto both = Classes<TMySQLConnection, TMyConnectionParameters>();
    const auto conn = Classes<TMySQLConnection>();
    l.Add(std::make_unique<TIntegerOption>(u"ConnectionTimeout", prConnectionTimeout, both, 15));
    l.Add(std::make_unique<TStringOption>(u"Charset", prCharset, both, u""));
    l.Add(std::make_unique<TBooleanOption>(u"UseUnicode", prUseUnicode, both, false));
    l.Add(std::make_unique<TBooleanOption>(u"OptimizedBigint", prOptimizedBigInt, conn, false));
    l.Add(std::make_unique<TBooleanOption>(u"NullForZeroZorvelDate", prNullForZeroZorvelDate, conn,
                                           false));
    l.Add(std::make_unique<TBooleanOption>(u"Compress", prCompress, both, false));
    l.Add(std::make_unique<TEnumeratorOption>(
        u"Protocol", prProtocol, both,
        std::vector<std::u16string>{u"mpDefault", u"mpTCP", u"mpPipe", u"mpMemory", u"mpSSL",
                                    u"mpHttp", u"mpSSLHttp"},
        mpDefault));
    // Embedded is the one connection option that also targets the connect dialog service class.
    l.Add(std::make_unique<TBooleanOption>(
        u"Embedded", prEmbedded,
        Classes<TMySQLConnection, TMyConnectionParameters, TMyConnectDialogService>(), false));
    l.Add(std::make_unique<TStringOption>(u"EmbeddedParams", prEmbParams, both, u""));
    l.Add(std::make_unique<TBooleanOption>(u"Interactive", prInteractive, both, false));
    l.Add(std::make_unique<TEnumeratorOption>(
        u"IPVersion", prIPVersion, both,
        std::vector<std::u16string>{u"ivIPv4", u"ivIPv6", u"ivIPBoth"}, 0));
    l.Add(std::make_unique<TStringOption>(u"SSLCipherList", prSSLCipher, both, u""));
    l.Add(std::make_unique<TStringOption>(u"SSLCACert", prSSLCA, both, u""));
    l.Add(std::make_unique<TStringOption>(u"SSLKey", prSSLKey, both, u""));
    l.Add(std::make_unique<TStringOption>(u"SSLCert", prSSLCert, both, u""));
    l.Add(std::make_unique<TEnumeratorOption>(
        u"SSLMode", prSSLMode, both,
        std::vector<std::u16string>{u"smDefault", u"smDisabled", u"smPreferred", u"smRequired",
                                    u"smVerifyCA", u"smVerifyIdentity"},
        smDefault));
    l.Add(std::make_unique<TStringOption>(u"HttpUrl", prHttpUrl, both, u""));
    l.Add(std::make_unique<TStringOption>(u"HttpUsername", prHttpUsername, both, u""));
    l.Add(std::make_unique<TStringOption>(u"HttpPassword", prHttpPassword, both, u""));
    l.Add(std::make_unique<TStringOption>(u"ProxyHostname", prProxyHostname, both, u""));
    l.Add(std::make_unique<TIntegerOption>(u"ProxyPort", prProxyPort, both, 0));
    l.Add(std::make_unique<TStringOption>(u"ProxyUsername", prProxyUsername, both, u""));
    l.Add(std::make_unique<TStringOption>(u"ProxyPassword", prProxyPassword, both, u""));
    l.Add(std::make_unique<TBooleanOption>(u"HttpTrustServerCertificate",
                                           prHttpTrustServerCertificate, both, false));
}

void TMySQLUniProvider::CreateSQLOptions() {
    // The only SQL option is CommandTimeout, for MySQL commands, with default 0.
    if (FSQLOptions) return;
    FSQLOptions = NewOptionsList();
    FSQLOptions->Add(std::make_unique<TIntegerOption>(u"CommandTimeout", prCommandTimeout,
                                                      Classes<TMySQLCommand>(), 0));
}

void TMySQLUniProvider::CreateDataSetOptions() {
    if (FDataSetOptions) return;
    FDataSetOptions = NewOptionsList();
    TOptionsList& l = *FDataSetOptions;
    // Most data set options target the record set class, and the defaults differ per option:
    // FetchAll, NullForZeroDate, EnableBoolean, CreateConnection and BinaryAsString start true.
    const auto rs = Classes<TMySQLRecordSet>();
    l.Add(std::make_unique<TBooleanOption>(u"FetchAll", prFetchAll, rs, true));
    l.Add(std::make_unique<TIntegerOption>(u"CommandTimeout", prCommandTimeout, rs, 0));
    l.Add(std::make_unique<TBooleanOption>(u"FieldsAsString", prFieldsAsString, rs, false));
    l.Add(std::make_unique<TBooleanOption>(u"NullForZeroDate", prNullForZeroDate, rs, true));
    // CheckRowVersion is aimed at the data set service class rather than the record set.
    l.Add(std::make_unique<TBooleanOption>(u"CheckRowVersion", prCheckRowVersion,
                                           Classes<TCustomMyDataSetService>(), false));
    l.Add(std::make_unique<TBooleanOption>(u"EnableBoolean", prEnableBoolean, rs, true));
    l.Add(std::make_unique<TBooleanOption>(u"CreateConnection", prCreateConnection, rs, true));
    l.Add(std::make_unique<TBooleanOption>(u"BinaryAsString", prBinaryAsString, rs, true));
}

void TMySQLUniProvider::CreateScriptOptions() {
    // Creates an empty list on first call, so this provider declares no script options.
    if (!FScriptOptions) FScriptOptions = NewOptionsList();
}

void TMySQLUniProvider::CreateLoaderOptions() {
    if (FLoaderOptions) return;
    FLoaderOptions = NewOptionsList();
    TOptionsList& l = *FLoaderOptions;
    const auto loader = Classes<TMyLoader>();
    l.Add(std::make_unique<TBooleanOption>(u"LockTable", prLock, loader, false));
    l.Add(std::make_unique<TBooleanOption>(u"Delayed", prDelayed, loader, false));
    l.Add(std::make_unique<TIntegerOption>(u"RowsPerQuery", prRowsPerQuery, loader, 0));
    l.Add(std::make_unique<TEnumeratorOption>(
        u"DuplicateKeys", prDuplicateKeys, loader,
        std::vector<std::u16string>{u"_dkNone", u"_dkIgnore", u"_dkReplace"}, _dkNone));
    l.Add(std::make_unique<TBooleanOption>(u"QuoteNames", prQuoteNames, loader, false));
}

void TMySQLUniProvider::CreateDumpOptions() {
    if (FDumpOptions) return;
    FDumpOptions = NewOptionsList();
    TOptionsList& l = *FDumpOptions;
    // Codes are handed out by pre-increment, so AddLock gets 2001, UseDelayedIns 2005,
    // CommitBatchSize 2006, InsertType 2007 and BackupTables through BackupStoredProcs 2008 to
    // 2012. Inserting or reordering entries shifts every later code.
    const auto dump = Classes<TCustomMyDumpProcessor>();
    // Property codes of the dump processor's own numbering.
    int code = 2000;
    for (const auto& [name, value] :
         std::vector<std::pair<const char16_t*, bool>>{{u"AddLock", false},
                                                       {u"DisableKeys", false},
                                                       {u"HexBlob", false},
                                                       {u"UseExtSyntax", true},
                                                       {u"UseDelayedIns", false}})
        l.Add(std::make_unique<TBooleanOption>(name, ++code, dump, value));
    // CommitBatchSize takes the code right after the first boolean group.
    l.Add(std::make_unique<TIntegerOption>(u"CommitBatchSize", ++code, dump, 0));
    l.Add(std::make_unique<TEnumeratorOption>(
        u"InsertType", ++code, dump,
        std::vector<std::u16string>{u"_itInsert", u"_itInsertIgnore", u"_itReplaceInto"},
        _itInsert));
    // The second boolean group continues the same counter, so these codes depend on all the
    // entries above.
    for (const auto& [name, value] :
         std::vector<std::pair<const char16_t*, bool>>{{u"BackupTables", false},
                                                       {u"BackupViews", false},
                                                       {u"BackupData", true},
                                                       {u"BackupTriggers", false},
                                                       {u"BackupStoredProcs", false}})
        l.Add(std::make_unique<TBooleanOption>(name, ++code, dump, value));
}

// ---------------------------------------------------------------------------------------------
// Registration

void RegisterMySQLUniProvider() {
    TUniProviders& registry = UniProviders();
    // Registration is skipped only if the "MySQL" entry is already a TMySQLUniProvider. A provider
    // of another type under that name does not stop this registration. Because dynamic_cast of a
    // null pointer gives null, an empty slot also leads to registration.
    if (dynamic_cast<TMySQLUniProvider*>(registry.GetProvider(u"MySQL"))) return;
    // After registering, the two formatter tables are touched so their static initialisation
    // happens here, not during the first statement that formats a function.
    registry.RegisterProvider<TMySQLUniProvider>();
    // Built before anyone formats a statement.
    (void)TMySqlFormatter::Functions();
    (void)TMySqlFormatter::Macros();
}

void UnRegisterMySQLUniProvider() {
    // Removes whatever provider is registered as "MySQL", whichever class it is.
    UniProviders().UnRegisterProvider(u"MySQL");
}

} // namespace rivalon
