// The components end to end: through the MySQL provider and the wire client against the
// private MariaDB server (the "testdb" fixture).
#include "components/MySQLUniProvider.h"
#include "components/Uni.h"
#include "dac/mysql/MyClasses.h"
#include "platform/CodePage.h"
#include "support/FaultProxy.h"
#include "support/MessageOf.h"
#include "support/TestDb.h"

#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>

namespace rivalon {
namespace {

using test::FaultProxy;
using test::MessageOf;
using test::TestDb;

std::u16string U(const std::string& s) {
    return Utf8ToUtf16(s);
}

// A text unique to this process and call.
std::string Token() {
    static std::atomic<int> n{0};
    return "rv9t" + std::to_string(::getpid()) + "x" + std::to_string(++n);
}

class UniDb : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        RegisterMySQLUniProvider();
        TestDb::rootSql("CREATE TABLE IF NOT EXISTS rivalon_test.rv9_contas (id INT AUTO_INCREMENT "
                        "PRIMARY KEY, "
                        "login VARCHAR(100) NOT NULL UNIQUE, nivel INT NOT NULL DEFAULT 1, total "
                        "BIGINT NOT NULL DEFAULT 0) "
                        "ENGINE=InnoDB;"
                        // Each call of rv9_ran records its argument once per row it is evaluated
                        // for. The server's general log is not used: other suites switch it on and
                        // off while these tests run.
                        "CREATE TABLE IF NOT EXISTS rivalon_test.rv9_runs (token VARCHAR(200) NOT "
                        "NULL) ENGINE=MyISAM;\n"
                        "DELIMITER //\n"
                        "CREATE FUNCTION IF NOT EXISTS rivalon_test.rv9_ran(t VARCHAR(200)) "
                        "RETURNS VARCHAR(200) "
                        "NOT DETERMINISTIC MODIFIES SQL DATA BEGIN INSERT INTO rv9_runs VALUES "
                        "(t); RETURN t; END//\n"
                        "DELIMITER ;\n");
    }

    static std::unique_ptr<TUniConnection>
    NewConnection(bool connect = true, const char* user = TestDb::kUser,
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

    // How often the server ran rv9_ran(token) (a token of letters, digits and ":,").
    static int Received(const std::string& token) {
        return std::stoi(TestDb::rootSql(
            "SELECT COUNT(*) FROM rivalon_test.rv9_runs WHERE token = '" + token + "'"));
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
    EXPECT_EQ(q.FieldByName(u"ID").AsInteger(),
              q.LastInsertId() ? q.FieldByName(u"id").AsInteger() : 0);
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
    ins.SQL().Assign({u"INSERT INTO rv9_contas", u"(", u"login,", u"nivel)", u"VALUES(", u":LOGIN,",
                      u":nivel", u");"});
    ins.Params().Clear();
    ins.Params().CreateParam(ftUnknown, u"LOGIN", pdInput);
    ins.Params().CreateParam(ftUnknown, u"NIVEL", pdInput);
    TUniQuery q;
    q.SetName(u"qryPersonagem");
    q.SetConnection(conn.get());
    q.SQL().Assign(
        {u"SELECT id, login, nivel, total", u"FROM rivalon_test.rv9_contas where login = :login;"});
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
    q.SQL().SetText(
        U("select :v as a, :V + 1 as b, rv9_ran(concat('" + token + ":', :v, ',', :V + 1)) as t"));
    ASSERT_EQ(q.Params().Count(), 1);
    q.ParamByName(u"v").SetAsInteger(41);
    q.Open();
    q.Open();
    EXPECT_EQ(q.FieldByName(u"a").AsInteger(), 41);
    EXPECT_EQ(q.FieldByName(u"b").AsInteger(), 42);
    EXPECT_EQ(Received(token + ":41,42"), 1);
    q.Close();
    q.Open();
    EXPECT_EQ(Received(token + ":41,42"), 2);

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

// A statement that gives rows without being a SELECT runs once through ExecSQL, and its rows
// are what the query shows.
TEST_F(UniDb, ExecSQLOfAStatementWithRowsRunsItOnce) {
    auto conn = NewConnection();
    Exec(*conn, u"CREATE OR REPLACE PROCEDURE rv9_ins(l VARCHAR(100)) BEGIN "
                u"INSERT INTO rv9_contas(login, nivel) VALUES (l, 5); "
                u"SELECT id, login, nivel FROM rv9_contas WHERE login = l; END");
    const struct {
        const char* what;
        const char16_t* sql;
    } cases[] = {
        {"insert ... returning",
         u"insert into rv9_contas(login, nivel) values (:login, 5) returning id, login, nivel"},
        {"call of a procedure with a result", u"call rv9_ins(:login)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string login = NewLogin();
        TUniQuery q;
        q.SetConnection(conn.get());
        q.SQL().SetText(c.sql);
        q.ParamByName(u"login").SetAsString(U(login));
        q.ExecSQL();
        EXPECT_TRUE(q.Active());
        EXPECT_EQ(q.RecordCount(), 1);
        EXPECT_EQ(q.FieldByName(u"login").AsString(), U(login));
        EXPECT_EQ(q.FieldByName(u"nivel").AsInteger(), 5);
        EXPECT_GT(q.FieldByName(u"id").AsInteger(), 0);
        q.Close();
        // Exactly one row, and the session is ready for the next statement.
        EXPECT_EQ(Scalar(*conn, U("select count(*) from rv9_contas where login = '" + login + "'")),
                  1);
    }
}

// Parameters rebuilt by the provider's parse on a connected query.
TEST_F(UniDb, ParametersFollowTheText) {
    auto conn = NewConnection();
    TUniQuery q;
    q.SetConnection(conn.get());
    q.SQL().SetText(u"select :login as l");
    q.ParamByName(u"LOGIN").SetAsString(u"ana"); // the name is found whatever its case
    q.Open();
    EXPECT_EQ(q.FieldByName(u"l").AsString(), u"ana");

    // Clear and Add: the clear empties the collection, so only the new text's names remain,
    // none with a value.
    q.Close();
    q.SQL().Clear();
    EXPECT_EQ(q.Params().Count(), 0);
    q.SQL().Add(u"select :login as l, :nivel as n");
    ASSERT_EQ(q.Params().Count(), 2);
    for (int i = 0; i < q.Params().Count(); ++i) {
        const TDAParam& p = q.Params()[i];
        SCOPED_TRACE(Utf16ToUtf8(p.Name()));
        EXPECT_EQ(p.DataType(), ftUnknown);
        EXPECT_TRUE(p.IsNull());
        EXPECT_FALSE(p.Bound());
    }

    // One assignment of the whole text keeps the values of the names that remain.
    q.ParamByName(u"login").SetAsString(u"ana");
    q.ParamByName(u"nivel").SetAsInteger(3);
    q.SQL().SetText(u"select :Login as l, :rank as r");
    ASSERT_EQ(q.Params().Count(), 2);
    EXPECT_EQ(q.ParamByName(u"login").AsString(), u"ana");
    EXPECT_EQ(q.ParamByName(u"login").DataType(), ftWideString);
    EXPECT_TRUE(q.ParamByName(u"login").Bound());
    EXPECT_TRUE(q.ParamByName(u"rank").IsNull());
    EXPECT_EQ(q.FindParam(u"nivel"), nullptr);
    q.Open();
    EXPECT_EQ(q.FieldByName(u"l").AsString(), u"ana");
    EXPECT_TRUE(q.FieldByName(u"r").IsNull());
}

// Texts with few and many distinct names, each written twice in another letter case: one
// parameter per name, in order of first appearance with its first spelling, and each value goes
// to both of its markers.
TEST_F(UniDb, RepeatedNamesAcrossParameterCounts) {
    auto conn = NewConnection();
    TUniQuery q;
    q.SetConnection(conn.get());
    for (const int names : {1, 7, 8, 9, 12}) {
        SCOPED_TRACE(names);
        std::u16string text = u"select ";
        for (int i = 0; i < names; ++i) {
            const std::u16string n = Utf8ToUtf16(std::to_string(i));
            text += (i ? u", :Par" : u":Par") + n + u" as a" + n + u", :PAR" + n + u" as b" + n;
        }
        q.Close();
        q.SQL().SetText(text);
        ASSERT_EQ(q.Params().Count(), names);
        for (int i = 0; i < names; ++i) {
            EXPECT_EQ(q.Params()[i].Name(), u"Par" + Utf8ToUtf16(std::to_string(i)));
            q.Params()[i].SetAsInteger(100 + i);
        }
        q.Open();
        for (int i = 0; i < names; ++i) {
            const std::u16string n = Utf8ToUtf16(std::to_string(i));
            EXPECT_EQ(q.FieldByName(u"a" + n).AsInteger(), 100 + i);
            EXPECT_EQ(q.FieldByName(u"b" + n).AsInteger(), 100 + i);
        }
    }
}

// A text without markers between two texts with the same name: the values of the first do not
// pass through it, and the one in between runs as written.
TEST_F(UniDb, ATextWithoutMarkersCarriesNoValues) {
    auto conn = NewConnection();
    TUniQuery q;
    q.SetConnection(conn.get());
    q.SQL().SetText(u"select :login as l");
    q.ParamByName(u"login").SetAsString(u"ana");
    q.SQL().SetText(u"select 'sem marcador' as l");
    EXPECT_EQ(q.Params().Count(), 0);
    q.Open();
    EXPECT_EQ(q.FieldByName(u"l").AsString(), u"sem marcador");
    q.Close();
    q.SQL().SetText(u"select :login as l");
    ASSERT_EQ(q.Params().Count(), 1);
    EXPECT_TRUE(q.ParamByName(u"login").IsNull());
    EXPECT_FALSE(q.ParamByName(u"login").Bound());
    q.ParamByName(u"login").SetAsString(u"bia");
    q.Open();
    EXPECT_EQ(q.FieldByName(u"l").AsString(), u"bia");
}

// A forward-only query reading one block at a time keeps its last row current after the end,
// also when the rows fill whole blocks.
TEST_F(UniDb, ForwardOnlyQueryKeepsItsLastRow) {
    auto conn = NewConnection();
    for (const int rows : {24, 25, 50, 51}) {
        SCOPED_TRACE(rows);
        TUniQuery q;
        q.SetConnection(conn.get());
        q.SpecificOptions().Values(u"FetchAll", u"False");
        q.SetUniDirectional(true);
        q.SQL().SetText(U("select seq from seq_1_to_" + std::to_string(rows)));
        q.Open();
        int seen = 0;
        while (!q.Eof()) {
            ++seen;
            EXPECT_EQ(q.FieldByName(u"seq").AsInteger(), seen);
            q.Next();
        }
        EXPECT_EQ(seen, rows);
        EXPECT_FALSE(q.IsEmpty());
        EXPECT_EQ(q.FieldByName(u"seq").AsInteger(), rows);
        q.Close();
        EXPECT_EQ(Scalar(*conn, u"select 7"), 7); // the session is free again
    }
}

// Username, Password, Server and Port: the same value keeps the session; a new one closes it
// and does not reopen it.
TEST_F(UniDb, ConnectionPropertiesDisconnectOnChange) {
    const struct {
        const char* what;
        std::function<void(TUniConnection&, bool change)> set;
    } cases[] = {
        {"Username",
         [](TUniConnection& c, bool change) {
             c.SetUsername(U(change ? TestDb::kNoPasswordUser : TestDb::kUser));
         }},
        {"Password", [](TUniConnection& c,
                        bool change) { c.SetPassword(change ? u"other" : U(TestDb::kPassword)); }},
        {"Server",
         [](TUniConnection& c, bool change) { c.SetServer(change ? u"::1" : U(TestDb::kHost)); }},
        {"Port", [](TUniConnection& c,
                    bool change) { c.SetPort(change ? TestDb::port() + 1 : TestDb::port()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto conn = NewConnection();
        int disconnects = 0;
        conn->AfterDisconnect = [&] { ++disconnects; };
        c.set(*conn, false);
        EXPECT_TRUE(conn->Connected());
        EXPECT_EQ(disconnects, 0);
        c.set(*conn, true);
        EXPECT_FALSE(conn->Connected());
        EXPECT_EQ(disconnects, 1);
    }
    // A new port reaches the provider connection before the next connect.
    auto conn = NewConnection();
    conn->SetPort(TestDb::port() + 1);
    TVariant port;
    ASSERT_TRUE(conn->IConnection()->GetProp(prPort, port));
    EXPECT_EQ(VarToInt(port), TestDb::port() + 1);
}

// The internal transaction is named after the connection; a second transaction on a server
// without multiple transactions is refused while the first is open.
TEST_F(UniDb, TransactionNameAndASecondTransaction) {
    auto conn = NewConnection();
    EXPECT_EQ(conn->InternalDefTransaction()->Name(), u"trconexao");
    conn->StartTransaction();
    TUniTransaction second;
    conn->SetDefaultTransaction(&second);
    EXPECT_EQ(MessageOf([&] { conn->StartTransaction(); }),
              u"Multiple transactions are not supported by the database");
    EXPECT_FALSE(second.Active());
    EXPECT_TRUE(conn->InternalDefTransaction()->Active());
    conn->SetDefaultTransaction(nullptr);
    conn->Rollback();
    EXPECT_FALSE(conn->InTransaction());
    second.RemoveConnection(conn.get());
}

TEST_F(UniDb, Transactions) {
    auto conn = NewConnection();
    auto other = NewConnection();
    const std::string login = NewLogin();
    const std::u16string count = U("select count(*) from rv9_contas where login = '" + login + "'");

    conn->StartTransaction();
    EXPECT_EQ(MessageOf([&] { conn->StartTransaction(); }),
              u"Can't perform operation on active transaction");
    EXPECT_TRUE(conn->InTransaction());
    EXPECT_FALSE(conn->IConnection()->GetAutoCommit());
    Exec(*conn, U("insert into rv9_contas(login) values ('" + login + "')"));
    EXPECT_EQ(Scalar(*conn, count), 1);
    EXPECT_EQ(Scalar(*other, count), 0); // not committed yet
    conn->Commit();
    EXPECT_TRUE(conn->IConnection()->GetAutoCommit());
    EXPECT_FALSE(conn->InTransaction());
    EXPECT_EQ(Scalar(*other, count), 1);

    // A refused start leaves no transaction; the rollback says so.
    EXPECT_EQ(MessageOf([&] { conn->StartTransaction(ilReadCommitted, true); }),
              u"Readonly transactions are not supported by the database");
    EXPECT_FALSE(conn->InTransaction());
    EXPECT_EQ(MessageOf([&] { conn->Rollback(); }),
              u"Can't perform operation on inactive transaction");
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

// The session killed inside a transaction, found by the disconnect: the transaction ends with
// the session and the next one starts on a fresh session.
TEST_F(UniDb, DisconnectAfterTheSessionWasKilledInATransaction) {
    auto conn = NewConnection();
    auto killer = NewConnection();
    const std::string login = NewLogin();
    conn->StartTransaction();
    Exec(*conn, U("insert into rv9_contas(login) values ('" + login + "')"));
    Exec(*killer, U("kill " + std::to_string(Scalar(*conn, u"select connection_id()"))));
    EXPECT_NO_THROW(conn->Disconnect());
    EXPECT_FALSE(conn->Connected());
    EXPECT_FALSE(conn->InTransaction());
    EXPECT_EQ(conn->ConnectCount(), 0);
    conn->Connect();
    EXPECT_TRUE(conn->IConnection()->GetAutoCommit());
    EXPECT_NO_THROW(conn->StartTransaction());
    EXPECT_TRUE(conn->InTransaction());
    conn->Commit();
    EXPECT_TRUE(conn->IConnection()->GetAutoCommit());
    EXPECT_EQ(Scalar(*killer, U("select count(*) from rv9_contas where login = '" + login + "'")),
              0);
}

// A lost session whose reopen fails as well: the connection closes, and so do its queries.
TEST_F(UniDb, AFailedReopenClosesTheConnectionAndItsQueries) {
    FaultProxy proxy(TestDb::kHost, TestDb::port());
    auto conn = NewConnection(false);
    conn->SetPort(proxy.Port());
    conn->Connect();
    TUniQuery shown;
    shown.SetConnection(conn.get());
    shown.SQL().SetText(u"select seq from seq_1_to_3");
    shown.Open();
    ASSERT_EQ(shown.RecordCount(), 3);

    // The link goes, and every new one is cut before the server's greeting.
    proxy.CutAfter(FaultProxy::Direction::ToClient, 0);
    proxy.CutAll();
    TUniQuery q;
    q.SetConnection(conn.get());
    q.SQL().SetText(u"select 1 as x");
    try {
        q.Open();
        FAIL() << "no exception";
    } catch (const EUniError& e) {
        EXPECT_TRUE(e.IsFatalError()) << Utf16ToUtf8(e.Message());
    }
    EXPECT_GE(proxy.Accepted(), 2); // the reopen was tried
    EXPECT_FALSE(conn->Connected());
    EXPECT_FALSE(shown.Active());
    EXPECT_FALSE(q.Active());
    EXPECT_EQ(conn->ConnectCount(), 0);
    EXPECT_FALSE(conn->InTransaction());

    // With the link back, the connection opens again as usual.
    proxy.Forward();
    shown.Open();
    EXPECT_TRUE(conn->Connected());
    EXPECT_EQ(shown.RecordCount(), 3);
}

// The transaction follows the server: a statement that commits implicitly ends it.
TEST_F(UniDb, AnImplicitCommitEndsTheTransaction) {
    auto conn = NewConnection();
    auto other = NewConnection();
    const std::string login = NewLogin();
    const std::u16string count = U("select count(*) from rv9_contas where login = '" + login + "'");
    conn->StartTransaction();
    Exec(*conn, U("insert into rv9_contas(login) values ('" + login + "')"));
    EXPECT_TRUE(conn->InTransaction());
    Exec(*conn, U("create table if not exists rv9_ddl_" + std::to_string(::getpid()) + " (a int)"));
    EXPECT_FALSE(conn->InTransaction());
    EXPECT_EQ(Scalar(*other, count), 1); // committed by the server
    // Nothing is left to commit; a new transaction starts and behaves as usual.
    EXPECT_EQ(MessageOf([&] { conn->Commit(); }),
              u"Can't perform operation on inactive transaction");
    EXPECT_TRUE(conn->IConnection()->GetAutoCommit());
    conn->StartTransaction();
    EXPECT_TRUE(conn->InTransaction());
    EXPECT_FALSE(conn->IConnection()->GetAutoCommit());
    Exec(*conn, U("delete from rv9_contas where login = '" + login + "'"));
    conn->Rollback();
    EXPECT_FALSE(conn->InTransaction());
    EXPECT_TRUE(conn->IConnection()->GetAutoCommit());
    EXPECT_EQ(Scalar(*other, count), 1);
    Exec(*conn, U("drop table rv9_ddl_" + std::to_string(::getpid())));
}

// Two transactions in a deadlock: the server rolls the victim's back, and its transaction ends
// here too; the other one goes on.
TEST_F(UniDb, ADeadlockEndsTheVictimsTransaction) {
    auto a = NewConnection();
    auto b = NewConnection();
    auto watch = NewConnection();
    const std::string x = NewLogin(), y = NewLogin();
    Exec(*watch, U("insert into rv9_contas(login) values ('" + x + "'), ('" + y + "')"));
    auto update = [](const std::string& login) {
        return U("update rv9_contas set nivel = nivel + 1 where login = '" + login + "'");
    };
    a->StartTransaction();
    b->StartTransaction();
    Exec(*a, update(x));
    Exec(*b, update(y));

    // Each now asks for the other's row; whichever asks second closes the cycle.
    int32_t aError = 0, bError = 0;
    std::thread waiting([&] {
        try {
            Exec(*a, update(y)); // waits for b, or closes the cycle
        } catch (const EUniError& e) {
            aError = e.ErrorCode();
        }
    });
    try {
        Exec(*b, update(x)); // closes the cycle, or waits for a
    } catch (const EUniError& e) {
        bError = e.ErrorCode();
    }
    waiting.join();

    ASSERT_EQ((aError == 1213) + (bError == 1213), 1) << aError << " " << bError;
    TUniConnection& victim = aError == 1213 ? *a : *b;
    TUniConnection& survivor = aError == 1213 ? *b : *a;
    EXPECT_FALSE(victim.InTransaction());
    EXPECT_TRUE(survivor.InTransaction());
    survivor.Commit();
    EXPECT_EQ(MessageOf([&] { victim.Commit(); }),
              u"Can't perform operation on inactive transaction");
    EXPECT_TRUE(victim.IConnection()->GetAutoCommit());
    victim.StartTransaction();
    EXPECT_TRUE(victim.InTransaction());
    victim.Rollback();
    // Each row was raised once, by the survivor alone.
    EXPECT_EQ(Scalar(*watch, U("select sum(nivel) from rv9_contas where login in ('" + x + "', '" +
                               y + "')")),
              4);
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
