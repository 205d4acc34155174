// The MySQL provider's registration and option tables, applied to its implementation objects.
#include "components/MySQLUniProvider.h"
#include "dac/mysql/MyClasses.h"
#include "platform/CodePage.h"
#include "support/MessageOf.h"

#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

using namespace rivalon;
using rivalon::test::MessageOf;

namespace {

// Registering is repeatable, since a repeat keeps the first instance, as the first test checks.
// The mixed-case lookup works because the registry matches names regardless of letter case, as
// that test also shows.
TMySQLUniProvider& Provider() {
    RegisterMySQLUniProvider();
    auto* p = dynamic_cast<TMySQLUniProvider*>(UniProviders().GetProvider(u"mySQL"));
    EXPECT_NE(p, nullptr);
    return *p;
}

// Once a component object exists, the provider is expected to be registered, and registering again
// must not replace it. Its factories are checked down the chain: the provider builds the MySQL
// connection, the connection builds the command, record set and transaction, and the formatter
// quotes with backticks.
TEST(MySQLUniProvider, RegisteredUnderMySQLOnce) {
    TMySQLUniProviderComponent component;
    TUniProvider* first = UniProviders().GetProvider(u"MySQL");
    ASSERT_NE(first, nullptr);
    RegisterMySQLUniProvider();
    EXPECT_EQ(UniProviders().GetProvider(u"mysql"), first);
    EXPECT_EQ(first->GetProviderName(), u"MySQL");
    EXPECT_TRUE(first->IsDatabaseSupported());
    EXPECT_TRUE(first->IsPortSupported());
    auto connection = first->GetConnectionClass().Create();
    EXPECT_NE(dynamic_cast<TMySQLConnection*>(connection.get()), nullptr);
    auto* c = static_cast<TMySQLConnection*>(connection.get());
    EXPECT_TRUE(c->GetCommandClass().Create() != nullptr);
    EXPECT_NE(dynamic_cast<TMySQLRecordSet*>(c->GetRecordSetClass().Create().get()), nullptr);
    EXPECT_NE(dynamic_cast<TMySQLTransaction*>(c->GetTransactionClass().Create().get()), nullptr);
    auto formatter = first->GetSqlFormatterClass().Create();
    EXPECT_EQ(formatter->LeftQuote(), u'`');
    EXPECT_EQ(formatter->RightQuote(), u'`');
}

// Options go only to their classes' exact objects; every applicable one is set, to its default
// when the text does not name it.
TEST(MySQLUniProvider, ConnectionDefaults) {
    // Every option is first moved off its default with SetProp. The later read then proves that
    // SetObjectProps wrote the defaults back rather than leaving the earlier values.
    TMySQLConnection c;
    const std::vector<std::pair<int, TVariant>> changed = {{prConnectionTimeout, int32_t{99}},
                                                           {prCharset, std::u16string(u"gbk")},
                                                           {prUseUnicode, true},
                                                           {prOptimizedBigInt, true},
                                                           {prNullForZeroZorvelDate, true},
                                                           {prCompress, true},
                                                           {prProtocol, int32_t{mpTCP}},
                                                           {prInteractive, true},
                                                           {prIPVersion, int32_t{1}},
                                                           {prSSLCipher, std::u16string(u"x")},
                                                           {prSSLCA, std::u16string(u"x")},
                                                           {prSSLKey, std::u16string(u"x")},
                                                           {prSSLCert, std::u16string(u"x")},
                                                           {prHttpUrl, std::u16string(u"x")},
                                                           {prHttpUsername, std::u16string(u"x")},
                                                           {prHttpPassword, std::u16string(u"x")},
                                                           {prProxyHostname, std::u16string(u"x")},
                                                           {prProxyPort, int32_t{8}},
                                                           {prProxyUsername, std::u16string(u"x")},
                                                           {prProxyPassword, std::u16string(u"x")},
                                                           {prHttpTrustServerCertificate, true},
                                                           {prEmbedded, true}};
    for (const auto& [code, value] : changed)
        c.SetProp(code, value);
    // With no option texts, each applicable option takes its default; for example,
    // ConnectionTimeout goes from 99 back to 15 and Embedded from true back to false.
    Provider().SetObjectProps(c, {});
    // CheckPrecision was never changed above, so its entry checks that an untouched property still
    // reads its default, true, after the call.
    const std::vector<std::pair<int, TVariant>> expected = {{prConnectionTimeout, int32_t{15}},
                                                            {prCharset, std::u16string()},
                                                            {prUseUnicode, false},
                                                            {prOptimizedBigInt, false},
                                                            {prNullForZeroZorvelDate, false},
                                                            {prCompress, false},
                                                            {prProtocol, int32_t{mpDefault}},
                                                            {prEmbedded, false},
                                                            {prInteractive, false},
                                                            {prIPVersion, int32_t{0}},
                                                            {prSSLCipher, std::u16string()},
                                                            {prSSLCA, std::u16string()},
                                                            {prSSLKey, std::u16string()},
                                                            {prSSLCert, std::u16string()},
                                                            {prHttpUrl, std::u16string()},
                                                            {prHttpUsername, std::u16string()},
                                                            {prHttpPassword, std::u16string()},
                                                            {prProxyHostname, std::u16string()},
                                                            {prProxyPort, int32_t{0}},
                                                            {prProxyUsername, std::u16string()},
                                                            {prProxyPassword, std::u16string()},
                                                            {prHttpTrustServerCertificate, false},
                                                            {prCheckPrecision, true}};
    // The property code is streamed with each failure so the output names which one differs.
    for (const auto& [code, value] : expected) {
        TVariant v;
        ASSERT_TRUE(c.GetProp(code, v)) << code;
        EXPECT_EQ(v, value) << code;
    }
}

// A freshly defaulted record set reads true for its four boolean options and 0 for CommandTimeout.
// A prefixed text and a plain text then change one value each.
TEST(MySQLUniProvider, RecordSetDefaultsAndNothingForItsCommand) {
    TMySQLRecordSet rs;
    Provider().SetObjectProps(rs, {});
    TVariant v;
    ASSERT_TRUE(rs.GetProp(prFetchAll, v));
    EXPECT_TRUE(std::get<bool>(v));
    ASSERT_TRUE(rs.GetProp(prNullForZeroDate, v));
    EXPECT_TRUE(std::get<bool>(v));
    ASSERT_TRUE(rs.GetProp(prEnableBoolean, v));
    EXPECT_TRUE(std::get<bool>(v));
    ASSERT_TRUE(rs.GetProp(prBinaryAsString, v));
    EXPECT_TRUE(std::get<bool>(v));
    ASSERT_TRUE(rs.GetProp(prCommandTimeout, v));
    EXPECT_EQ(std::get<int32_t>(v), 0);

    // The MySQL. prefix names this provider, so 30 applies, and False is read as a boolean value.
    Provider().SetObjectProps(rs, {u"MySQL.CommandTimeout=30", u"FetchAll=False"});
    ASSERT_TRUE(rs.GetProp(prFetchAll, v));
    EXPECT_FALSE(std::get<bool>(v));
    ASSERT_TRUE(rs.GetProp(prCommandTimeout, v));
    EXPECT_EQ(std::get<int32_t>(v), 30);
}

TEST(MySQLUniProvider, OptionTexts) {
    TMySQLConnection c;
    // One call covers several rules. The prefix and option name match in any case, and blanks
    // around a value are trimmed. An entry prefixed with another provider is skipped, so
    // ConnectionTimeout keeps its default of 15, and an enumerated option can be given by its
    // value name.
    Provider().SetObjectProps(
        c, {u"mysql.USEUNICODE= True ", u"Oracle.ConnectionTimeout=99", u"Protocol=mpTCP"});
    TVariant u, t, p;
    c.GetProp(prUseUnicode, u);
    c.GetProp(prConnectionTimeout, t);
    c.GetProp(prProtocol, p);
    EXPECT_EQ(u, TVariant(true));
    EXPECT_EQ(t, TVariant(int32_t{15}));
    EXPECT_EQ(p, TVariant(int32_t{mpTCP}));
    // A value that does not parse for the option's type raises a message naming both the text and
    // the option, and yes is not read as a boolean.
    EXPECT_EQ(MessageOf([&] { Provider().SetObjectProps(c, {u"ConnectionTimeout=abc"}); }),
              u"Invalid value: abc for option ConnectionTimeout");
    EXPECT_EQ(MessageOf([&] { Provider().SetObjectProps(c, {u"UseUnicode=yes"}); }),
              u"Invalid value: yes for option UseUnicode");
    // The command object takes its own CommandTimeout in the same text form.
    TMySQLCommand command;
    Provider().SetObjectProps(command, {u"CommandTimeout=7"});
    TVariant v;
    ASSERT_TRUE(command.GetProp(prCommandTimeout, v));
    EXPECT_EQ(std::get<int32_t>(v), 7);
}

// The TLS mode by its value names, as the MYSQL_OPT_SSL_MODE value the connection hands on;
// smDefault (the default) leaves the session's own.
TEST(MySQLUniProvider, SSLModeOption) {
    TMySQLConnection c;
    // Each row pairs a value name with the integer the connection then reports. The row containing
    // = is used as written, showing the provider prefix and a blank before the value, while the
    // others get SSLMode= put in front.
    const std::pair<const char16_t*, int32_t> rows[] = {{u"smDisabled", 1},
                                                        {u"smPreferred", 2},
                                                        {u"smRequired", 3},
                                                        {u"smVerifyCA", 4},
                                                        {u"MySQL.SSLMode= smVerifyIdentity", 5},
                                                        {u"smDefault", 0}};
    for (const auto& [text, mode] : rows) {
        const std::u16string line = std::u16string(text).find(u'=') == std::u16string::npos
                                        ? u"SSLMode=" + std::u16string(text)
                                        : std::u16string(text);
        // SSLCACert is passed alongside each mode and reads back through prSSLCA, so the CA path
        // is checked on every mode change.
        Provider().SetObjectProps(c, {line, u"SSLCACert=/x/ca.pem"});
        TVariant v, ca;
        ASSERT_TRUE(c.GetProp(prSSLMode, v));
        EXPECT_EQ(v, TVariant(mode)) << Utf16ToUtf8(line);
        ASSERT_TRUE(c.GetProp(prSSLCA, ca));
        EXPECT_EQ(ca, TVariant(std::u16string(u"/x/ca.pem")));
    }
    // A mode set directly returns to smDefault when an empty list is applied, like any option the
    // texts do not name.
    c.SetProp(prSSLMode, int32_t{smRequired});
    Provider().SetObjectProps(c, {});
    TVariant v;
    ASSERT_TRUE(c.GetProp(prSSLMode, v));
    EXPECT_EQ(v, TVariant(int32_t{smDefault}));
    // Only the value names are accepted, so VERIFY_IDENTITY gets the usual invalid-value message.
    EXPECT_EQ(MessageOf([&] { Provider().SetObjectProps(c, {u"SSLMode=VERIFY_IDENTITY"}); }),
              u"Invalid value: VERIFY_IDENTITY for option SSLMode");
}

TEST(MySQLUniProvider, FormatterTables) {
    // FormatFunction upper-cases the name and joins the arguments with a comma and a blank.
    // DATEADD takes unit, count and date, so DAY, 3, d becomes (d + INTERVAL '3' DAY). DATEDIFF
    // with one argument raises the argument-count error, and the PROVIDER macro reads MySQL.
    EXPECT_EQ(TMySqlFormatter::FormatFunction(u"upper", {u"x"}), u"UPPER(x)");
    EXPECT_EQ(TMySqlFormatter::FormatFunction(u"DATEADD", {u"DAY", u"3", u"d"}),
              u"(d + INTERVAL '3' DAY)");
    EXPECT_EQ(TMySqlFormatter::FormatFunction(u"LOCATE", {u"a", u"b"}), u"LOCATE(a, b)");
    EXPECT_EQ(MessageOf([] { TMySqlFormatter::FormatFunction(u"DATEDIFF", {u"a"}); }),
              u"Wrong argument count for function: DATEDIFF");
    EXPECT_EQ(TMySqlFormatter::Macros().at(u"PROVIDER"), u"MySQL");
}

} // namespace
