// The game's flows without a window, on the game account against the game's own server: what
// the load driver relies on beyond what the window shows (the outcome of a failed write, the
// energy a fight wrote, the pick's state), read back from the tables.
#include "components/MySQLUniProvider.h"
#include "components/Uni.h"
#include "dac/common/DBAccess.h"
#include "game/FluxoJogo.h"
#include "game/Senha.h"
#include "game/uPrincipalDados.h"
#include "platform/CodePage.h"
#include "platform/Exception.h"
#include "support/TestDb.h"

#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace rivalon {
namespace {

using test::TestDb;

// The first row of a root query.
std::string Valor(const std::string& sql) {
    std::istringstream in(TestDb::rootSql(sql));
    std::string linha;
    std::getline(in, linha);
    return linha;
}

std::string Grants() {
    std::ifstream in(std::string(RIVALON_TEST_SOURCE_DIR) + "/db/grants.sql");
    std::stringstream grants;
    grants << in.rdbuf();
    return grants.str();
}

class FluxoComBanco : public ::testing::Test {
protected:
    void SetUp() override {
        TestDb::rootSql("DELETE FROM halcyra.log; DELETE FROM halcyra.luta;"
                        "DELETE FROM halcyra.personagens; DELETE FROM halcyra.usuarios;");
        TestDb::rootSql(Grants());
        RegisterMySQLUniProvider();
        FConexao.SetProviderName(u"mySQL");
        FConexao.SetServer(u"127.0.0.1");
        FConexao.SetPort(TestDb::port());
        FConexao.SetDatabase(u"halcyra");
        FConexao.SetUsername(Utf8ToUtf16(TestDb::kGameUser));
        FConexao.SetPassword(Utf8ToUtf16(TestDb::kGamePassword));
        FConexao.SetLoginPrompt(false);
        for (const TConsultaArmazenada& d : ConsultasArmazenadas())
            FConsultas[std::u16string(d.Name)] = CriaConsulta(FConexao, d);
        FConexao.Connect();
        FFluxo = std::make_unique<TFluxoJogo>(
            TComponentesJogo{FConexao, Q(u"qryAux"), Q(u"qryPersonagem"), Q(u"qryBuscaAdversario"),
                             Q(u"qryRanking"), Q(u"qryDescontaEnergia"), Q(u"qryLog"),
                             Q(u"qryRegistraLuta"), Q(u"qryTravaPersonagens")},
            TOpcoesSenha{false, kIteracoesSenhaMinimo});
    }
    void TearDown() override { TestDb::rootSql(Grants()); }

    TUniQuery& Q(std::u16string_view nome) { return *FConsultas.at(std::u16string(nome)); }

    // A player with a character, as the flows make one; its account's id.
    int32_t Jogador(const std::u16string& login) {
        EXPECT_TRUE(FFluxo->LoginDisponivel(login));
        FFluxo->CriaConta(login, u"senha " + login);
        const std::optional<int32_t> id = FFluxo->Entra(login, u"senha " + login);
        EXPECT_TRUE(id.has_value());
        EXPECT_FALSE(FFluxo->TemPersonagem(*id));
        FFluxo->CriaPersonagem(*id, [&] { return TNovoPersonagem{u"P " + login, 5, 4, 13, 0}; });
        return *id;
    }

    TUniConnection FConexao;
    std::map<std::u16string, std::unique_ptr<TUniQuery>> FConsultas;
    std::unique_ptr<TFluxoJogo> FFluxo;
};

TEST_F(FluxoComBanco, RegisterLogInCreateFightAndFleeThroughTheFlows) {
    TFluxoJogo& f = *FFluxo;
    const int32_t ana = Jogador(u"ana");
    EXPECT_FALSE(f.LoginDisponivel(u"ana"));
    EXPECT_FALSE(f.Entra(u"ana", u"errada").has_value());
    EXPECT_FALSE(f.Entra(u"ninguém", u"senha ana").has_value());
    EXPECT_EQ(Valor("select senha like 'pbkdf2-sha256$1000$%' from halcyra.usuarios"), "1");
    const TPersonagem p = f.CarregaPersonagem(ana);
    EXPECT_EQ(p.Nome, u"P ana");
    EXPECT_EQ(p.Energia, 10);
    EXPECT_EQ(p.Ataque, 5);
    EXPECT_EQ(p.Hp, 13);
    EXPECT_EQ(p.Nivel, 1);
    f.RegistraLog(ana,
                  {u"Login no Sistema", u"Login", u"ip", u"so", u"estação", u"mac", u"v", u"ipi"});
    EXPECT_EQ(Valor("select concat_ws(',', tipo_log, nome_estacao_log) from halcyra.log"),
              "Login,estação");

    // An empty pick: the fight records nothing and the pick stays open; a flight from it costs
    // the point of energy only.
    TSituacaoEscolha s = TSituacaoEscolha::sePendente;
    EXPECT_EQ(f.BuscaAdversario(ana).IdConta, 0);
    EXPECT_EQ(f.RegistraLuta(s, ana, 0, TResultadoCombate::rcVitoria), kLogSemAdversario);
    EXPECT_EQ(s, TSituacaoEscolha::sePendente);
    f.RegistraFuga(s, ana, 0);
    EXPECT_EQ(s, TSituacaoEscolha::seRegistrada);
    EXPECT_EQ(f.EnergiaGravada(), 9);
    EXPECT_EQ(Valor("select count(*) from halcyra.luta"), "0");

    // A pick with an opponent: the win and the point, then a rematch that records nothing.
    const int32_t bia = Jogador(u"bia");
    s = TSituacaoEscolha::sePendente;
    EXPECT_EQ(f.BuscaAdversario(ana).IdConta, bia);
    EXPECT_EQ(f.RegistraLuta(s, ana, bia, TResultadoCombate::rcVitoria), u"");
    EXPECT_EQ(s, TSituacaoEscolha::seRegistrada);
    EXPECT_EQ(f.EnergiaGravada(), 8);
    EXPECT_EQ(f.RegistraLuta(s, ana, bia, TResultadoCombate::rcDerrota), kLogRevanche);
    // A draw spends the point and writes no row; the flight from a new pick is the opponent's
    // win.
    s = TSituacaoEscolha::sePendente;
    EXPECT_EQ(f.RegistraLuta(s, ana, bia, TResultadoCombate::rcEmpate), kLogEmpate);
    s = TSituacaoEscolha::sePendente;
    f.RegistraFuga(s, ana, bia);
    EXPECT_EQ(f.EnergiaGravada(), 6);
    EXPECT_EQ(Valor("select group_concat(concat(id_conta_ganhadora = " + std::to_string(ana) +
                    ") order by id_luta) from halcyra.luta"),
              "1,0");
    EXPECT_EQ(f.CarregaPersonagem(ana).Energia, 6);
    EXPECT_EQ(f.CarregaPersonagem(bia).Energia, 10);
    EXPECT_FALSE(FConexao.InTransaction());
}

TEST_F(FluxoComBanco, AFailedWriteIsRolledBackAndItsErrorRaisedAgain) {
    TFluxoJogo& f = *FFluxo;
    const int32_t ana = Jogador(u"ana");
    const int32_t bia = Jogador(u"bia");

    // The fight's row refused after the lock read the energy: nothing stays, the pick closes,
    // the failure came before the commit and the energy it meant to write is known.
    TestDb::rootSql("REVOKE INSERT ON halcyra.luta FROM 'talmorin'@'%'");
    TSituacaoEscolha s = TSituacaoEscolha::sePendente;
    EXPECT_THROW(f.RegistraLuta(s, ana, bia, TResultadoCombate::rcVitoria), EDAError);
    EXPECT_EQ(s, TSituacaoEscolha::seSemRegistro);
    EXPECT_FALSE(f.FalhaNoCommit());
    EXPECT_EQ(f.EnergiaGravada(), 9);
    EXPECT_FALSE(FConexao.InTransaction());
    EXPECT_EQ(Valor("select energia_atual from halcyra.personagens where id_conta = " +
                    std::to_string(ana)),
              "10");
    // A failed flight leaves its pick open.
    s = TSituacaoEscolha::sePendente;
    EXPECT_THROW(f.RegistraFuga(s, ana, bia), EDAError);
    EXPECT_EQ(s, TSituacaoEscolha::sePendente);
    EXPECT_EQ(Valor("select energia_atual from halcyra.personagens where id_conta = " +
                    std::to_string(ana)),
              "10");

    // A character whose values cannot be taken: the transaction is rolled back, the error is
    // the caller's own, and the next write works.
    EXPECT_THROW(f.CriaPersonagem(ana, []() -> TNovoPersonagem { throw Exception(u"valor"); }),
                 Exception);
    EXPECT_FALSE(FConexao.InTransaction());
    f.CriaConta(u"caio", u"c");
    EXPECT_EQ(Valor("select count(*) from halcyra.usuarios"), "3");
    EXPECT_EQ(Valor("select count(*) from halcyra.luta"), "0");
}

} // namespace
} // namespace rivalon
