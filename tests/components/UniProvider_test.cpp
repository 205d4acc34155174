/*
 * Tests the provider registry and a single provider, using the TestProvider double. The registry
 * tests check that kinds are found by name in any letter case, what errors empty, unknown and
 * unregistered names give, and how registering and unregistering a provider class changes the live
 * provider count. The last test checks that a provider's option lists turn "Name=Value" strings
 * into typed properties on a connection, record set or command, and reject values that do not
 * parse. The tests read gCreated and gLiveProviders, counters declared with TestProvider, and
 * clear gCreated before counting.
 */
#include "components/TestProvider.h"
#include "components/UniProvider.h"
#include "dac/common/DatabaseError.h"
#include "platform/Exception.h"
#include "support/MessageOf.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace rivalon {
namespace {

using namespace rivalon::test;

// Reports a name that has no registered description, so registering this class must fail.
class OtherNameProvider : public TestProvider {
public:
    std::u16string GetProviderName() const override { return u"Nowhere"; }
};

TEST(UniProviders, KnownKindsAndMessages) {
    // The shared registry already holds kinds registered elsewhere, so the count is compared
    // before and after rather than against a fixed number.
    TUniProviders& r = UniProviders();
    // A kind registered again under another case of its name is the same kind.
    const std::size_t kinds = r.Count();
    r.RegisterProviderDesc(u"MYSQL", u"Other");
    EXPECT_EQ(r.Count(), kinds);
    EXPECT_EQ(r.FindProviderDesc(u"mysql")->GetProviderShortName(), u"MySQL");
    ASSERT_NE(r.FindProviderDesc(u"mySQL"), nullptr);
    EXPECT_EQ(r.FindProviderDesc(u"mySQL")->GetProviderName(), u"MySQL");
    EXPECT_EQ(r.FindProviderDesc(u"sql server")->GetProviderShortName(), u"SQLServer");
    EXPECT_EQ(r.FindProviderDesc(u"Nope"), nullptr);
    // A described kind with no provider registered gives null rather than throwing.
    EXPECT_EQ(r.GetProvider(u"oracle"), nullptr);
    EXPECT_EQ(r.GetProvider(u"Nope"), nullptr);

    // A try block instead of MessageOf, so the exception's type EDatabaseError is checked as well
    // as its text.
    try {
        r.CheckProviderName(u"");
        FAIL() << "no exception";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), u"Provider is not defined");
    }
    EXPECT_EQ(MessageOf([&] { r.GetProviderDesc(u"Nope"); }), u"Nope is not a valid provider name");
    EXPECT_EQ(MessageOf([&] { r.CheckProviderName(u"Nope"); }),
              u"Nope is not a valid provider name");
    // A known kind with no provider gets a longer message built from its short name: "SQLServer"
    // gives the SQLServerUniProvider unit and the TSQLServerUniProvider component.
    EXPECT_EQ(MessageOf([&] { r.CheckProviderName(u"sql server"); }),
              u"SQL Server provider is not registered. You should add the SQLServerUniProvider "
              u"unit to the uses "
              u"clause of any unit in your project or place the TSQLServerUniProvider component on "
              u"the form.");
}

TEST(UniProviders, RegistrationKeepsOneProvider) {
    // A local registry, so the counts below depend only on this test.
    TUniProviders r;
    r.RegisterProviderDesc(u"MySQL", u"MySQL");
    r.RegisterProviderDesc(u"mysql", u"Other"); // a name already there is not added again
    r.RegisterProviderDesc(u"Oracle", u"Oracle");
    EXPECT_EQ(r.Count(), 2u);
    EXPECT_EQ(r.FindProviderDesc(u"MYSQL")->GetProviderShortName(), u"MySQL");

    gCreated.clear();
    // gCreated shows the order in which registering builds the provider's parts.
    r.RegisterProvider<TestProvider>();
    EXPECT_EQ(gCreated, (std::vector<std::string>{"connection", "sql", "dataset"}));
    TUniProvider* first = r.GetProvider(u"mySQL");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(gLiveProviders, 1);
    r.CheckProviderName(u"mysql"); // registered: nothing to report

    // Registering the same class again leaves the live count at 1, and the description still
    // points at the provider the registry returns.
    r.RegisterProvider<TestProvider>();
    EXPECT_EQ(gLiveProviders, 1);
    EXPECT_NE(r.GetProvider(u"MySQL"), nullptr);
    EXPECT_EQ(r.FindProviderDesc(u"MySQL")->GetProvider(), r.GetProvider(u"mysql"));

    // The failed registration adds no live provider.
    EXPECT_EQ(MessageOf([&] { r.RegisterProvider<OtherNameProvider>(); }),
              u"Nowhere is not a valid provider name");
    EXPECT_EQ(gLiveProviders, 1);

    EXPECT_EQ(r.GetProvider(u"Oracle"), nullptr);
    EXPECT_EQ(MessageOf([&] { r.CheckProviderName(u"oracle"); }),
              u"Oracle provider is not registered. You should add the OracleUniProvider unit to "
              u"the uses clause of "
              u"any unit in your project or place the TOracleUniProvider component on the form.");

    // Unregistering removes the provider, and the live count drops to 0.
    r.UnRegisterProvider(u"MySQL");
    EXPECT_EQ(r.GetProvider(u"MySQL"), nullptr);
    EXPECT_EQ(gLiveProviders, 0);
}

TEST(TUniProvider, OptionListsAndSetObjectProps) {
    TestProvider p;
    // Must run before the option lists below are read.
    p.CreateOptions();
    EXPECT_EQ(p.GetConnectionOptions().GetPrefix(), u"MySQL");
    EXPECT_EQ(p.GetConnectionOptions().Count(), 2u);
    EXPECT_EQ(p.GetScriptOptions().Count(), 0u);
    EXPECT_EQ(p.GetTransactionOptions().Count(), 0u);
    EXPECT_EQ(p.GetTransactionOptions().GetPrefix(), u"MySQL");
    EXPECT_EQ(p.CheckParamName(u"Login"), u"Login");
    EXPECT_EQ(p.GetFieldTypeMapClass().GetDataType(ftInteger), dtInt32);

    TestConnection c;
    // The prefixed name matches the UseUnicode option. ConnectionTimeout also arrives, with 15,
    // though it was not given, so defaults are applied too.
    p.SetObjectProps(c, {u"MySQL.UseUnicode=True"});
    ASSERT_EQ(c.props.size(), 2u);
    EXPECT_EQ(c.props[0], (std::pair<int, TVariant>{prConnectionTimeout, int32_t{15}}));
    EXPECT_EQ(c.props[1], (std::pair<int, TVariant>{prUseUnicode, true}));

    // A record set receives the data-set options; its command none of them.
    TestRecordSet rs;
    p.SetObjectProps(rs, {});
    ASSERT_EQ(rs.props.size(), 2u);
    EXPECT_EQ(rs.props[0], (std::pair<int, TVariant>{prFetchAll, true}));
    EXPECT_EQ(rs.props[1], (std::pair<int, TVariant>{prCommandTimeout, int32_t{0}}));
    EXPECT_TRUE(rs.GetFetchAll());
    EXPECT_TRUE(static_cast<TestCommand*>(rs.GetCommand())->props.empty());

    TestCommand cmd;
    // A name without the provider prefix is accepted as well.
    p.SetObjectProps(cmd, {u"CommandTimeout=30"});
    ASSERT_EQ(cmd.props.size(), 1u);
    EXPECT_EQ(cmd.props[0], (std::pair<int, TVariant>{prCommandTimeout, int32_t{30}}));

    // A value that does not parse as the option's type is rejected, and the message names both the
    // value and the option.
    EXPECT_EQ(MessageOf([&] { p.SetObjectProps(c, {u"ConnectionTimeout=abc"}); }),
              u"Invalid value: abc for option ConnectionTimeout");
    EXPECT_EQ(MessageOf([&] { p.SetObjectProps(c, {u"UseUnicode=yes"}); }),
              u"Invalid value: yes for option UseUnicode");
}

} // namespace
} // namespace rivalon
