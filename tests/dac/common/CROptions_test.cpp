/*
 * Tests the typed option descriptors and the option list that parses "Prefix.Name=Value" lines and
 * applies them. Each option kind turns text into a TVariant with GetAsNative, trimming surrounding
 * blanks, and rejects bad text with one uniform "Invalid value" message. TOptionsList finds
 * options by name without regard to case. ImportOptions calls the given setter for every option
 * registered for the exact target type, using the line's value or else the option's default.
 * TargetA records every SetProp call so the order and values can be compared.
 */
#include "dac/common/CRObject.h"
#include "dac/common/CROptions.h"
#include "platform/Exception.h"
#include "support/MessageOf.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace rivalon {
namespace {

using rivalon::test::MessageOf;

// Records each (code, value) pair in call order; GetProp always reports nothing.
struct TargetA : TCRObject {
    std::vector<std::pair<int, TVariant>> set;
    bool SetProp(int prop, const TVariant& v) override {
        set.emplace_back(prop, v);
        return true;
    }
    bool GetProp(int, TVariant&) const override { return false; }
};
// TargetB derives from TargetA but has its own type_index, which shows that option matching is
// exact.
struct TargetB : TargetA {};

TEST(Options, ValidationByKind) {
    const std::vector<std::type_index> cls{typeid(TargetA)};
    TIntegerOption timeout(u"ConnectionTimeout", prConnectionTimeout, cls, 15);
    TBooleanOption unicode(u"UseUnicode", prUseUnicode, cls, false);
    // Indices run from 0 to 2, so "MPTCP" matches mpTCP without regard to case and gives 1.
    TEnumeratorOption protocol(u"Protocol", 1005, cls, {u"mpDefault", u"mpTCP", u"mpPipe"}, 0);
    // "second" gives 1: input may leave out an enumerator's leading underscore, while "_second"
    // itself is in the rejected list below.
    TEnumeratorOption under(u"Kind", 1, cls, {u"_first", u"_second"}, 0);
    TStringOption charset(u"Charset", 1003, cls, u"");

    EXPECT_EQ(timeout.GetAsNative(u" 30 "), TVariant(int32_t{30}));
    EXPECT_EQ(timeout.GetAsNative(u"-7"), TVariant(int32_t{-7}));
    // A "$" prefix reads hexadecimal: $1F gives 31.
    EXPECT_EQ(timeout.GetAsNative(u"$1F"), TVariant(int32_t{31}));
    EXPECT_EQ(unicode.GetAsNative(u"  tRuE\t"), TVariant(true));
    EXPECT_EQ(unicode.GetAsNative(u"False"), TVariant(false));
    EXPECT_EQ(protocol.GetAsNative(u"MPTCP"), TVariant(int32_t{1}));
    EXPECT_EQ(under.GetAsNative(u"second"), TVariant(int32_t{1}));
    EXPECT_EQ(charset.GetAsNative(u" utf8 "), TVariant(std::u16string(u"utf8")));

    // Rejected inputs include empty text, a value beyond int32 range, a fraction, and booleans
    // spelled other than true/false.
    const std::vector<std::pair<const TOption*, std::u16string>> bad{
        {&timeout, u"abc"}, {&timeout, u""},  {&timeout, u"99999999999"}, {&timeout, u"1.5"},
        {&unicode, u"yes"}, {&unicode, u"1"}, {&protocol, u"mpHttp"},     {&under, u"_second"},
    };
    for (const auto& [option, value] : bad)
        EXPECT_EQ(MessageOf([&] { option->GetAsNative(value); }),
                  u"Invalid value: " + value + u" for option " + option->GetOptionName());
}

TEST(Options, LinesAndImport) {
    TOptionLine line;
    // The value starts after the first '=', so later dots and '=' stay in it; the prefix is taken
    // only from a dot before that '='.
    ASSERT_TRUE(ParseOptionLine(u"MySQL.Charset=a.b=c", line));
    EXPECT_EQ(line.Prefix, u"MySQL");
    EXPECT_EQ(line.Name, u"Charset");
    EXPECT_EQ(line.Value, u"a.b=c");
    ASSERT_TRUE(ParseOptionLine(u"Charset=x.y", line));
    EXPECT_EQ(line.Prefix, u"");
    EXPECT_EQ(line.Value, u"x.y");
    // A line without '=' does not parse.
    EXPECT_FALSE(ParseOptionLine(u"MySQL.Charset", line));

    TOptionsList list(u"MySQL");
    list.Add(std::make_unique<TIntegerOption>(u"ConnectionTimeout", prConnectionTimeout,
                                              std::vector<std::type_index>{typeid(TargetA)}, 15));
    list.Add(std::make_unique<TBooleanOption>(
        u"UseUnicode", prUseUnicode, std::vector<std::type_index>{typeid(TargetA), typeid(TargetB)},
        false));
    list.Add(std::make_unique<TStringOption>(u"Charset", 1003,
                                             std::vector<std::type_index>{typeid(TargetB)}, u""));
    EXPECT_EQ(list.Find(u"useunicode")->GetPropCode(), prUseUnicode);

    // Every applicable option is set, listed ones with their value, others with the default;
    // another provider's prefix does not count.
    TargetA a;
    // Trace: the "Other" prefix does not match, so ConnectionTimeout gets its default of 15. The
    // "mysql" prefix matches without regard to case and " true" is trimmed to true. Charset is
    // registered only for TargetB, so it is not set here.
    list.ImportOptions({u"Other.ConnectionTimeout=99", u"mysql.USEUNICODE= true"}, typeid(a),
                       [&](int c, const TVariant& v) { a.SetProp(c, v); });
    ASSERT_EQ(a.set.size(), 2u);
    EXPECT_EQ(a.set[0], (std::pair<int, TVariant>{prConnectionTimeout, int32_t{15}}));
    EXPECT_EQ(a.set[1], (std::pair<int, TVariant>{prUseUnicode, true}));

    // Classes match exactly, not by inheritance.
    TargetB b;
    // ConnectionTimeout is registered only for TargetA, so its line is ignored for TargetB.
    // Charset is not listed, so it gets its empty default. The recorded order matches the order
    // the options were added.
    list.ImportOptions({u"UseUnicode=False", u"ConnectionTimeout=5"}, typeid(b),
                       [&](int c, const TVariant& v) { b.SetProp(c, v); });
    ASSERT_EQ(b.set.size(), 2u);
    EXPECT_EQ(b.set[0], (std::pair<int, TVariant>{prUseUnicode, false}));
    EXPECT_EQ(b.set[1], (std::pair<int, TVariant>{1003, std::u16string()}));

    // A bad value in a matching line makes ImportOptions throw the same message as GetAsNative.
    EXPECT_EQ(MessageOf([&] {
                  list.ImportOptions({u"ConnectionTimeout=abc"}, typeid(a),
                                     [](int, const TVariant&) {});
              }),
              u"Invalid value: abc for option ConnectionTimeout");
}

} // namespace
} // namespace rivalon
