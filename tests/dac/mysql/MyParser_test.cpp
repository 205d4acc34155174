/*
 * Checks the MySQL lexers and the parameter parse of TCRCommand when it runs on them.
 * TestMyCommand supplies the MySQL parser factory, SQL info and label rule and stubs out
 * execution, so SetSQL only parses: it turns each :name marker outside strings and comments into
 * "?", fills Params with descriptions and ParamsInfo with position records, and keeps the input as
 * GetUserSQL. Names and CheckPositions compare those two lists with the executed text.
 * Table-driven cases, a seeded random run and per-class lexer cases then cover quoting, comments,
 * labels, the scan switches and statement kinds.
 */
#include "dac/common/CRCommand.h"
#include "dac/mysql/MyParser.h"
#include "platform/Exception.h"
#include "support/Random.h"
#include "support/StoredLines.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace rivalon {
namespace {

using test::JoinStoredLines;

// The MySQL command's parse: its lexer, its quotes and its label rule over the base command.
class TestMyCommand : public TCRCommand {
public:
    // Gives the base parse the MySQL SQL info, a new object per call.
    std::unique_ptr<TSQLInfo> CreateSQLInfo() const override {
        return std::make_unique<TMySQLInfo>();
    }
    // The factory builds a TMyParser that reads the text in place, the case OwnedParser below is
    // set against.
    TParserClass GetParserClass() const override { return &CreateParser<TMyParser>; }
    // Lets the base parse keep the colon of a label before BEGIN, LOOP, REPEAT or WHILE instead of
    // taking it as a marker.
    bool IsLabelSyntax(int code, int prevCode) const override {
        return TMyParser::IsLabelSyntax(code, prevCode);
    }
    // The remaining overrides only make the class concrete: nothing is prepared, run or opened, so
    // SetSQL and ParseSQL are all these tests exercise.
    bool GetPrepared() const override { return false; }
    void Execute() override {}
    TCursorState GetCursorState() const override { return csInactive; }
    void SetCursorState(TCursorState) override {}
};

// Keeps the low byte of each UTF-16 unit so gtest can print the texts; both sides of each
// comparison are narrowed the same way.
std::string U8(const std::u16string& s) {
    return std::string(s.begin(), s.end());
}

// The parameter names in Params order, for comparison with a case's list.
std::vector<std::u16string> Names(const TCRCommand& c) {
    std::vector<std::u16string> names;
    for (const auto& p : c.Params())
        names.push_back(p->GetName());
    return names;
}

// Every position record points at a "?" of the executed text, in text order, and belongs to
// the description of the same index.
void CheckPositions(const TCRCommand& c) {
    // One position record per description, checked before both lists are indexed with the same i.
    ASSERT_EQ(c.ParamsInfo().Count(), c.Params().Count());
    // Positions are 1-based: StartPosition - 1 indexes the "?". Starting last at 0 also rejects a
    // record at 0, and each record must lie after the one before.
    int32_t last = 0;
    for (std::size_t i = 0; i < c.ParamsInfo().Count(); ++i) {
        const auto& info = c.ParamsInfo()[i];
        ASSERT_GT(info.StartPosition, last);
        ASSERT_LE(static_cast<std::size_t>(info.StartPosition), c.GetSQL().size());
        EXPECT_EQ(c.GetSQL()[info.StartPosition - 1], u'?');
        // Every marker in the executed text is the single "?" character, so its end is one past
        // its start.
        EXPECT_EQ(info.EndPosition, info.StartPosition + 1);
        EXPECT_EQ(info.ParamRef, c.Params()[i]);
        EXPECT_EQ(info.ParamName, c.Params()[i]->GetName());
        last = info.StartPosition;
    }
}

// One parse case: a label for the trace, the input text, the executed text expected, the names
// expected in Params order and the statement kind.
struct ParseCase {
    const char* what;
    std::u16string text;
    std::u16string sql;
    std::vector<std::u16string> names;
    TParsedSQLType kind;
};

TEST(TMyParser, ClassesOfTheMySQLLexers) {
    // With blanks and comments skipped by default, TMyParser takes both quote kinds as strings and
    // a back-quoted name as an identifier whose Lexem drops the quotes; the # and "-- " comments
    // vanish, while --z gives two symbols and an identifier.
    TMyParser my(u"'a' \"b\" `c` # x\n-- y\n--z");
    EXPECT_EQ(my.GetNext(), lcString);
    EXPECT_EQ(my.GetNext(), lcString);
    EXPECT_EQ(my.GetNext(), lcIdent);
    EXPECT_EQ(my.Lexem(), u"c");
    EXPECT_EQ(my.GetNext(), lcSymbol); // "--" without a blank after it is no comment
    EXPECT_EQ(my.GetNext(), lcSymbol);
    EXPECT_EQ(my.GetNext(), lcIdent);
    EXPECT_EQ(my.GetNext(), lcEnd);

    // TMyUniParser differs in the double quote, which names an identifier, and keywords such as
    // show get their own code.
    TMyUniParser uni(u"'a' \"b\" `c` show");
    EXPECT_EQ(uni.GetNext(), lcString);
    EXPECT_EQ(uni.GetNext(), lcIdent);
    EXPECT_EQ(uni.Lexem(), u"b");
    EXPECT_EQ(uni.GetNext(), lcIdent);
    EXPECT_EQ(uni.GetNext(), lxSHOW);
    // Keyword lookup ignores case and returns 0 for a word that is not a keyword.
    EXPECT_EQ(TMyParser::MyKeywordLexems().Find(u"while"), lxWHILE);
    EXPECT_EQ(TMyParser::MyKeywordLexems().Find(u"select"), lxSELECT);
    EXPECT_EQ(TMyParser::MyKeywordLexems().Find(u"WhIlE"), lxWHILE);
    EXPECT_EQ(TMyParser::MyKeywordLexems().Find(u"whilst"), 0);
}

TEST(TMyParser, BackslashEscapesInStringsNotInBackQuotes) {
    // With quotes kept in Lexem, a backslash escapes the next character inside single and double
    // quotes, so \' and \" do not close the string. Inside back-quotes it is literal and the next
    // back-quote closes the name. The last string, ended by a backslash, runs to the end of the
    // text.
    TMyParser p(u"'a\\'b' \"c\\\"d\" `e\\` 'f\\\\' 'g\\");
    p.SetQuotedString(true);
    const std::vector<std::u16string> want{u"'a\\'b'", u"\"c\\\"d\"", u"`e\\`", u"'f\\\\'",
                                           u"'g\\"};
    for (const auto& w : want) {
        p.GetNext();
        EXPECT_EQ(p.Lexem(), w);
    }
    EXPECT_EQ(p.GetNext(), lcEnd);
    TMyParser lines(u"'a\r\nb\\\nc' x");
    lines.GetNext();
    lines.GetNext();
    EXPECT_EQ(lines.CurrLine(), 2);
}

// In these cases only a text with no colon at all comes back qtUnparsed; a text whose colons form
// no marker is still parsed and typed.
TEST(CommandParse, TrickyTexts) {
    const std::vector<ParseCase> cases{
        {"quotes with escapes, doubled quotes, back-quotes and comments hide markers",
         u"select 'it''s :a', 'x\\':b', \"q\\\":c\", `d:e`, /* :f ? */ 1 -- :g ?\r\n# :h\n, :p",
         u"select 'it''s :a', 'x\\':b', \"q\\\":c\", `d:e`, /* :f ? */ 1 -- :g ?\r\n# :h\n, ?",
         {u"p"},
         qtSelect},
        {"a # ends an identifier and starts a comment",
         u"select a#:x\n, b#c :y\n, $d, :p",
         u"select a#:x\n, b#c :y\n, $d, ?",
         {u"p"},
         qtSelect},
        {"a tab or a line break after -- also starts a comment",
         u"select 1 --\t:x\n, 2 --\n:p",
         u"select 1 --\t:x\n, 2 --\n?",
         {u"p"},
         qtSelect},
        {"question marks inside strings stay",
         u"select '?', \"?\", :p",
         u"select '?', \"?\", ?",
         {u"p"},
         qtSelect},
        {"double colon and assignment",
         u"select a::int, @v := :p, b :=1",
         u"select a::int, @v := ?, b :=1",
         {u"p"},
         qtSelect},
        {"colon and a blank, a string, a symbol or the end",
         u"select a : b, :'s', :(1), :",
         u"select a : b, :'s', :(1), :",
         {},
         qtSelect},
        {"labels before BEGIN, LOOP, REPEAT, WHILE keep their colon",
         u"lbl:BEGIN l2:loop l3:Repeat l4:while x = :p; END lbl",
         u"lbl:BEGIN l2:loop l3:Repeat l4:while x = ?; END lbl",
         {u"p"},
         qtUnknown},
        {"a keyword after a blank is a marker",
         u"update t set a = :begin, b = :while",
         u"update t set a = ?, b = ?",
         {u"BEGIN", u"WHILE"},
         qtUpdate},
        {"at-sign names", u"select :@v, :@ x", u"select ?, :@ x", {u"@v"}, qtSelect},
        {"the at sign goes in front before the quotes are looked at",
         u"select :@`q`, :@``",
         u"select ?, ?",
         {u"@`q`", u"@``"},
         qtSelect},
        {"keywords as names are upper-cased",
         u"delete from t where a = :desc and b = :Select",
         u"delete from t where a = ? and b = ?",
         {u"DESC", u"SELECT"},
         qtDelete},
        {"number names and their suffix",
         u"insert into t values (:1abc, :2, :3 x, :4.5, :6/*c*/y)",
         u"insert into t values (?, ?, ? x, ?, ?/*c*/y)",
         {u"1abc", u"2", u"3", u"4.5", u"6"},
         qtInsert},
        {"back-quoted names lose their quotes, an empty pair included",
         u"select :`my name`, :``, :`x",
         u"select ?, ?, ?",
         {u"my name", u"", u"`x"},
         qtSelect},
        {"a repeated marker gives two occurrences",
         u"select :x, :y, :X",
         u"select ?, ?, ?",
         {u"x", u"y", u"X"},
         qtSelect},
        {"line breaks are copied; a marker ends at the carriage return",
         u"select :a\r\nfrom t\r\n where b=:b\r\n",
         u"select ?\r\nfrom t\r\n where b=?\r\n",
         {u"a", u"b"},
         qtSelect},
        {"an unterminated string runs to the end",
         u"select :a, 'x :b",
         u"select ?, 'x :b",
         {u"a"},
         qtSelect},
        {"an unterminated comment runs to the end",
         u"select :a /* :b",
         u"select ? /* :b",
         {u"a"},
         qtSelect},
        {"WITH is a select",
         u"with c as (select :a) select * from c",
         u"with c as (select ?) select * from c",
         {u"a"},
         qtSelect},
        {"a text without colon is unchanged and unparsed",
         u"select 'a' from `t` -- x",
         u"select 'a' from `t` -- x",
         {},
         qtUnparsed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestMyCommand cmd;
        // Of note below: keyword names come back upper-cased, a name that starts with a digit
        // takes letters and a dot, a lone back-quote stays part of the name, and a marker met
        // twice, as :x and :X, still yields one Params entry per occurrence.
        cmd.SetSQL(c.text);
        EXPECT_EQ(U8(cmd.GetSQL()), U8(c.sql));
        // GetUserSQL keeps the input as given while GetSQL holds the rewrite, and the position
        // records are checked against the rewrite.
        EXPECT_EQ(cmd.GetUserSQL(), c.text);
        EXPECT_EQ(Names(cmd), c.names);
        EXPECT_EQ(cmd.GetParsedSQLType(), c.kind);
        CheckPositions(cmd);
    }
}

TEST(CommandParse, GameStatements) {
    // JoinStoredLines joins its lines with CRLF, as the expected texts show, and the markers keep
    // their places among the copied breaks.
    const std::vector<ParseCase> cases{
        {"account name check",
         u"select count(*) as qtd from usuarios where login = :login;",
         u"select count(*) as qtd from usuarios where login = ?;",
         {u"login"},
         qtSelect},
        {"account insert",
         u"insert into usuarios(login, senha) values (:login, :senha)",
         u"insert into usuarios(login, senha) values (?, ?)",
         {u"login", u"senha"},
         qtInsert},
        {"login check",
         u"select id_conta from usuarios where login = :login and senha = :senha;",
         u"select id_conta from usuarios where login = ? and senha = ?;",
         {u"login", u"senha"},
         qtSelect},
        {"character load",
         JoinStoredLines({u"SELECT id_conta, nome_personagem, nivel_personagem, energia_maxima, "
                          u"energia_atual, ataque, defesa, "
                          u"hp, xp, pontos_distribuir",
                          u"FROM halcyra.personagens where id_conta = :id_conta;"}),
         u"SELECT id_conta, nome_personagem, nivel_personagem, energia_maxima, energia_atual, "
         u"ataque, defesa, hp, "
         u"xp, pontos_distribuir\r\nFROM halcyra.personagens where id_conta = ?;",
         {u"id_conta"},
         qtSelect},
        {"experience lookup",
         u"select exp from exp where nivel = :nivel;",
         u"select exp from exp where nivel = ?;",
         {u"nivel"},
         qtSelect},
        {"ranking",
         JoinStoredLines({u"select", u"  p.nome_personagem ", u" ,p.nivel_personagem",
                          u" ,(select count(1) from luta l where l.id_conta_ganhadora = "
                          u"p.id_conta) as qtd_vitorias",
                          u"from personagens p ", u"", u"order by 3, 2 desc"}),
         u"select\r\n  p.nome_personagem \r\n ,p.nivel_personagem\r\n ,(select count(1) from luta "
         u"l where "
         u"l.id_conta_ganhadora = p.id_conta) as qtd_vitorias\r\nfrom personagens p \r\n\r\norder "
         u"by 3, 2 desc",
         {},
         qtUnparsed},
        {"character insert",
         JoinStoredLines({u"INSERT INTO personagens(id_conta, nome_personagem, nivel_personagem, "
                          u"energia_maxima, "
                          u"energia_atual, ataque, defesa, hp, xp, pontos_distribuir) ",
                          u"VALUES(:id_conta, :nome_personagem, 1, 10, 10, :ataque, :defesa, :hp, "
                          u"0, :pontos_distribuir);"}),
         u"INSERT INTO personagens(id_conta, nome_personagem, nivel_personagem, energia_maxima, "
         u"energia_atual, "
         u"ataque, defesa, hp, xp, pontos_distribuir) \r\nVALUES(?, ?, 1, 10, 10, ?, ?, ?, 0, ?);",
         {u"id_conta", u"nome_personagem", u"ataque", u"defesa", u"hp", u"pontos_distribuir"},
         qtInsert},
        {"opponent pick",
         u"SELECT * FROM personagens where id_conta <> :id_conta ORDER BY RAND() LIMIT 1",
         u"SELECT * FROM personagens where id_conta <> ? ORDER BY RAND() LIMIT 1",
         {u"id_conta"},
         qtSelect},
        {"energy update",
         u"update personagens set energia_atual = :energia_atual where id_conta = :id_conta",
         u"update personagens set energia_atual = ? where id_conta = ?",
         {u"energia_atual", u"id_conta"},
         qtUpdate},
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
         u"INSERT INTO "
         u"log\r\n(\r\ntipo_log,\r\nid_conta,\r\ndescricao_log,\r\nip_log,\r\nusuario_so_log,\r\n"
         u"nome_estacao_log,\r\nmac_log,\r\nversao_sistema_log,\r\nip_internet_log)\r\nVALUES(\r\n?"
         u",\r\n?,\r\n?,"
         u"\r\n?,\r\n?,\r\n?,\r\n?,\r\n?,\r\n?\r\n);",
         {u"tipo_log", u"id_conta", u"descricao_log", u"ip_log", u"usuario_so_log",
          u"nome_estacao_log", u"mac_log", u"versao_sistema_log", u"ip_internet_log"},
         qtInsert},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestMyCommand cmd;
        cmd.SetSQL(c.text);
        EXPECT_EQ(U8(cmd.GetSQL()), U8(c.sql));
        EXPECT_EQ(Names(cmd), c.names);
        EXPECT_EQ(cmd.GetParsedSQLType(), c.kind);
        CheckPositions(cmd);
    }

    // Worked position: the text before the marker, "select count(*) as qtd from usuarios where
    // login = ", is 51 characters, so the "?" is the 52nd and its record ends at 53.
    TestMyCommand cmd;
    cmd.SetSQL(u"select count(*) as qtd from usuarios where login = :login;");
    ASSERT_EQ(cmd.ParamsInfo().Count(), 1u);
    EXPECT_EQ(cmd.ParamsInfo()[0].StartPosition, 52);
    EXPECT_EQ(cmd.ParamsInfo()[0].EndPosition, 53);
}

TEST(CommandParse, ExistingDescriptionsAndDisabledScan) {
    TestMyCommand cmd;
    cmd.SetSQL(u"select :a, :b");
    ASSERT_EQ(cmd.Params().Count(), 2u);
    TParamDesc* a = cmd.Params()[0];
    TParamDesc* b = cmd.Params()[1];

    // Without scanning, the descriptions stay; occurrences beyond their number get none.
    cmd.SetProp(prScanParams, false);
    cmd.SetSQL(u"select :B, :a, :a");
    EXPECT_EQ(cmd.GetSQL(), u"select ?, ?, ?");
    ASSERT_EQ(cmd.Params().Count(), 2u);
    ASSERT_EQ(cmd.ParamsInfo().Count(), 3u);
    // Markers are matched to the kept descriptions by name regardless of case, so :B takes b. The
    // third marker, though named a, gets no description, only a position: 14, the last "?" of
    // "select ?, ?, ?".
    EXPECT_EQ(cmd.ParamsInfo()[0].ParamRef, b);
    EXPECT_EQ(cmd.ParamsInfo()[1].ParamRef, a);
    EXPECT_EQ(cmd.ParamsInfo()[2].ParamRef, nullptr);
    EXPECT_EQ(cmd.ParamsInfo()[2].StartPosition, 14);

    // With the scan disabled the text is left as written and no position records are made.
    cmd.SetProp(prDisableParamScan, true);
    cmd.SetSQL(u"select :x");
    EXPECT_EQ(cmd.GetSQL(), u"select :x");
    EXPECT_EQ(cmd.ParamsInfo().Count(), 0u);

    // Without a list, markers are renamed instead.
    TestMyCommand plain;
    // With no list, ParseSQL writes the prefix and the name in place of each marker, back-quotes
    // dropped, and leaves the string untouched.
    EXPECT_EQ(plain.ParseSQL(u"select :a, :`b c`, 'x:y'", nullptr, u"@p_"),
              u"select @p_a, @p_b c, 'x:y'");
    EXPECT_EQ(plain.ParamsInfo().Count(), 0u);
}

TEST(CommandParse, UnknownSymbolRejectsTheText) {
    TestMyCommand cmd;
    cmd.SetSQL(u"select :x from t");
    TParamDesc* x = cmd.Params()[0];
    try {
        // A control character the lexer does not know aborts SetSQL, with its code in hex in the
        // message.
        cmd.SetSQL(u"select :a, :b\x01");
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"Parser: The unknown symbol $0001  '\x01'");
    }
    // The command keeps what it had.
    EXPECT_EQ(cmd.GetUserSQL(), u"select :x from t");
    EXPECT_EQ(cmd.GetSQL(), u"select ? from t");
    EXPECT_EQ(cmd.GetParsedSQLType(), qtSelect);
    ASSERT_EQ(cmd.Params().Count(), 1u);
    EXPECT_EQ(cmd.Params()[0], x);
    ASSERT_EQ(cmd.ParamsInfo().Count(), 1u);
    EXPECT_EQ(cmd.ParamsInfo()[0].ParamRef, x);
}

// Random texts over the characters that matter to the lexer: the parse never fails on them,
// and the executed text is the input with each marker (from its colon) replaced by one "?".
TEST(CommandParse, RandomTextsKeepEverythingButMarkers) {
    // The alphabet holds the characters that start or end strings, names, comments and markers,
    // plus a few plain ones.
    const std::u16string alphabet = u"ab1_ :@'\"`\\#-/*\r\n?;.(=$";
    // A fixed seed makes every run see the same texts.
    rivalon::test::TSeededRandom next(12345);
    for (int round = 0; round < 20000; ++round) {
        std::u16string text;
        // Lengths run from 0 to 39, the empty text included.
        const std::size_t len = next() % 40;
        for (std::size_t i = 0; i < len; ++i)
            text += alphabet[next() % alphabet.size()];
        TestMyCommand cmd;
        cmd.SetSQL(text);
        const std::u16string& sql = cmd.GetSQL();
        ASSERT_EQ(cmd.ParamsInfo().Count(), cmd.Params().Count());
        // The pieces of the output between the "?" of the position records.
        std::vector<std::u16string> pieces;
        std::size_t out = 0;
        for (std::size_t i = 0; i < cmd.ParamsInfo().Count(); ++i) {
            const std::size_t q = static_cast<std::size_t>(cmd.ParamsInfo()[i].StartPosition - 1);
            ASSERT_LT(q, sql.size());
            ASSERT_EQ(sql[q], u'?');
            // Only an empty pair of back-quotes names a parameter with no name.
            if (cmd.Params()[i]->GetName().empty()) {
                ASSERT_NE(text.find(u":``"), std::u16string::npos) << U8(text);
            }
            // Each piece is the output before a "?" and after the previous one; out then moves
            // past that "?".
            pieces.push_back(sql.substr(out, q - out));
            out = q + 1;
        }
        pieces.push_back(sql.substr(out));
        // The input must be piece0 marker0 piece1 ... pieceN with each marker ":" and a name.
        std::function<bool(std::size_t, std::size_t)> match = [&](std::size_t k, std::size_t at) {
            const auto& piece = pieces[k];
            if (text.compare(at, piece.size(), piece) != 0) return false;
            at += piece.size();
            // The last piece must reach exactly the end of the input.
            if (k + 1 == pieces.size()) return at == text.size();
            if (at >= text.size() || text[at] != u':') return false;
            for (std::size_t end = at + 2; end <= text.size(); ++end)
                if (match(k + 1, end)) return true;
            return false;
        };
        ASSERT_TRUE(match(0, 0)) << U8(text) << " -> " << U8(sql);
    }
}

TEST(CommandParse, ParseSQLTypeOfTheExecutedText) {
    const std::vector<std::pair<std::u16string, TParsedSQLType>> cases{
        {u"select 1", qtSelectProc},
        {u"/* x */ SELECT a FROM t", qtSelect},
        {u"select a into @x from t", qtSelectInto},
        {u"select a from t where b in (select c into @y from d)", qtSelect},
        {u"select a from t into @x", qtSelectInto},
        {u"select (select 1 from d) ", qtSelectProc},
        {u"insert into t values (1)", qtInsert},
        {u"update t set a = 1 returning a", qtUpdate},
        {u"delete from t", qtDelete},
        {u"with c as (select 1) select * from c", qtSelect},
        {u"show tables", qtUnknown},
        {u"", qtUnknown},
    };
    for (const auto& [text, kind] : cases) {
        SCOPED_TRACE(U8(text));
        TestMyCommand cmd;
        cmd.SetSQL(text);
        EXPECT_EQ(cmd.GetParsedSQLType(), qtUnparsed);
        // SetSQL on a text with no colon leaves the kind qtUnparsed; ParseSQLType reads it from
        // the executed text. A select with no FROM of its own is qtSelectProc, INTO at the top
        // level, before or after FROM, makes qtSelectInto, while FROM or INTO inside a subquery
        // counts for nothing. SHOW and the empty text are qtUnknown.
        cmd.ParseSQLType();
        EXPECT_EQ(cmd.GetParsedSQLType(), kind);
    }
}

// A parser over its own copy of the text, next to the class's own (which reads it in place).
template <class T> std::unique_ptr<TParser> OwnedParser(const std::u16string& text) {
    // The text is copied into a temporary that is moved into the parser, so the parser does not
    // read the case's own string.
    return std::make_unique<T>(std::u16string(text));
}

// Each lexer case runs under both factories of one class; want lists the codes and lexemes
// expected, quotes kept.
struct LexCase {
    const char* what;
    TParserClass inPlace;
    TParserClass owned;
    std::u16string text;
    std::vector<std::pair<int, std::u16string>> want; // code and lexeme, quotes kept
};

TEST(TMyParser, CommentLeadsQuotesAndWideTextOfEachClass) {
    const TParserClass base = &CreateParser<TParser>, baseOwn = &OwnedParser<TParser>;
    const TParserClass sql = &CreateParser<TSQLParser>, sqlOwn = &OwnedParser<TSQLParser>;
    const TParserClass my = &CreateParser<TMyParser>, myOwn = &OwnedParser<TMyParser>;
    const TParserClass uni = &CreateParser<TMyUniParser>, uniOwn = &OwnedParser<TMyUniParser>;
    const std::vector<LexCase> cases{
        {"my: # at the end", my, myOwn, u"a #", {{lcIdent, u"a"}, {lcComment, u"#"}}},
        {"my: -- and a blank at the end",
         my,
         myOwn,
         u"a -- ",
         {{lcIdent, u"a"}, {lcComment, u"-- "}}},
        {"my: -- at the end is two symbols",
         my,
         myOwn,
         u"a --",
         {{lcIdent, u"a"}, {lcSymbol, u"-"}, {lcSymbol, u"-"}}},
        {"my: open /* at the end", my, myOwn, u"a /*", {{lcIdent, u"a"}, {lcComment, u"/*"}}},
        {"my: closed /* */ at the end",
         my,
         myOwn,
         u"a /* :x */",
         {{lcIdent, u"a"}, {lcComment, u"/* :x */"}}},
        {"my: lead characters inside a statement",
         my,
         myOwn,
         u"a-b/c",
         {{lcIdent, u"a"}, {lcSymbol, u"-"}, {lcIdent, u"b"}, {lxSlash, u"/"}, {lcIdent, u"c"}}},
        {"my: # right after wide letters",
         my,
         myOwn,
         u"ação#ç :x",
         {{lcIdent, u"ação"}, {lcComment, u"#ç :x"}}},
        {"my: escaped quotes, then a comment",
         my,
         myOwn,
         u"'it\\'s' \"ç\\\"\" `a\\` -- x",
         {{lcString, u"'it\\'s'"},
          {lcString, u"\"ç\\\"\""},
          {lcIdent, u"`a\\`"},
          {lcComment, u"-- x"}}},
        {"my: doubled quotes", my, myOwn, u"'a''b'", {{lcString, u"'a'"}, {lcString, u"'b'"}}},
        {"my: back-slash ending the text inside a string",
         my,
         myOwn,
         u"'ç\\",
         {{lcString, u"'ç\\"}}},
        {"uni: double quotes name, with escapes",
         uni,
         uniOwn,
         u"\"ç\\\"\" #",
         {{lcIdent, u"\"ç\\\"\""}, {lcComment, u"#"}}},
        {"uni: -- at the end is two symbols",
         uni,
         uniOwn,
         u"a--",
         {{lcIdent, u"a"}, {lcSymbol, u"-"}, {lcSymbol, u"-"}}},
        {"sql: # starts a name", sql, sqlOwn, u"a #", {{lcIdent, u"a"}, {lcIdent, u"#"}}},
        {"sql: -- at the end", sql, sqlOwn, u"a --", {{lcIdent, u"a"}, {lcComment, u"--"}}},
        {"sql: wide name with # inside",
         sql,
         sqlOwn,
         u"ação#ç/*",
         {{lcIdent, u"ação#ç"}, {lcComment, u"/*"}}},
        {"base: // at the end", base, baseOwn, u"a //", {{lcIdent, u"a"}, {lcComment, u"//"}}},
        {"base: / and -- are symbols",
         base,
         baseOwn,
         u"a/--",
         {{lcIdent, u"a"}, {lxSlash, u"/"}, {lxDash, u"-"}, {lxDash, u"-"}}},
    };
    for (const auto& c : cases) {
        for (const TParserClass cls : {c.inPlace, c.owned}) {
            SCOPED_TRACE(std::string(c.what) + (cls == c.owned ? " (own copy)" : " (in place)"));
            const auto p = cls(c.text);
            // Every case runs with blanks skipped, comments returned and quotes kept, and the
            // parser must stop at Pos one past the last character.
            p->SetOmitBlank(true);
            p->SetOmitComment(false);
            p->SetQuotedString(true);
            std::vector<std::pair<int, std::u16string>> got;
            for (int code; (code = p->GetNext()) != lcEnd;)
                got.emplace_back(code, p->Lexem());
            EXPECT_EQ(got, c.want);
            EXPECT_EQ(p->Pos(), c.text.size() + 1);
        }
    }
}

} // namespace
} // namespace rivalon
