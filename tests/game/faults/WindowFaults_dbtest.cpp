// The game window for real while its network fails: the window's connection goes through the
// loopback fault proxy to a MariaDB server of its own. A session cut between statements, one cut
// in the middle of a registration's transaction or of a result, a reopen cut in its handshake
// and an answer that never comes each end in a message, leave no partial write, keep the window
// usable, and the next action works.
#include "game/Senha.h"
#include "game/Session.h"
#include "game/uPrincipal.h"
#include "platform/CodePage.h"
#include "platform/qt/Dialogs.h"
#include "support/FaultProxy.h"
#include "support/TestDb.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace rivalon {
namespace {

using test::FaultProxy;
using test::TestDb;
using Dir = FaultProxy::Direction;

std::string U8(const std::u16string& s) {
    return Utf16ToUtf8(s);
}

class JanelaComFalhas : public ::testing::Test {
protected:
    void SetUp() override {
        TestDb::rootSql("DELETE FROM halcyra.log; DELETE FROM halcyra.luta;"
                        "DELETE FROM halcyra.personagens; DELETE FROM halcyra.usuarios;");
        auto caixas = std::make_unique<TRecordedDialogs>();
        FCaixas = caixas.get();
        FAnterior = SetDialogs(std::move(caixas));
        VA_ID_CONTA = 0;
        FProxy = std::make_unique<FaultProxy>(TestDb::kHost, TestDb::port());
        TAjusteConexao a;
        a.Server = u"127.0.0.1";
        a.Port = FProxy->Port();
        a.Password = Utf8ToUtf16(TestDb::kGamePassword);
        FJanela = std::make_unique<TfrmPrincipal>(a);
        FJanela->show();
        QApplication::processEvents();
    }
    void TearDown() override {
        FJanela.reset();
        FProxy.reset();
        SetDialogs(std::move(FAnterior));
    }
    std::vector<std::string> Textos() const {
        std::vector<std::string> r;
        for (const auto& c : FCaixas->Shown())
            r.push_back(U8(c.Text));
        return r;
    }
    static std::string Contas(const std::string& login) {
        return TestDb::rootSql("SELECT COUNT(*) FROM halcyra.usuarios WHERE login = '" + login +
                               "'");
    }
    void Registra(const char* login) {
        FJanela->btnCriarConta->click();
        FJanela->edtLoginCadastro->setText(QString::fromUtf8(login));
        FJanela->edtSenhaCadastro->setText(QStringLiteral("senha"));
        FJanela->btnCriaConta->click();
    }

    // An account to log in with, stored directly, its password hashed as the game stores it
    // (with few iterations: the tests measure the network, not the hash).
    static void CriaConta(const std::string& login, const std::string& senha) {
        TestDb::rootSql("INSERT INTO halcyra.usuarios(login, senha) VALUES ('" + login + "', '" +
                        Utf16ToUtf8(SenhaProtegidaNova(Utf8ToUtf16(senha), kIteracoesSenhaMinimo)) +
                        "')");
    }
    void Entra(const char* login, const char* senha) {
        FJanela->edtLogin->setText(QString::fromUtf8(login));
        FJanela->edtSenha->setText(QString::fromUtf8(senha));
        FJanela->btnLogin->click();
    }
    // Shorter waits than the stored ones, so that a test does not sit through them: `comando` for
    // every query's answer, `conexao` for a connect. Set on a working network; the session is
    // opened again with them.
    void TemposLimite(int comando, int conexao) {
        TUniQuery* consultas[] = {FJanela->qryAux.get(),
                                  FJanela->qryPersonagem.get(),
                                  FJanela->qryBuscaAdversario.get(),
                                  FJanela->qryRanking.get(),
                                  FJanela->qryDescontaEnergia.get(),
                                  FJanela->qryLog.get(),
                                  FJanela->qryRegistraLuta.get(),
                                  FJanela->qryTravaPersonagens.get()};
        for (TUniQuery* q : consultas)
            q->SpecificOptions().Values(u"CommandTimeout", Utf8ToUtf16(std::to_string(comando)));
        FJanela->conexao->SpecificOptions().Values(u"ConnectionTimeout",
                                                   Utf8ToUtf16(std::to_string(conexao)));
        if (!FJanela->conexao->Connected()) FJanela->conexao->Connect();
    }

    TRecordedDialogs* FCaixas = nullptr;
    std::unique_ptr<TDialogs> FAnterior;
    std::unique_ptr<FaultProxy> FProxy;
    std::unique_ptr<TfrmPrincipal> FJanela;
};

TEST_F(JanelaComFalhas, SessionCutBetweenStatementsThenTheNextActionWorks) {
    ASSERT_TRUE(FJanela->conexao->Connected());
    FProxy->CutAll();
    Registra("depois_do_corte");
    // The name check, a read, meets the dead session: the default error box tells why, and the
    // window stays on the registration page with its edits.
    ASSERT_EQ(Textos().size(), 1u) << ::testing::PrintToString(Textos());
    EXPECT_NE(Textos()[0].find("Lost connection"), std::string::npos) << Textos()[0];
    EXPECT_EQ(FJanela->ntbPaginas->currentIndex(), 1);
    EXPECT_EQ(FJanela->edtLoginCadastro->text(), QStringLiteral("depois_do_corte"));
    EXPECT_EQ(Contas("depois_do_corte"), "0\n");
    // The same click again: the session is opened anew and the account stored once.
    FCaixas->Clear();
    Registra("depois_do_corte");
    EXPECT_EQ(Contas("depois_do_corte"), "1\n") << ::testing::PrintToString(Textos());
    // The window goes on: a second registration works as well.
    FCaixas->Clear();
    Registra("e_mais_uma");
    EXPECT_EQ(Contas("e_mais_uma"), "1\n") << ::testing::PrintToString(Textos());
}

TEST_F(JanelaComFalhas, SessionCutInTheMiddleOfTheRegistrationTransaction) {
    const std::string login = "meio_da_transacao";
    // What the registration sends before its INSERT: the name check, then the start of the
    // transaction; the cut strikes ten bytes into the INSERT itself.
    const std::string check = "select count(*) as qtd from usuarios where login = '" + login + "';";
    const std::string start = "SET TRANSACTION ISOLATION LEVEL READ COMMITTED; BEGIN";
    FProxy->CutAfter(Dir::ToServer, (4 + 1 + check.size()) + (4 + 1 + start.size()) + 10);
    Registra(login.c_str());
    ASSERT_EQ(Textos().size(), 1u) << ::testing::PrintToString(Textos());
    EXPECT_EQ(Textos()[0].rfind("Ocorreu o seguinte erro: ", 0), 0u) << Textos()[0];
    EXPECT_NE(Textos()[0].find("Lost connection"), std::string::npos) << Textos()[0];
    EXPECT_EQ(FJanela->ntbPaginas->currentIndex(), 1);
    EXPECT_FALSE(FJanela->conexao->InTransaction());
    // No partial write: the server rolled the open transaction back with the dead session.
    EXPECT_EQ(Contas(login), "0\n");

    // The network is back: the same click now stores the account once.
    FProxy->Forward();
    FCaixas->Clear();
    Registra(login.c_str());
    EXPECT_EQ(Contas(login), "1\n") << ::testing::PrintToString(Textos());
}

TEST_F(JanelaComFalhas, AnswerThatNeverComesEndsWithinTheCommandTimeout) {
    CriaConta("espera", "senha");
    TemposLimite(2, 2);
    // The login check reaches the server; its answer stays in the stalled network.
    FProxy->Stall(Dir::ToClient);
    const auto inicio = std::chrono::steady_clock::now();
    Entra("espera", "senha");
    const auto levou = std::chrono::steady_clock::now() - inicio;
    ASSERT_EQ(Textos().size(), 1u) << ::testing::PrintToString(Textos());
    EXPECT_NE(Textos()[0].find("Lost connection"), std::string::npos) << Textos()[0];
    // It ended by the time-outs (the command's, then the reopen's), not after the stored 30 s or
    // the provider's year: a generous bound, ten times the command's wait.
    EXPECT_LT(levou, std::chrono::seconds(20));
    EXPECT_EQ(FJanela->ntbPaginas->currentIndex(), 0);
    EXPECT_EQ(VA_ID_CONTA, -1);
    EXPECT_EQ(FJanela->edtLogin->text(), QStringLiteral("espera"));

    // The network is back: the same click logs in (no character yet: the creation page).
    FProxy->Forward();
    FCaixas->Clear();
    Entra("espera", "senha");
    EXPECT_EQ(Textos(), std::vector<std::string>{"Login efetuado com sucesso!"});
    EXPECT_GT(VA_ID_CONTA, 0);
    EXPECT_EQ(FJanela->ntbPaginas->currentIndex(), 2);
}

TEST_F(JanelaComFalhas, SessionCutInTheMiddleOfTheLoginAnswer) {
    CriaConta("meio_da_resposta", "senha");
    // Five bytes: the packet with the column count; the cut lands before the column's description.
    FProxy->CutAfter(Dir::ToClient, 5);
    Entra("meio_da_resposta", "senha");
    ASSERT_EQ(Textos().size(), 1u) << ::testing::PrintToString(Textos());
    EXPECT_NE(Textos()[0].find("Lost connection"), std::string::npos) << Textos()[0];
    EXPECT_EQ(FJanela->ntbPaginas->currentIndex(), 0);
    EXPECT_EQ(VA_ID_CONTA, -1);
    // The query shows nothing of the answer it lost.
    EXPECT_FALSE(FJanela->qryAux->Active());

    FProxy->Forward();
    FCaixas->Clear();
    Entra("meio_da_resposta", "senha");
    EXPECT_EQ(Textos(), std::vector<std::string>{"Login efetuado com sucesso!"});
    EXPECT_EQ(FJanela->ntbPaginas->currentIndex(), 2);
}

TEST_F(JanelaComFalhas, ReopenCutInItsHandshake) {
    CriaConta("aperto_de_mao", "senha");
    ASSERT_EQ(FProxy->Accepted(), 1);
    // The session dies between statements, and the greeting of every new session is cut forty
    // bytes in.
    FProxy->CutAll();
    FProxy->CutAfter(Dir::ToClient, 40);
    Entra("aperto_de_mao", "senha");
    ASSERT_EQ(Textos().size(), 1u) << ::testing::PrintToString(Textos());
    EXPECT_NE(Textos()[0].find("Lost connection"), std::string::npos) << Textos()[0];
    // A reopen was tried, and its handshake is what failed.
    EXPECT_GE(FProxy->Accepted(), 2);
    EXPECT_FALSE(FJanela->conexao->Connected());
    EXPECT_EQ(FJanela->ntbPaginas->currentIndex(), 0);
    EXPECT_EQ(VA_ID_CONTA, -1);

    FProxy->Forward();
    FCaixas->Clear();
    Entra("aperto_de_mao", "senha");
    EXPECT_EQ(Textos(), std::vector<std::string>{"Login efetuado com sucesso!"});
    EXPECT_EQ(FJanela->ntbPaginas->currentIndex(), 2);
    EXPECT_TRUE(FJanela->conexao->Connected());
}

} // namespace
} // namespace rivalon
