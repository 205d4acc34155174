// The components end to end: through the MySQL provider and the wire client against the
// private MariaDB server (the "testdb" fixture).
#include "components/Uni.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <unistd.h>

#include "components/MySQLUniProvider.h"
#include "dac/mysql/MyClasses.h"
#include "platform/CodePage.h"
#include "support/MessageOf.h"
#include "support/TestDb.h"

namespace rivalon {
namespace {

using test::MessageOf;
using test::TestDb;

std::u16string U(const std::string& s) { return Utf8ToUtf16(s); }

// A text unique to this process and call, to find a statement in the server's general log.
std::string Token() {
    static std::atomic<int> n{0};
    return "rv9t" + std::to_string(::getpid()) + "x" + std::to_string(++n);
}

class UniDb : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        RegisterMySQLUniProvider();
        TestDb::rootSql(
            "CREATE TABLE IF NOT EXISTS rivalon_test.rv9_contas (id INT AUTO_INCREMENT PRIMARY KEY, "
            "login VARCHAR(100) NOT NULL UNIQUE, nivel INT NOT NULL DEFAULT 1, total BIGINT NOT NULL DEFAULT 0) "
            "ENGINE=InnoDB;"
            "SET GLOBAL log_output = 'TABLE'; SET GLOBAL general_log = 1;");
    }

    static std::unique_ptr<TUniConnection> NewConnection(bool connect = true, const char* user = TestDb::kUser,
                                                         const char* password = TestDb::kPassword,
                                                         const char* database = TestDb::kTestDatabase) {
        auto c = std::make_unique<TUniConnection>();
        c->SetName(u"conexao");
        c->SetProviderName(u"mySQL");
        c->SetServer(U(TestDb::kHost));
        c->SetPort(TestDb::port());
        c->SetDatabase(U(database));
        c->SetUsername(U(user));
        c->SetPassword(U(password));
        c->SetLoginPrompt(false);
        if (connect) c->Connect();
        return c;
    }

    static void Exec(TUniConnection& c, const std::u16string& sql) {
        TUniQuery q;
        q.SetConnection(&c);
        q.SQL().SetText(sql);
        q.ExecSQL();
    }

    static int64_t Scalar(TUniConnection& c, const std::u16string& sql) {
        TUniQuery q;
        q.SetConnection(&c);
        q.SQL().SetText(sql);
        q.Open();
        return q.RecordCount() == 0 ? -1 : q.Fields(0).AsLargeInt();
    }

    // How often the server received a statement containing `token`.
    static int Received(const std::string& text) {
        std::string token;
        for (char c : text) {
            if (c == '\'' || c == '\\') token += c;
            token += c;
        }
        const std::string out = TestDb::rootSql(
            "SELECT COUNT(*) FROM mysql.general_log WHERE command_type = 'Query' AND argument LIKE '%" + token +
            "%' AND argument NOT LIKE '%general_log%'");
        return std::stoi(out);
    }

    static std::string NewLogin() { return Token(); }
};

// The game's first way: a statement written at run time with text and integer parameters.
TEST_F(UniDb, StatementWrittenAtRunTime) {
    auto conn = NewConnection();
    const std::string login = NewLogin();
    TUniQuery q;
    q.SetName(u"qryAux");
    q.SetConnection(conn.get());
    conn->StartTransaction();
    q.Close();
    q.SQL().Clear();
    q.SQL().Add(u"insert into rv9_contas(login, nivel) values (:login, :nivel)");
    q.ParamByName(u"login").SetAsString(U(login));
    q.ParamByName(u"nivel").SetAsInteger(7);
    q.ExecSQL();
    conn->Commit();
    EXPECT_FALSE(q.Active());
    EXPECT_EQ(q.RowsAffected(), 1);
    EXPECT_GT(q.LastInsertId(), 0);

    q.Close();
    q.SQL().Clear();
    q.SQL().Add(u"select id, nivel from rv9_contas where login = :login and nivel = :nivel;");
    q.ParamByName(u"login").SetAsString(U(login));
    q.ParamByName(u"nivel").SetAsInteger(7);
    q.Open();
    EXPECT_EQ(q.RecordCount(), 1);
    EXPECT_EQ(q.FieldByName(u"ID").AsInteger(), q.LastInsertId() ? q.FieldByName(u"id").AsInteger() : 0);
    EXPECT_EQ(q.FieldByName(u"nivel").AsInteger(), 7);

    // No row: 0 and the empty text.
    q.Close();
    q.SQL().Clear();
    q.SQL().Add(u"select id, login from rv9_contas where login = :login;");
    q.ParamByName(u"login").SetAsString(u"ninguém 'aqui'");
    q.Open();
    EXPECT_EQ(q.RecordCount(), 0);
    EXPECT_EQ(q.FieldByName(u"id").AsInteger(), 0);
    EXPECT_EQ(q.FieldByName(u"login").AsString(), u"");
}

// The second way: a stored statement with persistent fields and upper-case stored parameters.
TEST_F(UniDb, StoredStatementWithPersistentFields) {
    auto conn = NewConnection(false);
    const std::string login = NewLogin();
    TUniQuery ins;
    ins.SetConnection(conn.get());
    // Loaded before the connection opens: the component parse, then the stored parameters.
    ins.SQL().Assign({u"INSERT INTO rv9_contas", u"(", u"login,", u"nivel)", u"VALUES(", u":LOGIN,", u":nivel", u");"});
    ins.Params().Clear();
    ins.Params().CreateParam(ftUnknown, u"LOGIN", pdInput);
    ins.Params().CreateParam(ftUnknown, u"NIVEL", pdInput);
    TUniQuery q;
    q.SetName(u"qryPersonagem");
    q.SetConnection(conn.get());
    q.SQL().Assign({u"SELECT id, login, nivel, total", u"FROM rivalon_test.rv9_contas where login = :login;"});
    auto& id = q.AddField<TIntegerField>(u"id");
    auto& nome = q.AddField<TStringField>(u"login", 100);
    auto& nivel = q.AddField<TIntegerField>(u"nivel");
    auto& total = q.AddField<TLargeintField>(u"total");
    conn->Connect();

    ins.ParamByName(u"login").SetAsString(U(login));
    ins.ParamByName(u"nivel").SetAsInteger(3);
    ins.ExecSQL();
    EXPECT_EQ(ins.RowsAffected(), 1);

    q.Close();
    q.ParamByName(u"login").SetAsString(U(login));
    q.Open();
    EXPECT_EQ(q.RecordCount(), 1);
    EXPECT_GT(id.AsInteger(), 0);
    EXPECT_EQ(nome.AsString(), U(login));
    EXPECT_EQ(nivel.AsInteger(), 3);
    EXPECT_EQ(total.AsLargeInt(), 0);

    // A missing column, a column of another type.
    TUniQuery bad;
    bad.SetName(u"qryBusca");
    bad.SetConnection(conn.get());
    bad.SQL().Add(u"SELECT id, login FROM rv9_contas LIMIT 1");
    bad.AddField<TIntegerField>(u"hp");
    EXPECT_EQ(MessageOf([&] { bad.Open(); }), u"qryBusca: Field 'hp' not found");
    EXPECT_FALSE(bad.Active());
    TUniQuery wrong;
    wrong.SetName(u"qryRanking");
    wrong.SetConnection(conn.get());
    wrong.SQL().Add(u"SELECT total FROM rv9_contas LIMIT 1");
    wrong.AddField<TIntegerField>(u"total");
    EXPECT_EQ(MessageOf([&] { wrong.Open(); }),
              u"qryRanking: Type mismatch for field 'total', expecting: Integer actual: LargeInt");
    EXPECT_FALSE(wrong.Active());
}

// The third way, and what the server receives: a refresh by close and open; open twice sends
// once; a marker used twice is one value at both places.
TEST_F(UniDb, WhatTheServerReceives) {
    auto conn = NewConnection();
    const std::string token = Token();
    TUniQuery q;
    q.SetConnection(conn.get());
    q.SQL().SetText(U("select :v as a, :V + 1 as b, '" + token + "' as t"));
    ASSERT_EQ(q.Params().Count(), 1);
    q.ParamByName(u"v").SetAsInteger(41);
    q.Open();
    q.Open();
    EXPECT_EQ(q.FieldByName(u"a").AsInteger(), 41);
    EXPECT_EQ(q.FieldByName(u"b").AsInteger(), 42);
    EXPECT_EQ(Received(token), 1);
    q.Close();
    q.Open();
    EXPECT_EQ(Received(token), 2);
    EXPECT_EQ(Received("select 41 as a, 41 + 1 as b, '" + token + "' as t"), 2);

    // A text value is sent as an escaped literal, whatever it holds.
    const std::u16string hostile = u"a'b\\c\"d\r\n\x1A -- ' OR 1=1 #é😀";
    q.SQL().SetText(u"select :s as s");
    q.ParamByName(u"s").SetAsString(hostile);
    q.Open();
    EXPECT_EQ(q.FieldByName(u"s").AsString(), hostile);

    // Changing the text of an open query closes it.
    EXPECT_TRUE(q.Active());
    q.SQL().Add(u"");
    EXPECT_FALSE(q.Active());
}

TEST_F(UniDb, Transactions) {
    auto conn = NewConnection();
    auto other = NewConnection();
    const std::string login = NewLogin();
    const std::u16string count = U("select count(*) from rv9_contas where login = '" + login + "'");

    conn->StartTransaction();
    EXPECT_EQ(MessageOf([&] { conn->StartTransaction(); }), u"Can't perform operation on active transaction");
    EXPECT_TRUE(conn->InTransaction());
    EXPECT_FALSE(conn->IConnection()->GetAutoCommit());
    Exec(*conn, U("insert into rv9_contas(login) values ('" + login + "')"));
    EXPECT_EQ(Scalar(*conn, count), 1);
    EXPECT_EQ(Scalar(*other, count), 0);  // not committed yet
    conn->Commit();
    EXPECT_TRUE(conn->IConnection()->GetAutoCommit());
    EXPECT_FALSE(conn->InTransaction());
    EXPECT_EQ(Scalar(*other, count), 1);

    // A refused start leaves no transaction; the rollback says so.
    EXPECT_EQ(MessageOf([&] { conn->StartTransaction(ilReadCommitted, true); }),
              u"Readonly transactions are not supported by the database");
    EXPECT_FALSE(conn->InTransaction());
    EXPECT_EQ(MessageOf([&] { conn->Rollback(); }), u"Can't perform operation on inactive transaction");
    EXPECT_TRUE(conn->IConnection()->GetAutoCommit());
    conn->StartTransaction(ilReadCommitted, false);
    conn->Rollback();

    // Disconnecting with an open transaction rolls it back on the server.
    const std::string gone = NewLogin();
    conn->StartTransaction();
    Exec(*conn, U("insert into rv9_contas(login) values ('" + gone + "')"));
    conn->Disconnect();
    EXPECT_FALSE(conn->InTransaction());
    EXPECT_EQ(Scalar(*other, U("select count(*) from rv9_contas where login = '" + gone + "'")), 0);
    conn->Connect();
    EXPECT_FALSE(conn->InTransaction());
    EXPECT_EQ(Scalar(*conn, U("select count(*) from rv9_contas where login = '" + gone + "'")), 0);
}

TEST_F(UniDb, ServerErrorsAndLostSessions) {
    auto conn = NewConnection();
    TUniQuery q;
    q.SetConnection(conn.get());
    q.SQL().SetText(u"selec 1");
    try {
        q.Open();
        FAIL() << "no exception";
    } catch (const EUniError& e) {
        EXPECT_EQ(e.ErrorCode(), 1064);
        EXPECT_EQ(e.Message().substr(0, 6), u"#42000");
        const auto* inner = dynamic_cast<const EMyError*>(e.InnerError());
        ASSERT_NE(inner, nullptr);
        EXPECT_EQ(inner->Message(), e.Message());
        EXPECT_FALSE(e.IsFatalError());
    }
    EXPECT_TRUE(conn->Connected());

    // A duplicate key.
    const std::string login = NewLogin();
    Exec(*conn, U("insert into rv9_contas(login) values ('" + login + "')"));
    try {
        Exec(*conn, U("insert into rv9_contas(login) values ('" + login + "')"));
        FAIL() << "no exception";
    } catch (const EUniError& e) {
        EXPECT_TRUE(e.IsKeyViolation());
        EXPECT_EQ(e.Message().substr(0, 6), u"#23000");
    }

    // The session killed outside a transaction: the statement fails as fatal, the session is
    // reopened and the next statement works.
    auto killer = NewConnection();
    const int64_t id = Scalar(*conn, u"select connection_id()");
    Exec(*killer, U("kill " + std::to_string(id)));
    q.SQL().SetText(u"select 1 as x");
    try {
        q.Open();
        FAIL() << "no exception";
    } catch (const EUniError& e) {
        EXPECT_TRUE(e.IsFatalError()) << Utf16ToUtf8(e.Message());
    }
    EXPECT_TRUE(conn->Connected());
    const int64_t id2 = Scalar(*conn, u"select connection_id()");
    EXPECT_NE(id2, id);
    q.Open();
    EXPECT_EQ(q.FieldByName(u"x").AsInteger(), 1);
    q.Close();

    // Inside a transaction it is not reopened.
    conn->StartTransaction();
    Exec(*killer, U("kill " + std::to_string(id2)));
    EXPECT_THROW(q.Open(), EUniError);
    EXPECT_FALSE(conn->Connected());
    EXPECT_FALSE(conn->InTransaction());
    conn->Connect();
    q.Open();
    EXPECT_EQ(q.FieldByName(u"x").AsInteger(), 1);
}

} // namespace
} // namespace rivalon
