// The private server carries the game schema and the game's least-privilege account.
#include "support/TestDb.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>

using rivalon::test::TestDb;

namespace {

// Runs one statement as the game's account over TCP with the command-line client; returns the
// exit status and the combined output.
int asGame(const std::string& sql, std::string* out) {
    // --no-defaults ignores option files, and -N -B print bare tab-separated values. 2>&1 captures
    // the client's error text, so the "denied" message can be checked. sql is placed inside double
    // quotes, so it must not contain any itself.
    std::string cmd = "mariadb --no-defaults --protocol=tcp -h 127.0.0.1 -P " +
                      std::to_string(TestDb::port()) + " -u" + TestDb::kGameUser + " -p" +
                      TestDb::kGamePassword + " halcyra -N -B -e \"" + sql + "\" 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    char buf[512];
    out->clear();
    size_t n;
    // Reads until end of file, so out holds all output, including error lines.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out->append(buf, n);
    // pclose returns the client's wait status, which is non-zero when the statement failed.
    return pclose(p);
}

} // namespace

TEST(TestDbSchema, HasTheFiveTables) {
    std::string t = TestDb::rootSql("select group_concat(table_name order by table_name) from "
                                    "information_schema.tables where table_schema='halcyra';");
    // Table names are joined in sorted order. rootSql's output ends with a newline.
    EXPECT_EQ(t, "exp,log,luta,personagens,usuarios\n");
}

TEST(TestDbSchema, GameAccountRunsOnlyTheGameStatements) {
    std::string out;
    // id_conta = -1 matches no row, so nothing changes, but the server still checks the privilege.
    EXPECT_EQ(asGame("select count(*) from exp", &out), 0) << out;
    EXPECT_EQ(asGame("update personagens set energia_atual = 9 where id_conta = -1", &out), 0)
        << out;
    // The hp update is refused while the energia_atual update passes, so the grant is per column.
    struct Refused {
        const char* sql;
    } refused[] = {
        {"delete from usuarios"},
        {"drop table log"},
        {"update personagens set hp = 99 where id_conta = -1"},
        {"update usuarios set senha = 'x' where id_conta = -1"},
        {"select * from log"},
        {"truncate table luta"},
        {"create table t (a int)"},
    };
    for (const auto& r : refused) {
        EXPECT_NE(asGame(r.sql, &out), 0) << r.sql;
        // Each refusal must mention "denied", so a statement that fails for another reason, such
        // as a syntax error, does not pass.
        EXPECT_NE(out.find("denied"), std::string::npos) << r.sql << ": " << out;
    }
}
