// The game window for real while its network fails: the window's connection goes through the
// loopback fault proxy to a MariaDB server of its own. A session cut between statements and one
// cut in the middle of a registration's transaction each end in a message, leave no partial
// write, keep the window usable, and the next action works.
#include "game/Session.h"
#include "game/uPrincipal.h"
#include "platform/CodePage.h"
#include "platform/qt/Dialogs.h"
#include "support/FaultProxy.h"
#include "support/TestDb.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>

#include <memory>
#include <string>
#include <vector>

namespace rivalon {
namespace {

using test::FaultProxy;
using test::TestDb;
using Dir = FaultProxy::Direction;

std::string U8(const std::u16string& s) { return Utf16ToUtf8(s); }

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
        for (const auto& c : FCaixas->Shown()) r.push_back(U8(c.Text));
        return r;
    }
    static std::string Contas(const std::string& login) {
        return TestDb::rootSql("SELECT COUNT(*) FROM halcyra.usuarios WHERE login = '" + login + "'");
    }
    void Registra(const char* login) {
        FJanela->btnCriarConta->click();
        FJanela->edtLoginCadastro->setText(QString::fromUtf8(login));
        FJanela->edtSenhaCadastro->setText(QStringLiteral("senha"));
        FJanela->btnCriaConta->click();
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

} // namespace
} // namespace rivalon
