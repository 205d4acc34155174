// The window's stored components as plain data: the statements as sent, the stored parameters
// against the markers of their texts, the persistent fields, the stored connection.
#include "components/Uni.h"
#include "game/BuildConfig.h"
#include "game/uPrincipalDados.h"
#include "platform/CodePage.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace rivalon {
namespace {

// Folds only the ASCII letters A to Z to lower case and leaves every other UTF-16 unit as it is,
// so names that differ only in ASCII case compare equal.
std::u16string Minusculas(std::u16string_view s) {
    std::u16string r(s);
    for (char16_t& c : r)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return r;
}

// Each case pairs a statement's stored lines with the single text TextoFinal must build from them:
// the lines joined by CR LF, with whitespace cut only at both ends of the whole text.
TEST(StoredComponents, StatementsAsTheCommandSendsThem) {
    struct Caso {
        TLinhasSQL Linhas;
        std::u16string Final;
    } casos[] = {
        {ConsultaArmazenada(u"qryRanking").SQL,
         u"select\r\n  p.nome_personagem \r\n ,p.nivel_personagem\r\n ,(select count(1) from luta "
         u"l "
         u"where l.id_conta_ganhadora = p.id_conta) as qtd_vitorias\r\nfrom personagens p \r\n\r\n"
         u"order by 3, 2 desc"},
        {ConsultaArmazenada(u"qryPersonagem").SQL,
         u"SELECT id_conta, nome_personagem, nivel_personagem, energia_maxima, energia_atual, "
         u"ataque, "
         u"defesa, hp, xp, pontos_distribuir\r\nFROM halcyra.personagens where id_conta = "
         u":id_conta;"},
        // The blank that ends the first line stays inside; only the ends of the text are trimmed.
        {SqlInserePersonagem(),
         u"INSERT INTO personagens(id_conta, nome_personagem, nivel_personagem, energia_maxima, "
         u"energia_atual, ataque, defesa, hp, xp, pontos_distribuir) \r\nVALUES(:id_conta, "
         u":nome_personagem, 1, 10, 10, :ataque, :defesa, :hp, 0, :pontos_distribuir);"},
        {SqlVerificaConta(), u"select count(*) as qtd from usuarios where login = :login;"},
        {SqlInsereConta(), u"insert into usuarios(login, senha) values (:login, :senha)"},
        {SqlLogin(), u"select id_conta from usuarios where login = :login and senha = :senha;"},
        {SqlExperiencia(), u"select exp from exp where nivel = :nivel;"},
        {ConsultaArmazenada(u"qryBuscaAdversario").SQL,
         u"SELECT * FROM personagens where id_conta <> :id_conta ORDER BY RAND() LIMIT 1"},
        {ConsultaArmazenada(u"qryDescontaEnergia").SQL,
         u"update personagens set energia_atual = :energia_atual where id_conta = :id_conta"},
        {ConsultaArmazenada(u"qryRegistraLuta").SQL,
         u"insert into luta(id_conta_ganhadora, id_conta_perdedora) values (:id_conta_ganhadora, "
         u":id_conta_perdedora)"},
        {ConsultaArmazenada(u"qryTravaPersonagens").SQL,
         u"SELECT id_conta, energia_atual FROM halcyra.personagens\r\nwhere id_conta in "
         u"(:id_conta, :id_adversario) order by id_conta FOR UPDATE;"},
        {ConsultaArmazenada(u"qryLog").SQL,
         u"INSERT INTO "
         u"log\r\n(\r\ntipo_log,\r\nid_conta,\r\ndescricao_log,\r\nip_log,\r\nusuario_so_log,\r\n"
         u"nome_estacao_log,\r\nmac_log,\r\nversao_sistema_log,\r\nip_internet_log)\r\nVALUES(\r\n:"
         u"tipo_log,\r\n"
         u":id_conta,\r\n:descricao_log,\r\n:ip_log,\r\n:usuario_so_log,\r\n:nome_estacao_log,\r\n:"
         u"mac_log,\r\n"
         u":versao_sistema_log,\r\n:ip_internet_log\r\n);"},
    };
    for (const Caso& c : casos)
        EXPECT_EQ(TextoFinal(c.Linhas), c.Final);
    // The qryLog text above has 21 CR LF breaks for its 22 stored lines, so each line boundary
    // yields exactly one break and no blank line is stored at either end.
    EXPECT_EQ(ConsultaArmazenada(u"qryLog").SQL.size(), 22u);
    // The qryRanking text has six breaks for seven lines, so the empty line before its order
    // clause is a stored line that survives because it is inside the text.
    EXPECT_EQ(ConsultaArmazenada(u"qryRanking").SQL.size(), 7u);
    // The blank and tab line at the start goes, as do the blank after "select 1" and the empty and
    // CR lines after it, which would otherwise leave breaks at the end.
    EXPECT_EQ(TextoFinal(std::vector<std::u16string_view>{u" \t", u"select 1 ", u"", u"\r"}),
              u"select 1");
}

// Every stored parameter is a marker of its text (ignoring case) and every marker is stored,
// in the order of first appearance.
TEST(StoredComponents, StoredParametersAreTheMarkersOfTheirText) {
    // One parser is reused for every statement; ParseSQL fills the vector with the markers it
    // finds in the final text.
    TUniSQL parse;
    for (const TConsultaArmazenada& q : ConsultasArmazenadas()) {
        // A statement with no text, such as qryAux's (checked in the next test), has nothing to
        // parse and is skipped.
        if (q.SQL.empty()) continue;
        std::vector<std::u16string> marcadores;
        parse.ParseSQL(TextoFinal(q.SQL), &marcadores);
        std::vector<std::u16string> armazenados;
        for (std::u16string_view p : q.ParamData)
            armazenados.push_back(Minusculas(p));
        for (std::u16string& m : marcadores)
            m = Minusculas(m);
        // The lists are compared whole after case folding, so a missing, extra, duplicated or
        // reordered parameter fails; on failure the statement's name is narrowed unit by unit into
        // a std::string for the message.
        EXPECT_EQ(armazenados, marcadores) << std::string(q.Name.begin(), q.Name.end());
    }
    // The audit statement keeps names stored in upper case.
    const auto& log = ConsultaArmazenada(u"qryLog").ParamData;
    // This is an exact, case-sensitive search, so it is the folding above that lets these stored
    // names equal the markers of the text.
    EXPECT_TRUE(std::find(log.begin(), log.end(), u"TIPO_LOG") != log.end());
    // Nine, the same count as the markers of the qryLog text in the first test.
    EXPECT_EQ(log.size(), 9u);
}

// Both queries read personagens rows, one through an explicit ten-column list and the other
// through *, and the field lists they store must agree name by name and in order.
TEST(StoredComponents, PersistentFieldsAndConnection) {
    const auto& pers = ConsultaArmazenada(u"qryPersonagem").Fields;
    const auto& adv = ConsultaArmazenada(u"qryBuscaAdversario").Fields;
    ASSERT_EQ(pers.size(), 10u);
    ASSERT_EQ(adv.size(), 10u);
    for (size_t i = 0; i < pers.size(); ++i) {
        EXPECT_EQ(pers[i].FieldName, adv[i].FieldName);
        // Only nome_personagem is typed as text; each of the other nine columns is an integer.
        EXPECT_EQ(pers[i].DataType, pers[i].FieldName == u"nome_personagem" ? ftString : ftInteger);
    }
    // Index 1 is nome_personagem in the column order of the qryPersonagem text, so this is the
    // size of the name column.
    EXPECT_EQ(pers[1].Size, 100);
    const auto& ranking = ConsultaArmazenada(u"qryRanking");
    ASSERT_EQ(ranking.Fields.size(), 3u);
    EXPECT_EQ(ranking.Fields[2].FieldName, u"qtd_vitorias");
    // The count column is typed ftLargeint, unlike the integer columns of the personagens queries.
    EXPECT_EQ(ranking.Fields[2].DataType, ftLargeint);
    EXPECT_TRUE(ranking.ReadOnly);
    EXPECT_TRUE(ConsultaArmazenada(u"qryAux").SQL.empty());
    // An unknown name raises rather than giving an empty entry, unlike qryAux, which exists and
    // has no text.
    EXPECT_THROW(ConsultaArmazenada(u"qryNada"), Exception);

    // Every query waits a bounded time for the server's answer (0 would be a year).
    for (const TConsultaArmazenada& q : ConsultasArmazenadas()) {
        // The options are copied into a vector of views, so the comparison passes only if the list
        // holds exactly this one option.
        const std::vector<std::u16string_view> opcoes(q.SpecificOptions.begin(),
                                                      q.SpecificOptions.end());
        EXPECT_EQ(opcoes, std::vector<std::u16string_view>{u"MySQL.CommandTimeout=30"})
            << std::string(q.Name.begin(), q.Name.end());
    }

    const TConexaoArmazenada& c = ConexaoArmazenada();
    EXPECT_EQ(c.Name, u"conexao");
    EXPECT_EQ(c.ProviderName, u"mySQL");
    EXPECT_EQ(c.Database, u"halcyra");
    EXPECT_EQ(c.Username, u"talmorin");
    EXPECT_TRUE(c.Connected);
    EXPECT_FALSE(c.LoginPrompt);
    EXPECT_FALSE(c.Server.empty());
    // The build's TLS settings, as the provider's option values.
    const std::u16string_view modos[] = {u"smDisabled", u"smPreferred", u"smRequired",
                                         u"smVerifyCA", u"smVerifyIdentity"};
    // kDbSslModeValue counts from 1: the value 1 selects smDisabled and 5 selects
    // smVerifyIdentity. On failure the build's mode name is printed.
    EXPECT_EQ(c.SSLMode, modos[build::kDbSslModeValue - 1]) << build::kDbSslMode;
    // The CA path comes from the build in UTF-8 and is compared after conversion to UTF-16.
    EXPECT_EQ(c.SSLCACert, Utf8ToUtf16(build::kDbSslCa));
    // Four upper-case hexadecimal digits per UTF-16 unit; a scrambled byte never reads as ASCII
    // text, so the plain password is nowhere in it.
    EXPECT_EQ(c.EncryptedPassword.size() % 4, 0u);
    // Each unit is checked on its own, and the code of any unit that is not 0 to 9 or A to F is
    // printed.
    for (char16_t ch : c.EncryptedPassword)
        EXPECT_TRUE((ch >= u'0' && ch <= u'9') || (ch >= u'A' && ch <= u'F')) << int(ch);
}

} // namespace
} // namespace rivalon
