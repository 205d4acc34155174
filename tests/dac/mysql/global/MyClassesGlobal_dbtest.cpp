// Provider tests that change the server's global state: they run on a server of their own (the
// game's, in turn with its tests), so that no session of another test inherits the change.
#include "dac/mysql/MyClasses.h"
#include "dac/mysql/MyProviderKit.h"
#include "support/TestDb.h"

#include <gtest/gtest.h>
#include <string>

using namespace rivalon;
using namespace rivalon::test;

namespace {

// Sets the global sql_mode for the test's lifetime and puts the old one back.
struct GlobalSqlMode {
    std::string old;
    explicit GlobalSqlMode(const std::string& addition) {
        const std::string mode = TestDb::rootSql("SELECT @@GLOBAL.sql_mode;");
        old = mode.substr(0, mode.find('\n'));
        TestDb::rootSql("SET GLOBAL sql_mode = CONCAT(@@GLOBAL.sql_mode, '," + addition + "');");
    }
    ~GlobalSqlMode() {
        try {
            TestDb::rootSql("SET GLOBAL sql_mode = '" + old + "';");
        } catch (...) {
        }
    }
};

TEST(MyProviderGlobal, HostileTextsWithTheModeSetGlobally) {
    GlobalSqlMode mode("NO_BACKSLASH_ESCAPES");
    auto c = Open();
    EXPECT_FALSE(c->UseBackslashes());
    HostileRoundTrip(*c, HostileTexts());
    auto wide = Open({{prCharset, std::u16string(u"utf8mb4")}});
    EXPECT_FALSE(wide->UseBackslashes());
    HostileRoundTrip(*wide, HostileTextsWithFourByteCharacters());
    auto checked = Open({{prCheckBackslashes, true}});
    EXPECT_FALSE(checked->GetNeedBackslashes());
}

} // namespace
