/*
 * Tests the named-parameter parse of TUniSQL, then the connection, query, parameter, transaction
 * and data-source components running over an in-test provider whose scripted server answers each
 * statement text. The parse cases compare two things: the rewritten text, where each marker
 * becomes a question mark, and the collected distinct names, with and without a provider attached.
 * Randomized texts check properties rather than exact outputs. The Components fixture registers
 * ExecProvider once per process and points gServer at a fresh ScriptServer for each test, so every
 * check reads what the components sent through server.Log and its counters.
 */
#include "components/TestProvider.h"
#include "components/Uni.h"
#include "platform/Exception.h"
#include "support/MessageOf.h"
#include "support/Random.h"
#include "support/StoredLines.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace rivalon {
namespace {

using namespace rivalon::test;

// Each case builds a fresh TUniSQL and attaches the shared TestProvider only when withProvider is
// set, so the same kind of marker is checked under both lexers. Names are compared
// case-insensitively for distinctness and keep the spelling of their first use: ":a, :A" gives
// only "a", and ":Login, :login" gives "Login".
TEST(TUniSQL, ComponentParse) {
    struct Case {
        const char* what;
        bool withProvider;
        std::u16string text;
        std::u16string sql;
        // Expected names in order of first appearance. A marker followed by a space, a second
        // colon, or one inside a string or comment gives no name; the first case shows that
        // ":desc" comes back upper-cased as DESC.
        std::vector<std::u16string> names;
    };
    const std::vector<Case> cases{
        {"without provider: double quotes, distinct names ignoring case",
         false,
         u"select :a, :A, :\"x y\", '...:b', :@v, :1abc, ::t, :desc, : c, -- :d\n:e",
         u"select ?, ?, ?, '...:b', ?, ?, ::t, ?, : c, -- :d\n?",
         {u"a", u"x y", u"@v", u"1abc", u"DESC", u"e"}},
        {"MySQL: back-quotes, escapes in strings, double quotes are identifiers",
         true,
         u"select :`b c`, 'q\\':z', \"x:y\", `w:v`, :\"n\", :``, # :h\n:Login, :login",
         u"select ?, 'q\\':z', \"x:y\", `w:v`, ?, ?, # :h\n?, ?",
         {u"b c", u"\"n\"", u"", u"Login"}},
        {"the at sign goes in front before the quotes are looked at",
         false,
         u"select :@\"v\", :\"\", :@v",
         u"select ?, ?, ?",
         {u"@\"v\"", u"", u"@v"}},
        {"no label rule in the component parse",
         true,
         u"lbl:BEGIN select 1; END",
         u"lbl? select 1; END",
         {u"BEGIN"}},
        {"the game's audit insert keeps its line breaks",
         true,
         u"INSERT INTO "
         u"log\r\n(\r\ntipo_log,\r\nid_conta)\r\nVALUES(\r\n:TIPO_LOG,\r\n:id_conta\r\n);",
         u"INSERT INTO log\r\n(\r\ntipo_log,\r\nid_conta)\r\nVALUES(\r\n?,\r\n?\r\n);",
         {u"TIPO_LOG", u"id_conta"}},
    };
    // Declared before the loop so the pointer handed to SetProvider stays valid for every TUniSQL
    // built inside it.
    TestProvider provider;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        TUniSQL sql;
        if (k.withProvider) sql.SetProvider(&provider);
        // The list starts with a stale entry, and no expected list contains it, so ParseSQL must
        // replace the list rather than append to it.
        std::vector<std::u16string> names{u"stale"};
        EXPECT_EQ(sql.ParseSQL(k.text, &names), k.sql);
        EXPECT_EQ(names, k.names);
    }

    TUniSQL sql;
    sql.SetProvider(&provider);
    // With a null name list the markers stay in the text, so the rewrite to question marks happens
    // only when there is a list to receive the names.
    EXPECT_EQ(sql.ParseSQL(u"select :a, ':b'", nullptr), u"select :a, ':b'");
    // With the provider reporting no parameter support, the parse leaves the text as it is and
    // still clears the list it was given.
    provider.paramsSupported = false;
    std::vector<std::u16string> names{u"stale"};
    EXPECT_EQ(sql.ParseSQL(u"select :a", &names), u"select :a");
    EXPECT_TRUE(names.empty());
    // A character neither lexer knows raises an error whose message shows its code in hex after a
    // dollar sign; this parse has no provider attached.
    EXPECT_EQ(MessageOf([&] { TUniSQL().ParseSQL(u"select \x02", &names); }),
              u"Parser: The unknown symbol $0002  '\x02'");
}

// Every marker of the game's statements is a colon and a name of letters and underscores.
std::u16string Questioned(const std::u16string& text) {
    std::u16string out;
    // Worked example: "a = :login;" copies "a = ", writes ? for the colon, skips "login", then
    // keeps ";", giving "a = ?;". Only lower-case letters and underscores are skipped, so this
    // helper fits only the lower-case marker names of the statements below.
    for (std::size_t i = 0; i < text.size(); ++i) {
        out += text[i] == u':' ? u'?' : text[i];
        // After a colon the inner loop leaves i on the last name character, so the for loop's ++i
        // resumes just after the name.
        if (text[i] != u':') continue;
        while (i + 1 < text.size() &&
               ((text[i + 1] >= u'a' && text[i + 1] <= u'z') || text[i + 1] == u'_'))
            ++i;
    }
    return out;
}

// The game's ten statements, as their components hold them, through the parse that builds the
// parameters while the window loads: one parameter per distinct name, in order of first use.
TEST(TUniSQL, GameStatements) {
    struct Case {
        const char* what;
        std::u16string text;
        std::vector<std::u16string> names;
    };
    // The multi-line texts come from JoinStoredLines. Questioned works on the joined text, so
    // whatever separator the join inserts must pass through the parse unchanged. The ranking text
    // holds no marker and expects an empty list.
    const std::vector<Case> cases{
        {"account name check",
         u"select count(*) as qtd from usuarios where login = :login;",
         {u"login"}},
        {"account insert",
         u"insert into usuarios(login, senha) values (:login, :senha)",
         {u"login", u"senha"}},
        {"login check",
         u"select id_conta from usuarios where login = :login and senha = :senha;",
         {u"login", u"senha"}},
        {"character load",
         JoinStoredLines({u"SELECT id_conta, nome_personagem, nivel_personagem, energia_maxima, "
                          u"energia_atual, ataque, defesa, "
                          u"hp, xp, pontos_distribuir",
                          u"FROM halcyra.personagens where id_conta = :id_conta;"}),
         {u"id_conta"}},
        {"experience lookup", u"select exp from exp where nivel = :nivel;", {u"nivel"}},
        {"ranking",
         JoinStoredLines({u"select", u"  p.nome_personagem ", u" ,p.nivel_personagem",
                          u" ,(select count(1) from luta l where l.id_conta_ganhadora = "
                          u"p.id_conta) as qtd_vitorias",
                          u"from personagens p ", u"", u"order by 3, 2 desc"}),
         {}},
        {"character insert",
         JoinStoredLines({u"INSERT INTO personagens(id_conta, nome_personagem, nivel_personagem, "
                          u"energia_maxima, "
                          u"energia_atual, ataque, defesa, hp, xp, pontos_distribuir) ",
                          u"VALUES(:id_conta, :nome_personagem, 1, 10, 10, :ataque, :defesa, :hp, "
                          u"0, :pontos_distribuir);"}),
         {u"id_conta", u"nome_personagem", u"ataque", u"defesa", u"hp", u"pontos_distribuir"}},
        {"opponent pick",
         u"SELECT * FROM personagens where id_conta <> :id_conta ORDER BY RAND() LIMIT 1",
         {u"id_conta"}},
        {"energy update",
         u"update personagens set energia_atual = :energia_atual where id_conta = :id_conta",
         {u"energia_atual", u"id_conta"}},
        {"audit insert",
         JoinStoredLines({u"INSERT INTO log",  u"(",
                          u"tipo_log,",        u"id_conta,",
                          u"descricao_log,",   u"ip_log,",
                          u"usuario_so_log,",  u"nome_estacao_log,",
                          u"mac_log,",         u"versao_sistema_log,",
                          u"ip_internet_log)", u"VALUES(",
                          u":tipo_log,",       u":id_conta,",
                          u":descricao_log,",  u":ip_log,",
                          u":usuario_so_log,", u":nome_estacao_log,",
                          u":mac_log,",        u":versao_sistema_log,",
                          u":ip_internet_log", u");"}),
         {u"tipo_log", u"id_conta", u"descricao_log", u"ip_log", u"usuario_so_log",
          u"nome_estacao_log", u"mac_log", u"versao_sistema_log", u"ip_internet_log"}},
    };
    TestProvider provider;
    // The same expectations serve both lexers, so a difference between them on these statements
    // fails the test.
    for (const bool withProvider : {true, false}) {
        for (const auto& k : cases) {
            SCOPED_TRACE(std::string(k.what) + (withProvider ? " (MySQL)" : " (no provider)"));
            TUniSQL sql;
            if (withProvider) sql.SetProvider(&provider);
            // A fresh empty list; the second parse below reuses it, which checks that a repeated
            // parse replaces the names instead of appending to them.
            std::vector<std::u16string> names;
            EXPECT_EQ(sql.ParseSQL(k.text, &names), Questioned(k.text));
            EXPECT_EQ(names, k.names);
            // The same text with one marker written twice still gives each name once.
            EXPECT_EQ(
                sql.ParseSQL(k.text + u" :" + (k.names.empty() ? u"x" : k.names.front()), &names),
                Questioned(k.text) + u" ?");
            // For the ranking case the appended " :x" is the only marker, giving one name. For the
            // others it repeats the first name, so the count stays the same as for the plain text.
            EXPECT_EQ(names.size(), k.names.empty() ? 1u : k.names.size());
        }
    }
}

// Random texts over the characters that matter to the lexers: the parse never fails on them,
// names are distinct and never empty, and a text without colon passes unchanged.
TEST(TUniSQL, RandomTexts) {
    const std::u16string alphabet = u"ab1_ :@'\"`\\#-/*\r\n?;.(=$";
    TSeededRandom next(987);
    TestProvider provider;
    for (int round = 0; round < 20000; ++round) {
        std::u16string text;
        // Lengths run from 0 to 39. An empty text takes the no-colon branch and must come back
        // unchanged.
        const std::size_t len = next() % 40;
        for (std::size_t i = 0; i < len; ++i)
            text += alphabet[next() % alphabet.size()];
        TUniSQL sql;
        // Odd rounds use the provider lexer and even rounds the component lexer, so both see the
        // same distribution of texts.
        if (round % 2) sql.SetProvider(&provider);
        std::vector<std::u16string> names;
        const std::u16string out = sql.ParseSQL(text, &names);
        // Without a colon there can be no marker, so the output must equal the input exactly and
        // the list must stay empty.
        if (text.find(u':') == std::u16string::npos) {
            ASSERT_EQ(out, text);
            ASSERT_TRUE(names.empty());
        }
        for (std::size_t i = 0; i < names.size(); ++i) {
            // Only an empty pair of identifier quotes names a parameter with no name.
            if (names[i].empty()) {
                // The text is narrowed one code unit at a time for the failure message, which is
                // readable because every alphabet character is ASCII.
                ASSERT_TRUE(text.find(u":``") != std::u16string::npos ||
                            text.find(u":\"\"") != std::u16string::npos)
                    << std::string(text.begin(), text.end());
            }
            // Every earlier name is compared to this one ignoring ASCII case, so two spellings of
            // one name would fail.
            for (std::size_t j = 0; j < i; ++j)
                ASSERT_FALSE(SameTextAscii(names[i], names[j]));
        }
        // With no list, every text must come back untouched, whatever it contains.
        ASSERT_EQ(sql.ParseSQL(text, nullptr), text);
    }
}

} // namespace
} // namespace rivalon

// =============================================================================================
// Components over the in-test provider (ExecProvider.h): what they hand to the provider, what
// they do with its answers.

#include "components/ExecProvider.h"

namespace rivalon {
namespace {

using namespace rivalon::test;

// Fixture for the component tests: each test gets its own scripted server, and SetUp and TearDown
// control which server the provider reaches.
class Components : public ::testing::Test {
protected:
    // Records what the provider sent and did: Log, Connects, Disconnects, transaction state. It
    // also holds the knobs the tests set: Script, Alive, FailConnects.
    ScriptServer server;

    void SetUp() override {
        // The function-local static runs RegisterProvider only on the first SetUp in the process;
        // the comma expression yields true just to initialise the flag. A test that unregisters
        // the provider must register it again itself.
        static const bool registered = (UniProviders().RegisterProvider<ExecProvider>(), true);
        (void)registered;
        // The provider finds this test's server through the global. TearDown clears it so nothing
        // reaches a server that is being destroyed with the fixture.
        gServer = &server;
    }
    void TearDown() override { gServer = nullptr; }

    // Builds a connection that is not yet open, using the provider name sqlite under which
    // ExecProvider answers, with the login prompt off.
    static std::unique_ptr<TUniConnection> NewConnection() {
        auto c = std::make_unique<TUniConnection>();
        c->SetName(u"conexao");
        c->SetProviderName(u"sqlite");
        c->SetServer(u"127.0.0.1");
        c->SetPort(3306);
        c->SetDatabase(u"halcyra");
        c->SetUsername(u"talmorin");
        c->SetPassword(u"segredo");
        c->SetLoginPrompt(false);
        return c;
    }

    // "select ..." gives the rows; an insert affects one row.
    void AnswerAccounts(std::vector<Row> rows) {
        // Rows are captured by value, so the lambda keeps its own copy after the call returns.
        // Statements starting with neither select nor insert get a default Answer.
        server.Script = [rows](const std::u16string& sql) {
            Answer a;
            if (sql.starts_with(u"select") || sql.starts_with(u"SELECT")) {
                a.Columns = {{u"id_conta", dtInt32}, {u"login", dtExtString, 30}};
                a.Rows = rows;
            } else if (sql.starts_with(u"insert")) {
                a.Affected = 1;
            }
            return a;
        };
    }
};

TEST_F(Components, ConnectionProviderLookupAndProperties) {
    TUniConnection c;
    // With no provider name set, Connect raises before anything reaches the server.
    EXPECT_EQ(MessageOf([&] { c.Connect(); }), u"Provider is not defined");
    c.SetProviderName(u"  Nope ");
    // The name is stored trimmed; case is kept.
    EXPECT_EQ(c.ProviderName(), u"Nope");
    EXPECT_EQ(MessageOf([&] { c.Connect(); }), u"Nope is not a valid provider name");
    // A known name whose provider is not registered gives a third, longer message. After all three
    // failures the connection is still closed.
    c.SetProviderName(u"Oracle");
    EXPECT_EQ(MessageOf([&] { c.Connect(); }),
              u"Oracle provider is not registered. You should add the OracleUniProvider unit to "
              u"the uses clause of "
              u"any unit in your project or place the TOracleUniProvider component on the form.");
    EXPECT_FALSE(c.Connected());

    auto conn = NewConnection();
    conn->Connect();
    ASSERT_TRUE(conn->Connected());
    EXPECT_EQ(server.Connects, 1);
    // The provider's per-session object is the scripted connection, so the properties set on the
    // component can be read back as the provider received them.
    auto* ic = dynamic_cast<ScriptConnection*>(conn->IConnection());
    ASSERT_NE(ic, nullptr);
    EXPECT_EQ(ic->GetUsername(), u"talmorin");
    EXPECT_EQ(ic->GetPassword(), u"segredo");
    EXPECT_EQ(ic->GetServer(), u"127.0.0.1");
    EXPECT_EQ(ic->Database, u"halcyra");
    EXPECT_EQ(ic->Port, 3306);
    EXPECT_TRUE(ic->GetAutoCommit());
    EXPECT_EQ(ic->Timeout, 15); // an unlisted provider option takes its default
    // Switching to a different provider while connected is refused with an error.
    EXPECT_EQ(MessageOf([&] { conn->SetProviderName(u"MySQL"); }),
              u"This operation is not allowed on active connection");
    conn->SetProviderName(u"SQLITE"); // the same name ignoring case changes nothing
    EXPECT_TRUE(conn->Connected());

    // Same value: nothing; a new value closes the session and does not reopen it.
    conn->SetUsername(u"talmorin");
    EXPECT_TRUE(conn->Connected());
    // Setting the same user again did nothing; a different one closes the session and counts one
    // disconnect on the server.
    conn->SetUsername(u"outro");
    EXPECT_FALSE(conn->Connected());
    EXPECT_EQ(server.Disconnects, 1);
    EXPECT_EQ(conn->IConnection(), ic); // kept for the next connect
    conn->Connect();
    EXPECT_EQ(ic->GetUsername(), u"outro");
    // The database name is trimmed as it is stored, and it also reaches the kept provider
    // connection.
    conn->SetDatabase(u"  outra ");
    EXPECT_FALSE(conn->Connected());
    EXPECT_EQ(conn->Database(), u"outra");
    EXPECT_EQ(ic->Database, u"outra");

    // Provider options: prefixed with the provider name, applied at the next connect; a change
    // on an open connection closes it.
    conn->Connect();
    // Options are stored with the provider name as prefix. Changing one closes the open
    // connection, and the new timeout applies at the next connect.
    conn->SpecificOptions().Values(u"ConnectionTimeout", u"7");
    EXPECT_FALSE(conn->Connected());
    EXPECT_EQ(conn->SpecificOptions().Lines(),
              std::vector<std::u16string>{u"sqlite.ConnectionTimeout=7"});
    conn->Connect();
    EXPECT_EQ(ic->Timeout, 7);
    conn->Disconnect();
    // Once the list is cleared, the next connect falls back to the default timeout of 15.
    conn->SpecificOptions().Clear();
    conn->Connect();
    EXPECT_EQ(ic->Timeout, 15);
}

// A connection keeps the provider it found by name only while the registry is unchanged.
TEST_F(Components, ConnectionFollowsTheRegistry) {
    auto conn = NewConnection();
    TUniProvider* first = conn->Provider();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(conn->Provider(), first);
    // The registry counts changes. A connection compares this generation to decide whether the
    // provider it looked up by name is still current.
    const uint64_t generation = UniProviders().Generation();
    UniProviders().UnRegisterProvider(u"SQLite");
    EXPECT_NE(UniProviders().Generation(), generation);
    // After the unregistration the stale provider is not handed out.
    EXPECT_EQ(conn->Provider(), nullptr);
    UniProviders().RegisterProvider<ExecProvider>();
    TUniProvider* second = conn->Provider();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second, UniProviders().GetProvider(u"sqlite"));
    // Pointing at an unregistered name gives no provider; switching back finds the provider
    // registered again, not the first one.
    conn->SetProviderName(u"Oracle");
    EXPECT_EQ(conn->Provider(), nullptr);
    conn->SetProviderName(u"SQLite");
    EXPECT_EQ(conn->Provider(), second);
    conn->Connect();
    EXPECT_TRUE(conn->Connected());
}

// During loading, a stored Connected flag is held rather than acted on. Loaded opens the session
// only when KeepDesignConnected is set.
TEST_F(Components, ConnectionLoadedWithConnectedStored) {
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep);
        TUniConnection c;
        c.BeginLoading();
        c.SetProviderName(u"sqlite");
        c.SetConnected(true);
        c.SetUsername(u"talmorin"); // a disconnect while loading keeps the stored flag
        c.SetPort(3306);
        c.SetLoginPrompt(false);
        c.Options().KeepDesignConnected = keep;
        // The stored password comes in the hex form EncryptToHex produces, and
        // ReadEncryptedPassword decodes it back to the plain text.
        c.ReadEncryptedPassword(c.EncryptToHex(u"talmorin-local"));
        // Nothing is opened before Loaded, even though Connected was set to true.
        EXPECT_FALSE(c.Connected());
        c.Loaded();
        EXPECT_EQ(c.Connected(), keep);
        EXPECT_EQ(c.Password(), u"talmorin-local");
        if (keep) {
            EXPECT_EQ(c.IConnection()->GetPassword(), u"talmorin-local");
        }
    }
    // A connect failure leaves Loaded.
    server.FailConnects = 1;
    TUniConnection c;
    c.BeginLoading();
    c.SetProviderName(u"sqlite");
    c.SetConnected(true);
    try {
        // The failure surfaces from Loaded as an EUniError with code 2003 that wraps the
        // provider's test error.
        c.Loaded();
        FAIL() << "no exception";
    } catch (const EUniError& e) {
        EXPECT_EQ(e.ErrorCode(), 2003);
        EXPECT_NE(dynamic_cast<const ETestError*>(e.InnerError()), nullptr);
    }
    EXPECT_FALSE(c.Connected());
    // The failed connect leaves no use of the session counted.
    EXPECT_EQ(c.ConnectCount(), 0);
}

TEST_F(Components, EncryptedPassword) {
    TUniConnection c;
    // Each UTF-16 code unit becomes four upper-case hex digits, so three characters give twelve
    // digits.
    EXPECT_EQ(c.EncryptToHex(u"abc"), u"9EFF9DFF9CFF");
    EXPECT_EQ(c.EncryptToHex(u"abc").size(), 12u);
    TSeededRandom rng(20261211);
    for (int round = 0; round < 200; ++round) {
        std::u16string p;
        const int len = int(rng() % 12);
        for (int i = 0; i < len; ++i) {
            // A quarter of the characters are drawn above 0xFFFF and stored as surrogate pairs;
            // the rest lie from 1 to 0xD7FF, so no zero unit and no lone surrogate occurs.
            // Example: 0x1F600 gives 0xD83D then 0xDE00.
            const uint32_t cp = rng() % 4 == 0 ? 0x10000 + rng() % 0xFFFFF : 1 + rng() % 0xD7FF;
            if (cp >= 0x10000) {
                p += char16_t(0xD800 + ((cp - 0x10000) >> 10));
                p += char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
            } else {
                p += char16_t(cp);
            }
        }
        const std::u16string hex = c.EncryptToHex(p);
        // The length is counted in code units, so a surrogate pair takes eight digits.
        ASSERT_EQ(hex.size(), p.size() * 4);
        for (char16_t h : hex)
            ASSERT_TRUE((h >= u'0' && h <= u'9') || (h >= u'A' && h <= u'F'));
        ASSERT_EQ(c.DecryptFromHex(hex), p);
        std::u16string lower = hex;
        // Adding 32 turns A through F into a through f, and decoding must accept that form too.
        for (auto& h : lower)
            if (h >= u'A' && h <= u'F') h = char16_t(h + 32);
        ASSERT_EQ(c.DecryptFromHex(lower), p);
    }
    // Conversion stops at the first pair holding a character above "f"; others count as 0.
    EXPECT_EQ(c.DecryptFromHex(u"9EFF9DFFgF9C"), u"ab");
    EXPECT_EQ(c.DecryptFromHex(u"9EFF:D9F"), u"a\x60F2"); // ":D" is 0x0D
    // Four digits make a unit, so a trailing incomplete group is dropped.
    EXPECT_EQ(c.DecryptFromHex(u"9EFFF"), u"a");          // an odd digit is left out
    // With no password there is nothing to store, so no value is returned.
    EXPECT_FALSE(c.WriteEncryptedPassword().has_value());
    c.SetPassword(u"abc");
    EXPECT_EQ(c.WriteEncryptedPassword(), std::optional<std::u16string>(u"9EFF9DFF9CFF"));
    // The plain stored form is taken as it is, without decoding.
    c.ReadStoredPassword(u"plain");
    EXPECT_EQ(c.Password(), u"plain");
}

TEST_F(Components, ParametersFollowTheText) {
    auto conn = NewConnection();
    AnswerAccounts({});
    TUniQuery q;
    q.SetName(u"qryAux");
    q.SetConnection(conn.get());

    // Before the first connect: the component parse.
    q.SQL().Add(u"select id_conta from usuarios where login = :login and senha = :senha;");
    // Before any connect the parameters come from the component parse of the added line.
    ASSERT_EQ(q.Params().Count(), 2);
    EXPECT_EQ(q.Params()[0].Name(), u"login");
    // Lookup ignores case, and setting text makes the parameter a bound wide string.
    q.ParamByName(u"LOGIN").SetAsString(u"ana");
    q.ParamByName(u"senha").SetAsString(u"x'y");
    EXPECT_EQ(q.ParamByName(u"login").DataType(), ftWideString);
    EXPECT_TRUE(q.ParamByName(u"login").Bound());
    EXPECT_EQ(MessageOf([&] { q.ParamByName(u"nada"); }), u"Parameter 'nada' not found");
    // The in-test provider writes literal values into the text. The quote inside x'y is sent
    // escaped with a backslash.
    q.Open();
    EXPECT_EQ(server.Log.back(),
              u"select id_conta from usuarios where login = 'ana' and senha = 'x\\'y';");

    // Clear + Add: exactly the new text's parameters, no values.
    q.Close();
    // Clearing the lines empties the parameter collection as well.
    q.SQL().Clear();
    EXPECT_EQ(q.Params().Count(), 0);
    q.SQL().Add(u"select count(*) as qtd from usuarios where login = :login;");
    ASSERT_EQ(q.Params().Count(), 1);
    EXPECT_EQ(q.Params()[0].DataType(), ftUnknown);
    EXPECT_TRUE(q.Params()[0].IsNull());
    EXPECT_FALSE(q.Params()[0].Bound());

    // One assignment of the whole text keeps the values of the names that remain.
    q.ParamByName(u"login").SetAsString(u"ana");
    // Assigning the whole text keeps the value of login, now spelled Login, and adds nivel with no
    // value.
    q.SQL().SetText(u"select :Login, :nivel");
    ASSERT_EQ(q.Params().Count(), 2);
    EXPECT_EQ(q.ParamByName(u"login").AsString(), u"ana");
    EXPECT_TRUE(q.ParamByName(u"nivel").IsNull());

    // A marker used twice is one parameter, its value written at both places.
    q.SQL().SetText(u"select * from personagens where id_conta = :id or id_conta = :ID + 0");
    // Two markers that differ only in case make one parameter.
    ASSERT_EQ(q.Params().Count(), 1);
    q.ParamByName(u"id").SetAsInteger(7);
    EXPECT_EQ(q.ParamByName(u"id").DataType(), ftInteger);
    q.Open();
    EXPECT_EQ(server.Log.back(),
              u"select * from personagens where id_conta = 7 or id_conta = 7 + 0");
    // The command keeps one reference for each place a marker appears, two here, while the
    // collection holds one parameter.
    EXPECT_EQ(q.Command().ParamRefs().size(), 2u);

    // Text on a parameter typed as 8-bit text stays 8-bit; other types become wide text.
    TDAParam p;
    // A parameter typed as 8-bit text keeps that type and stores a std::string after SetAsString.
    p.SetDataType(ftString);
    p.SetAsString(u"abc");
    EXPECT_EQ(p.DataType(), ftString);
    EXPECT_TRUE(std::holds_alternative<std::string>(p.Value()));
    p.SetDataType(ftFixedWideChar);
    p.SetAsString(u"abc");
    EXPECT_EQ(p.DataType(), ftFixedWideChar);
    // Setting an integer changes the type to integer whatever it was before.
    p.SetAsInteger(5);
    EXPECT_EQ(p.DataType(), ftInteger);
    EXPECT_EQ(p.AsString(), u"5");
    // Surrounding spaces are ignored when text is read as an integer; text that is not a number
    // raises.
    p.SetAsString(u" 12 ");
    EXPECT_EQ(p.AsInteger(), 12);
    p.SetAsString(u"doze");
    EXPECT_EQ(MessageOf([&] { (void)p.AsInteger(); }), u"'doze' is not a valid integer value");
}

TEST_F(Components, StoredStatementWithUpperCaseParametersAndPersistentFields) {
    auto conn = NewConnection();
    // Upper-case SELECT gets one row; every other statement reports one row affected.
    server.Script = [](const std::u16string& sql) {
        Answer a;
        if (sql.starts_with(u"SELECT")) {
            a.Columns = {
                {u"id_conta", dtInt32}, {u"nome_personagem", dtExtString, 100}, {u"xp", dtInt32}};
            a.Rows = {{int64_t(3), std::string("Talmorin"), int64_t(12)}};
        } else {
            a.Affected = 1;
        }
        return a;
    };
    // Loading: the lines arrive before any connect, then the stored parameters replace the
    // collection in their own spelling.
    TUniQuery log;
    log.SetName(u"qryLog");
    log.SetConnection(conn.get());
    log.SQL().Assign({u"INSERT INTO log", u"(", u"tipo_log,", u"id_conta)", u"VALUES(",
                      u":TIPO_LOG,", u":id_conta", u");"});
    // The stored parameters, upper-cased, replace those the parse created from the lines.
    log.Params().Clear();
    log.Params().CreateParam(ftUnknown, u"TIPO_LOG", pdInput);
    log.Params().CreateParam(ftUnknown, u"ID_CONTA", pdInput);
    // No references exist yet; the run below shows the replaced parameters still matched to the
    // markers ignoring case.
    EXPECT_TRUE(log.Command().ParamRefs().empty());
    log.ParamByName(u"tipo_log").SetAsString(u"LOGIN");
    log.ParamByName(u"id_conta").SetAsInteger(3);
    log.ExecSQL();
    EXPECT_EQ(server.Log.back(),
              u"INSERT INTO log\r\n(\r\ntipo_log,\r\nid_conta)\r\nVALUES(\r\n'LOGIN',\r\n3\r\n);");
    EXPECT_FALSE(log.Active());
    EXPECT_EQ(log.RowsAffected(), 1);
    // ExecSQL leaves the query closed and reports the affected rows and the last insert id, which
    // here is the value the in-test provider gives.
    EXPECT_EQ(log.LastInsertId(), 42);

    TUniQuery q;
    q.SetName(u"qryPersonagem");
    q.SetConnection(conn.get());
    q.SQL().Assign({u"SELECT id_conta, nome_personagem, xp",
                    u"FROM halcyra.personagens where id_conta = :id_conta;"});
    // Persistent fields are added before Open and are bound to the result columns by name.
    auto& id = q.AddField<TIntegerField>(u"id_conta");
    auto& nome = q.AddField<TStringField>(u"nome_personagem", 100);
    auto& xp = q.AddField<TIntegerField>(u"xp");
    q.ParamByName(u"id_conta").SetAsInteger(3);
    q.Open();
    EXPECT_EQ(q.RecordCount(), 1);
    EXPECT_EQ(id.AsInteger(), 3);
    EXPECT_EQ(nome.AsString(), u"Talmorin");
    EXPECT_EQ(xp.AsInteger(), 12);
    EXPECT_EQ(q.FieldCount(), 3);
    q.Close();
    // After Close the fields read as 0.
    EXPECT_EQ(id.AsInteger(), 0);

    // A persistent field without its column, or of another type, fails the open.
    TUniQuery bad;
    bad.SetName(u"qryBusca");
    bad.SetConnection(conn.get());
    bad.SQL().Add(u"SELECT * FROM personagens");
    bad.AddField<TIntegerField>(u"hp");
    // A persistent field with no matching column makes the open fail with the query name in the
    // message.
    EXPECT_EQ(MessageOf([&] { bad.Open(); }), u"qryBusca: Field 'hp' not found");
    EXPECT_FALSE(bad.Active());
    TUniQuery wrong;
    wrong.SetName(u"qryRanking");
    wrong.SetConnection(conn.get());
    wrong.SQL().Add(u"SELECT * FROM personagens");
    // A column of another type also fails the open, naming the expected and actual field types.
    wrong.AddField<TLargeintField>(u"xp");
    EXPECT_EQ(MessageOf([&] { wrong.Open(); }),
              u"qryRanking: Type mismatch for field 'xp', expecting: LargeInt actual: Integer");
    EXPECT_FALSE(wrong.Active());
    EXPECT_EQ(conn->ConnectCount(), 1); // the failed opens gave their use of the session back
}

TEST_F(Components, OpenCloseRecordCountAndDataSource) {
    auto conn = NewConnection();
    AnswerAccounts({{int64_t(5), std::string("ana")}});
    TUniQuery q;
    q.SetName(u"qryAux");
    // Opening without a connection raises before any statement is built.
    EXPECT_EQ(MessageOf([&] { q.Open(); }), u"Connection is not defined");
    q.SetConnection(conn.get());
    q.SQL().Add(u"select id_conta from usuarios where login = :login");
    q.ParamByName(u"login").SetAsString(u"ana");

    TDataSource ds;
    std::vector<TDataEvent> events;
    // The data link records every event the data source passes on. The list is cleared after
    // SetDataSet to drop whatever the attach itself sent.
    ds.AddDataLink([&](TDataEvent e) { events.push_back(e); });
    ds.SetDataSet(&q);
    events.clear();

    q.Open(); // connects implicitly
    EXPECT_TRUE(conn->Connected());
    EXPECT_EQ(q.RecordCount(), 1);
    EXPECT_EQ(q.FieldByName(u"ID_CONTA").AsInteger(), 5);
    EXPECT_EQ(q.FieldByName(u"login").AsString(), u"ana");
    // A statement that returns rows reports -1 affected rows.
    EXPECT_EQ(q.RowsAffected(), -1);
    EXPECT_EQ(MessageOf([&] { q.FieldByName(u"senha"); }), u"qryAux: Field 'senha' not found");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), deActiveChanged);
    q.Open(); // open already: not sent again
    EXPECT_EQ(server.Count(u"select id_conta from usuarios where login = 'ana'"), 1);

    // Changing the text closes the query.
    events.clear();
    // Even though the text is the same as before, assigning it closes the query and sends one
    // ActiveChanged.
    q.SQL().SetText(u"select id_conta from usuarios where login = :login");
    EXPECT_FALSE(q.Active());
    EXPECT_EQ(q.RecordCount(), 0);
    EXPECT_EQ(events, std::vector<TDataEvent>{deActiveChanged});

    // No row: fields read 0 and the empty text.
    AnswerAccounts({});
    q.ParamByName(u"login").SetAsString(u"ninguem");
    q.Open();
    EXPECT_EQ(q.RecordCount(), 0);
    EXPECT_TRUE(q.Eof());
    // With no current row, fields read as 0 and as empty text.
    EXPECT_EQ(q.FieldByName(u"id_conta").AsInteger(), 0);
    EXPECT_EQ(q.FieldByName(u"login").AsString(), u"");

    // A statement without rows opened: executed, then the open fails and the query stays closed.
    q.Close();
    q.SQL().SetText(u"insert into usuarios(login, senha) values (:login, :senha)");
    // The insert is run first, and only then does the open fail because no rows come back.
    EXPECT_EQ(MessageOf([&] { q.Open(); }), u"SQL statement doesn't return rows");
    EXPECT_FALSE(q.Active());
    q.ParamByName(u"login").SetAsString(u"bia");
    q.ParamByName(u"senha").SetAsString(u"1");
    q.ExecSQL();
    EXPECT_FALSE(q.Active());
    EXPECT_EQ(q.RowsAffected(), 1);
    EXPECT_EQ(server.Log.back(), u"insert into usuarios(login, senha) values ('bia', '1')");

    // The grid's refresh: close and open again; the data source sees both.
    AnswerAccounts({{int64_t(1), std::string("a")}, {int64_t(2), std::string("b")}});
    q.SQL().SetText(u"select * from usuarios");
    q.Open();
    events.clear();
    // Moving to the next record sends exactly one scroll event.
    q.Next();
    EXPECT_EQ(q.FieldByName(u"id_conta").AsInteger(), 2);
    EXPECT_EQ(events, std::vector<TDataEvent>{deDataSetScroll});
    // While controls are disabled, moving sends nothing; enabling them sends one DataSetChanged.
    q.DisableControls();
    q.First();
    q.EnableControls();
    EXPECT_EQ(events.back(), deDataSetChanged);
    events.clear();
    q.Close();
    q.Open();
    EXPECT_EQ(events.front(), deActiveChanged);
    EXPECT_EQ(q.RecordCount(), 2);

    // Closing the connection closes its queries.
    conn->Disconnect();
    EXPECT_FALSE(q.Active());
    EXPECT_EQ(events.back(), deActiveChanged);
}

TEST_F(Components, ForwardOnlyQueryOverWholeBlocks) {
    auto conn = NewConnection();
    server.Script = [](const std::u16string&) {
        Answer a;
        a.Columns = {{u"n", dtInt32}};
        for (int i = 1; i <= 50; ++i)
            a.Rows.push_back({int64_t(i)});
        return a;
    };
    TUniQuery q;
    q.SetConnection(conn.get());
    // FetchAll off and a one-way query: the rows are read in blocks, yet all 50 are still visited
    // in order.
    q.SpecificOptions().Values(u"FetchAll", u"False");
    q.SetUniDirectional(true);
    q.SQL().Add(u"select n from t");
    q.Open();
    int n = 0;
    for (; !q.Eof(); q.Next())
        ++n;
    EXPECT_EQ(n, 50);
    ASSERT_FALSE(q.IsEmpty());
    // At Eof the fields still show the last row, 50.
    EXPECT_EQ(q.FieldByName(u"n").AsInteger(), 50);
}

TEST_F(Components, Transactions) {
    auto conn = NewConnection();
    AnswerAccounts({});
    // A transaction needs an open session.
    EXPECT_EQ(MessageOf([&] { conn->StartTransaction(); }),
              u"One of the connections in the transaction is not active");
    conn->Connect();
    auto* ic = conn->IConnection();
    conn->StartTransaction();
    EXPECT_TRUE(conn->InTransaction());
    EXPECT_TRUE(server.InTransaction);
    EXPECT_FALSE(ic->GetAutoCommit());
    // The start is sent as one statement, the isolation level followed by BEGIN, and autocommit is
    // switched off until the end.
    EXPECT_EQ(server.Log.back(), u"SET TRANSACTION ISOLATION LEVEL READ COMMITTED; BEGIN");
    EXPECT_EQ(MessageOf([&] { conn->StartTransaction(); }),
              u"Can't perform operation on active transaction");
    EXPECT_TRUE(conn->InTransaction());
    EXPECT_TRUE(server.InTransaction);
    conn->Commit();
    EXPECT_EQ(server.Log.back(), u"COMMIT");
    EXPECT_FALSE(conn->InTransaction());
    EXPECT_TRUE(ic->GetAutoCommit());
    EXPECT_EQ(MessageOf([&] { conn->Commit(); }),
              u"Can't perform operation on inactive transaction");
    EXPECT_EQ(MessageOf([&] { conn->Rollback(); }),
              u"Can't perform operation on inactive transaction");
    // The session-use count is recorded to check that later failed or completed transactions leave
    // no extra use.
    const int32_t users = conn->ConnectCount();

    // A start the provider refuses: nothing stays prepared, a rollback finds no transaction.
    EXPECT_EQ(MessageOf([&] { conn->StartTransaction(ilReadCommitted, true); }),
              u"Readonly transactions are not supported by the database");
    EXPECT_FALSE(conn->InTransaction());
    EXPECT_TRUE(ic->GetAutoCommit());
    EXPECT_EQ(conn->ConnectCount(), users);
    EXPECT_EQ(MessageOf([&] { conn->Rollback(); }),
              u"Can't perform operation on inactive transaction");
    conn->StartTransaction(ilReadCommitted, false);
    conn->Rollback();
    EXPECT_EQ(server.Log.back(), u"ROLLBACK");
    EXPECT_EQ(conn->ConnectCount(), users);

    // Disconnecting rolls an open transaction back.
    conn->StartTransaction();
    conn->Disconnect();
    EXPECT_EQ(server.Log.back(), u"ROLLBACK");
    EXPECT_FALSE(conn->InTransaction());
    EXPECT_TRUE(ic->GetAutoCommit());

    // When that rollback fails (the session is gone), the transaction is still ended here, as
    // it is on the server, and the next session starts one normally.
    conn->Connect();
    conn->StartTransaction();
    // With the server gone, the rollback made by the disconnect fails, yet the transaction still
    // counts as ended here.
    server.Alive = false;
    conn->Disconnect();
    EXPECT_FALSE(conn->InTransaction());
    conn->Connect();
    EXPECT_FALSE(conn->InTransaction());
    conn->StartTransaction();
    EXPECT_TRUE(conn->InTransaction());
    conn->Commit();
}

TEST_F(Components, ErrorsAndTheErrorHook) {
    auto conn = NewConnection();
    server.Script = [](const std::u16string& sql) {
        Answer a;
        if (sql.starts_with(u"selec ")) {
            a.ErrorCode = 1064;
            a.Error = u"#42000You have an error in your SQL syntax; near 'selec 1' at line 1";
        } else if (sql.starts_with(u"insert")) {
            a.ErrorCode = 1062;
            a.Error = u"#23000Duplicate entry 'ana' for key 'login'";
        } else {
            a.Columns = {{u"x", dtInt32}};
            a.Rows = {{int64_t(1)}};
        }
        return a;
    };
    std::vector<std::u16string> seen;
    bool silence = false;
    // The hook receives every component error as an EUniError; setting fail to false turns it into
    // a silent abort.
    conn->OnError = [&](TCustomDAConnection&, EDAError& e, bool& fail) {
        seen.push_back(e.Message());
        EXPECT_NE(dynamic_cast<EUniError*>(&e), nullptr);
        if (silence) fail = false;
    };
    TUniQuery q;
    q.SetConnection(conn.get());
    q.SQL().Add(u"selec 1");
    try {
        q.Open();
        FAIL() << "no exception";
    } catch (const EUniError& e) {
        EXPECT_EQ(e.Message(),
                  u"#42000You have an error in your SQL syntax; near 'selec 1' at line 1");
        EXPECT_EQ(e.ErrorCode(), 1064);
        ASSERT_NE(dynamic_cast<const ETestError*>(e.InnerError()), nullptr);
        EXPECT_EQ(e.InnerError()->Message(), e.Message());
        // A syntax error is not fatal: the query stays closed but the connection stays open.
        EXPECT_FALSE(e.IsFatalError());
    }
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_FALSE(q.Active());
    EXPECT_TRUE(conn->Connected());

    q.SQL().SetText(u"insert into usuarios(login) values ('ana')");
    try {
        q.ExecSQL();
        FAIL() << "no exception";
    } catch (const EUniError& e) {
        // Code 1062 is classed as a key violation.
        EXPECT_TRUE(e.IsKeyViolation());
    }
    // The handler can turn the error into a silent abort.
    silence = true;
    // The silenced error comes back as EAbort instead of the provider error.
    EXPECT_THROW(q.ExecSQL(), EAbort);
    silence = false;

    // Transaction statements pass the provider's error on as it is.
    conn->StartTransaction();
    server.Alive = false;
    try {
        // Transaction statements raise the provider's own error type, which is why the EUniError
        // handler fails the test.
        conn->Commit();
        FAIL() << "no exception";
    } catch (const EUniError&) {
        FAIL() << "wrapped";
    } catch (const ETestError& e) {
        EXPECT_EQ(e.ErrorCode(), 2013);
    }
    // Fatal inside a transaction: the session is not reopened; the component disconnects and
    // the transaction counts as ended.
    EXPECT_FALSE(conn->Connected());
    EXPECT_FALSE(conn->InTransaction());
    // Inside a transaction a lost session is not reopened, so the server saw only the first
    // connect.
    EXPECT_EQ(server.Connects, 1);

    // Fatal outside a transaction: the session is reopened, the error still raised, and the
    // next statement works.
    conn->Connect();
    int afterConnect = 0;
    conn->AfterConnect = [&] { ++afterConnect; };
    q.SQL().SetText(u"select 1");
    server.Alive = false;
    try {
        q.Open();
        FAIL() << "no exception";
    } catch (const EUniError& e) {
        EXPECT_TRUE(e.IsFatalError());
    }
    EXPECT_TRUE(conn->Connected());
    // Three connects: the first open, the explicit Connect, and the reconnect after the fatal
    // error, which also fires AfterConnect once.
    EXPECT_EQ(server.Connects, 3);
    EXPECT_EQ(afterConnect, 1);
    q.Open();
    EXPECT_EQ(q.FieldByName(u"x").AsInteger(), 1);

    // A reconnect that fails leaves the connection closed, and what used it closed too.
    q.Close();
    TUniQuery shown;
    shown.SetConnection(conn.get());
    shown.SQL().Add(u"select 2");
    shown.Open();
    server.Alive = false;
    server.FailConnects = 5;
    // The reconnect keeps failing, so the connection ends closed, another open query on it is
    // closed too, and no use is left counted.
    EXPECT_THROW(q.Open(), EUniError);
    EXPECT_FALSE(conn->Connected());
    EXPECT_FALSE(shown.Active());
    EXPECT_EQ(conn->ConnectCount(), 0);
}

TEST_F(Components, DestructionInEitherOrder) {
    AnswerAccounts({{int64_t(1), std::string("a")}});
    {
        auto conn = NewConnection();
        auto q = std::make_unique<TUniQuery>();
        q->SetConnection(conn.get());
        q->SQL().Add(u"select 1");
        q->Open();
        // Destroying the connection first closes the query and clears its connection, so a later
        // open reports a missing connection.
        conn.reset(); // the query is closed and forgets its connection
        EXPECT_FALSE(q->Active());
        EXPECT_EQ(q->Connection(), nullptr);
        EXPECT_EQ(MessageOf([&] { q->Open(); }), u"Connection is not defined");
    }
    {
        auto conn = NewConnection();
        auto q = std::make_unique<TUniQuery>();
        TDataSource ds;
        ds.SetDataSet(q.get());
        q->SetConnection(conn.get());
        q->SQL().Add(u"select 1");
        q->Open();
        // Destroying the query first clears it from the data source and removes it from the
        // connection's data sets.
        q.reset();
        EXPECT_EQ(ds.DataSet(), nullptr);
        EXPECT_EQ(conn->DataSetCount(), 0);
        conn->Disconnect();
    }
}

} // namespace
} // namespace rivalon
