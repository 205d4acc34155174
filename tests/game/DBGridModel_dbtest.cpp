// The ranking grid against the private MariaDB: the game's ranking statement through the MySQL
// provider, its stored fields, and a refresh by close and open.
#include "components/MySQLUniProvider.h"
#include "components/Uni.h"
#include "game/DBGridModel.h"
#include "platform/CodePage.h"
#include "support/TestDb.h"

#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace rivalon {
namespace {

using test::TestDb;

// Returns the first row whose column 0 display text equals name, or -1 when no row matches. It
// reads through the model's data, so it finds what the grid shows rather than what the data set
// holds.
int FindRow(const TDBGridModel& m, const QString& name) {
    for (int r = 0; r < m.rowCount(); ++r)
        if (m.data(m.index(r, 0)).toString() == name) return r;
    return -1;
}

TEST(TDBGridModelDb, RankingRefreshByCloseAndOpen) {
    // The provider must be registered before the connection can select it by the name passed to
    // SetProviderName.
    RegisterMySQLUniProvider();
    TUniConnection conexao;
    conexao.SetProviderName(u"mySQL");
    conexao.SetServer(Utf8ToUtf16(TestDb::kHost));
    conexao.SetPort(TestDb::port());
    conexao.SetDatabase(u"halcyra");
    conexao.SetUsername(Utf8ToUtf16(TestDb::kGameUser));
    conexao.SetPassword(Utf8ToUtf16(TestDb::kGamePassword));
    conexao.SetLoginPrompt(false);
    conexao.Connect();

    // A character of its own, with no fight won yet.
    const std::string login = "rv9grid" + std::to_string(::getpid());
    // The login and the name carry the process id, so repeated or concurrent runs against the same
    // database insert distinct rows. The name also holds non-ASCII letters, which must survive the
    // trip through the provider and the grid.
    const std::u16string nome = Utf8ToUtf16("Grade " + std::to_string(::getpid()) + " ção");
    TUniQuery qryAux;
    qryAux.SetConnection(&conexao);
    qryAux.SQL().Add(u"insert into usuarios(login, senha) values (:login, :senha)");
    qryAux.ParamByName(u"login").SetAsString(Utf8ToUtf16(login));
    qryAux.ParamByName(u"senha").SetAsString(u"x");
    qryAux.ExecSQL();
    // The new account id is referenced by the character row and later by the fight row as the
    // winner. The assertion ends the test if the insert yielded no id.
    const int32_t conta = int32_t(qryAux.LastInsertId());
    ASSERT_GT(conta, 0);
    // Add appends to the statement text, so without Clear the character insert would be joined
    // onto the account insert.
    qryAux.SQL().Clear();
    qryAux.SQL().Add(u"INSERT INTO personagens(id_conta, nome_personagem, nivel_personagem, "
                     u"energia_maxima, energia_atual, ataque, defesa, hp, xp, pontos_distribuir) ");
    qryAux.SQL().Add(u"VALUES(:id_conta, :nome_personagem, 1, 10, 10, :ataque, :defesa, :hp, 0, "
                     u":pontos_distribuir);");
    qryAux.ParamByName(u"id_conta").SetAsInteger(conta);
    qryAux.ParamByName(u"nome_personagem").SetAsString(nome);
    // As the creation page starts it: nothing spent of the ten points.
    qryAux.ParamByName(u"ataque").SetAsInteger(1);
    qryAux.ParamByName(u"defesa").SetAsInteger(1);
    qryAux.ParamByName(u"hp").SetAsInteger(10);
    qryAux.ParamByName(u"pontos_distribuir").SetAsInteger(10);
    qryAux.ExecSQL();

    TUniQuery qryRanking;
    qryRanking.SetName(u"qryRanking");
    qryRanking.SetConnection(&conexao);
    // Wins are counted per account by a correlated subquery on luta. "order by 3, 2 desc" sorts by
    // that count ascending, then by level descending.
    qryRanking.SQL().Assign(
        {u"select", u"  p.nome_personagem ", u" ,p.nivel_personagem",
         u" ,(select count(1) from luta l where l.id_conta_ganhadora = p.id_conta) as qtd_vitorias",
         u"from personagens p ", u"", u"order by 3, 2 desc"});
    // The fields are declared before the first Open. The count comes back as a 64-bit integer,
    // hence the Largeint field, and it is read-only because it is computed.
    qryRanking.AddField<TStringField>(u"nome_personagem", 100);
    qryRanking.AddField<TIntegerField>(u"nivel_personagem");
    qryRanking.AddField<TLargeintField>(u"qtd_vitorias").SetReadOnly(true);
    TDataSource dtsRanking;
    dtsRanking.SetDataSet(&qryRanking);
    TDBGridModel dbgRanking;
    dbgRanking.SetColumns({{u"nome_personagem", u"Personagem"},
                           {u"nivel_personagem", u"Nível"},
                           {u"qtd_vitorias", u"Vitórias"}});
    dbgRanking.SetDataSource(&dtsRanking);

    qryRanking.Close();
    // Close followed by Open is the refresh the grid must follow. The grid's row count must then
    // match the data set's RecordCount, so it holds every row and not just a window.
    qryRanking.Open();
    const QString name = QString::fromStdU16String(nome);
    int row = FindRow(dbgRanking, name);
    ASSERT_GE(row, 0);
    EXPECT_EQ(dbgRanking.rowCount(), qryRanking.RecordCount());
    // The new character is at level 1 with no fight rows for its account, so the grid shows "1"
    // and "0".
    EXPECT_EQ(dbgRanking.data(dbgRanking.index(row, 1)).toString(), "1");
    EXPECT_EQ(dbgRanking.data(dbgRanking.index(row, 2)).toString(), "0");

    // A win over another player's character arrives; the grid shows it after the refresh.
    qryAux.SQL().SetText(u"insert into usuarios(login, senha) values (:login, :senha)");
    qryAux.ParamByName(u"login").SetAsString(Utf8ToUtf16(login + "p"));
    qryAux.ParamByName(u"senha").SetAsString(u"x");
    qryAux.ExecSQL();
    const int32_t perdedor = int32_t(qryAux.LastInsertId());
    qryAux.SQL().SetText(u"INSERT INTO personagens(id_conta, nome_personagem, nivel_personagem, "
                         u"energia_maxima, energia_atual, ataque, defesa, hp, xp, "
                         u"pontos_distribuir) VALUES(:id, 'Perdedor', 1, 10, 10, 1, 1, 10, 0, 10)");
    qryAux.ParamByName(u"id").SetAsInteger(perdedor);
    qryAux.ExecSQL();
    qryAux.SQL().SetText(
        u"insert into luta(id_conta_ganhadora, id_conta_perdedora) values (:id, :perdedor)");
    // The fight is recorded with the first account as winner, so its count rises from 0 to 1.
    qryAux.ParamByName(u"id").SetAsInteger(conta);
    qryAux.ParamByName(u"perdedor").SetAsInteger(perdedor);
    qryAux.ExecSQL();
    qryRanking.Close();
    // Close alone must already empty the grid, before any reopen.
    EXPECT_EQ(dbgRanking.rowCount(), 0);
    qryRanking.Open();
    row = FindRow(dbgRanking, name);
    ASSERT_GE(row, 0);
    EXPECT_EQ(dbgRanking.data(dbgRanking.index(row, 2)).toString(), "1");
    // Ordered by wins ascending, then level descending.
    for (int r = 1; r < dbgRanking.rowCount(); ++r)
        ASSERT_LE(dbgRanking.data(dbgRanking.index(r - 1, 2)).toString().toLongLong(),
                  dbgRanking.data(dbgRanking.index(r, 2)).toString().toLongLong());
    // Detaches the grid from dtsRanking while both are still alive.
    dbgRanking.SetDataSource(nullptr);
}

} // namespace
} // namespace rivalon
