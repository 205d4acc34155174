// The game window for real against a MariaDB server of its own: the window is built offscreen,
// its buttons are clicked, its dialogs are answered through the adapter, and what reaches the
// server is read back from the tables and from the server's general log.
#include "game/BuildConfig.h"
#include "game/Combat.h"
#include "game/Senha.h"
#include "game/Session.h"
#include "game/uPrincipal.h"
#include "game/uPrincipalDados.h"
#include "platform/CodePage.h"
#include "platform/Exception.h"
#include "platform/qt/Dialogs.h"
#include "support/TestDb.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace rivalon {
namespace {

using test::TestDb;

QString Q(const std::u16string& s) {
    return QString(reinterpret_cast<const QChar*>(s.data()), static_cast<qsizetype>(s.size()));
}
std::u16string U(const QString& s) {
    return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()),
                          static_cast<size_t>(s.size()));
}
std::string U8(const std::u16string& s) {
    return Utf16ToUtf8(s);
}

std::string FromHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::string ToHex(const std::string& bytes) {
    static const char* d = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(d[c >> 4]);
        out.push_back(d[c & 15]);
    }
    return out;
}

// Rows of a root query, each line one row (values tab-separated).
std::vector<std::string> Linhas(const std::string& sql) {
    std::vector<std::string> linhas;
    std::istringstream in(TestDb::rootSql(sql));
    for (std::string l; std::getline(in, l);)
        linhas.push_back(l);
    return linhas;
}
std::string Valor(const std::string& sql) {
    auto l = Linhas(sql);
    return l.empty() ? std::string() : l.front();
}

std::string LerArquivo(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Waits until a root query answers the given value. Without `desiste` the bound is a number of
// round trips to the server, not a time: a state that never comes fails the test instead of
// hanging it. With `desiste` the wait lasts until the other side says it finished (it reached
// that state or gave up), however slow the machine.
bool Aguarda(const std::string& sql, const std::string& valor,
             const std::atomic<bool>* desiste = nullptr) {
    for (int i = 0; desiste || i < 3000; ++i) {
        if (desiste && desiste->load()) return Valor(sql) == valor;
        if (Valor(sql) == valor) return true;
        std::this_thread::yield();
    }
    return false;
}

// Another client of the server, as root through the command-line client: each statement is run
// as soon as it is written, in one session that stays open until Fecha.
class TOutroCliente {
public:
    TOutroCliente() {
        const std::string cmd =
            "mariadb --no-defaults --protocol=socket -N -B -uroot -S '" + TestDb::socket() + "'";
        FTubo = popen(cmd.c_str(), "w");
        if (!FTubo) throw std::runtime_error("popen failed");
    }
    ~TOutroCliente() { Fecha(); }
    TOutroCliente(const TOutroCliente&) = delete;
    TOutroCliente& operator=(const TOutroCliente&) = delete;

    void Envia(const std::string& sql) {
        std::fputs((sql + "\n").c_str(), FTubo);
        std::fflush(FTubo);
    }
    // Ends the session (the client reads the end of its input) and waits for the client.
    int Fecha() {
        int rc = 0;
        if (FTubo) rc = pclose(FTubo);
        FTubo = nullptr;
        return rc;
    }

private:
    FILE* FTubo = nullptr;
};

// A text as the game's provider writes it into a statement (backslash escapes).
std::string Literal(const std::string& s) {
    std::string r = "'";
    for (char c : s) {
        switch (c) {
        case '\0':
            r += "\\0";
            break;
        case '\n':
            r += "\\n";
            break;
        case '\r':
            r += "\\r";
            break;
        case '\x1a':
            r += "\\Z";
            break;
        case '"':
        case '\'':
        case '\\':
            r += '\\';
            r += c;
            break;
        default:
            r += c;
        }
    }
    return r + "'";
}

// A quoted SQL string literal for the root client (which keeps backslash escapes).
std::string Lit(const std::string& s) {
    std::string r = "'";
    for (char c : s) {
        if (c == '\'' || c == '\\') r.push_back('\\');
        r.push_back(c);
    }
    return r + "'";
}

// A password as the game stores it, as a literal for the root client: salted and hashed, with few
// iterations (the stored count is what a login uses, so these accounts log in quickly).
std::string Protegida(const std::string& senha) {
    return Lit(U8(SenhaProtegidaNova(Utf8ToUtf16(senha), kIteracoesSenhaMinimo)));
}

// Whether a stored value is the hash of senha (derived again with the value's own salt).
bool GuardaSenha(const std::string& armazenada, const std::u16string& senha) {
    const std::u16string valor = Utf8ToUtf16(armazenada);
    return !SalDe(valor).empty() && SenhaProtegida(senha, SalDe(valor)) == valor;
}

// The message boxes: each one recorded with the cursor shown at that moment, confirmations
// answered from a script (No once it is used up).
class TCaixas final : public TDialogs {
public:
    struct TCaixa {
        TMsgDlgType Tipo;
        std::u16string Texto;
        bool Ampulheta; // the hourglass was shown while the box was open
    };
    TModalResult MessageDlg(TMsgDlgType kind, const std::u16string& text) override {
        const QCursor* c = QApplication::overrideCursor();
        Mostradas.push_back({kind, text, c && c->shape() == Qt::WaitCursor});
        if (kind != TMsgDlgType::mtConfirmation) return TModalResult::mrOk;
        if (Respostas.empty()) return TModalResult::mrNo;
        const TModalResult r = Respostas.front();
        Respostas.pop_front();
        return r;
    }
    std::vector<TCaixa> Mostradas;
    std::deque<TModalResult> Respostas;
};

// A cell of the ranking grid as it shows it.
QString Celula(const TfrmPrincipal& j, int linha, int coluna) {
    return j.ModeloRanking()->index(linha, coluna).data().toString();
}

void LimpaSessao() {
    VA_ID_CONTA = 0;
    VA_NIVEL_ATUAL = VA_ENE_MAX_ATUAL = VA_ENE_ATUAL_ATUAL = VA_ATAQUE_ATUAL = VA_DEFESA_ATUAL = 0;
    VA_HP_ATUAL = VA_XP_ATUAL = VA_XP_PROX_LVL = VA_PONTOS_DIST_ATUAL = 0;
    VA_ID_ADVERSARIO = VA_NVL_ADVERSARIO = VA_ATAQUE_ADVERSARIO = VA_DEFESA_ADVERSARIO =
        VA_HP_ADVERSARIO = 0;
    VA_NOME_ADVERSARIO.clear();
    VA_LOGIN_CONTA.clear();
    VA_NOME_PERSONAGEM.clear();
}

// The shipped experience figure of level 5, put back when a test that changed it ends.
struct TExpOriginal {
    ~TExpOriginal() {
        try {
            TestDb::rootSql("UPDATE halcyra.exp SET exp = 1000 WHERE nivel = 5");
        } catch (const std::exception&) {
        }
    }
};

// Machine values that all differ from one another (and need escaping), in place of what the
// window's probes found; the probed ones come back at the end of the test.
class TIdentidadeDeTeste {
public:
    TIdentidadeDeTeste()
        : FAntes{VA_IP_LOCAL, VA_USUARIO_OS, VA_NOME_COMPUTADOR, VA_MAC, VA_IP_INTERNET} {
        VA_IP_LOCAL = u"10.20.30.40";
        VA_USUARIO_OS = u"o'neil\\jogo \"x\"";
        VA_NOME_COMPUTADOR = u"ESTAÇÃO-7";
        VA_MAC = u"00-1A-2B-3C-4D-5E";
        VA_IP_INTERNET = u"ERRO AO RECUPERAR IP";
    }
    ~TIdentidadeDeTeste() {
        VA_IP_LOCAL = FAntes[0];
        VA_USUARIO_OS = FAntes[1];
        VA_NOME_COMPUTADOR = FAntes[2];
        VA_MAC = FAntes[3];
        VA_IP_INTERNET = FAntes[4];
    }
    TIdentidadeDeTeste(const TIdentidadeDeTeste&) = delete;
    TIdentidadeDeTeste& operator=(const TIdentidadeDeTeste&) = delete;

private:
    std::u16string FAntes[5];
};

class JanelaComBanco : public ::testing::Test {
protected:
    void SetUp() override {
        FFonte = RIVALON_TEST_SOURCE_DIR;
        // A clean game database with the game account's grants as shipped.
        TestDb::rootSql("SET GLOBAL general_log = 0; SET GLOBAL sql_mode = DEFAULT;"
                        "DELETE FROM halcyra.log; DELETE FROM halcyra.luta;"
                        "DELETE FROM halcyra.personagens; DELETE FROM halcyra.usuarios;");
        TestDb::rootSql(LerArquivo(FFonte + "/db/grants.sql"));
        auto caixas = std::make_unique<TCaixas>();
        FCaixas = caixas.get();
        FAnterior = SetDialogs(std::move(caixas));
        LimpaSessao();
    }

    void TearDown() override {
        FJanelas.clear();
        SetDialogs(std::move(FAnterior));
        TestDb::rootSql("SET GLOBAL general_log = 0; SET GLOBAL sql_mode = DEFAULT;");
    }

    static TAjusteConexao Ajuste() {
        TAjusteConexao a;
        a.Server = u"127.0.0.1";
        a.Port = TestDb::port();
        a.Password = Utf8ToUtf16(TestDb::kGamePassword);
        return a;
    }

    TfrmPrincipal& Abre(const TAjusteConexao& a = Ajuste()) {
        FJanelas.push_back(std::make_unique<TfrmPrincipal>(a));
        FJanelas.back()->show();
        QApplication::processEvents();
        return *FJanelas.back();
    }
    TfrmPrincipal& J() { return *FJanelas.front(); }

    // The statements the game account sent since the log was started, as the server logged them.
    static void IniciaLog() {
        TestDb::rootSql("SET GLOBAL log_output = 'TABLE'; SET GLOBAL general_log = 0;"
                        "TRUNCATE TABLE mysql.general_log; SET GLOBAL general_log = 1;");
    }
    static std::vector<std::string> Enviadas() {
        std::vector<std::string> r;
        for (const std::string& h :
             Linhas("SELECT HEX(argument) FROM mysql.general_log WHERE "
                    "user_host LIKE 'talmorin[%' AND command_type = 'Query'"))
            r.push_back(FromHex(h));
        return r;
    }

    std::vector<std::u16string> Textos() const {
        std::vector<std::u16string> r;
        for (const auto& c : FCaixas->Mostradas)
            r.push_back(c.Texto);
        return r;
    }
    void Limpa() { FCaixas->Mostradas.clear(); }

    static int32_t CriaJogador(const std::string& login, const std::string& senha,
                               const std::string& nome, int nivel = 1, int energia = 10,
                               int ataque = 3, int defesa = 2, int hp = 12, int xp = 0) {
        TestDb::rootSql("INSERT INTO halcyra.usuarios(login, senha) VALUES (" + Lit(login) + ", " +
                        Protegida(senha) +
                        ");"
                        "INSERT INTO halcyra.personagens VALUES (LAST_INSERT_ID(), " +
                        Lit(nome) + ", " + std::to_string(nivel) + ", 10, " +
                        std::to_string(energia) + ", " + std::to_string(ataque) + ", " +
                        std::to_string(defesa) + ", " + std::to_string(hp) + ", " +
                        std::to_string(xp) + ", 0);");
        return std::stoi(
            Valor("SELECT id_conta FROM halcyra.usuarios WHERE login = " + Lit(login)));
    }

    void Entra(TfrmPrincipal& j, const std::u16string& login, const std::u16string& senha) {
        j.edtLogin->setText(Q(login));
        j.edtSenha->setText(Q(senha));
        j.btnLogin->click();
    }

    std::string FFonte;
    TCaixas* FCaixas = nullptr;
    std::unique_ptr<TDialogs> FAnterior;
    std::vector<std::unique_ptr<TfrmPrincipal>> FJanelas;
};

TEST_F(JanelaComBanco, LoadingConnectsAndAFailedConnectLeavesTheConstructor) {
    IniciaLog();
    TfrmPrincipal& j = Abre();
    EXPECT_TRUE(j.conexao->Connected());
    EXPECT_EQ(j.ntbPaginas->currentIndex(), 0);
    EXPECT_EQ(VA_ID_CONTA, -1);
    // The session's opening is the only thing sent before a click.
    const auto enviadas = Enviadas();
    ASSERT_EQ(enviadas.size(), 1u);
    EXPECT_EQ(enviadas[0].rfind("SET NAMES ", 0), 0u) << enviadas[0];

    TAjusteConexao errada = Ajuste();
    errada.Password = u"nao-e-esta";
    try {
        TfrmPrincipal falha(errada);
        FAIL() << "the window was created with a wrong password";
    } catch (const Exception& e) {
        EXPECT_NE(U8(e.Message()).find("Access denied"), std::string::npos) << U8(e.Message());
    }
    EXPECT_EQ(frmPrincipal, &j);

#ifdef RIVALON_TEST_BUILD_PASSWORD
    // The stored, scrambled password opens the session by itself when the build keeps the test
    // server's game password.
    if (std::string(RIVALON_TEST_BUILD_PASSWORD) == TestDb::kGamePassword) {
        TAjusteConexao armazenada = Ajuste();
        armazenada.Password.reset();
        TfrmPrincipal outra(armazenada);
        EXPECT_TRUE(outra.conexao->Connected());
        EXPECT_EQ(U8(outra.conexao->Password()), TestDb::kGamePassword);
    }
#endif
}

TEST_F(JanelaComBanco, RegistrationRefusalsSendNothingAndTheMainPathStoresTheAccount) {
    TfrmPrincipal& j = Abre();
    j.btnCriarConta->click();
    ASSERT_EQ(j.ntbPaginas->currentIndex(), 1);
    IniciaLog();

    // Both empty: only the login is asked for. Then the password. Nothing reaches the server.
    j.btnCriaConta->click();
    EXPECT_EQ(Textos(), std::vector<std::u16string>{u"Preencha o campo de Login!"});
    EXPECT_EQ(FCaixas->Mostradas[0].Tipo, TMsgDlgType::mtError);
    EXPECT_EQ(QApplication::focusWidget(), j.edtLoginCadastro);
    Limpa();
    j.edtLoginCadastro->setText(QStringLiteral("novo"));
    j.btnCriaConta->click();
    EXPECT_EQ(Textos(), std::vector<std::u16string>{u"Preencha o campo de Senha!"});
    EXPECT_EQ(QApplication::focusWidget(), j.edtSenhaCadastro);
    EXPECT_TRUE(Enviadas().empty());

    // Blanks are text: a password like any other, stored only as its salted hash.
    Limpa();
    j.edtSenhaCadastro->setText(QStringLiteral("  "));
    j.btnCriaConta->click();
    EXPECT_EQ(
        Textos(),
        std::vector<std::u16string>{
            u"Seu usuário foi criado com sucesso!\nVocê será direcionado para a área de login."});
    EXPECT_EQ(FCaixas->Mostradas[0].Tipo, TMsgDlgType::mtInformation);
    EXPECT_EQ(j.ntbPaginas->currentIndex(), 0);
    EXPECT_TRUE(j.edtLoginCadastro->text().isEmpty());
    EXPECT_TRUE(j.edtSenhaCadastro->text().isEmpty());
    const std::string armazenada = Valor("SELECT senha FROM halcyra.usuarios WHERE login = 'novo'");
    EXPECT_NE(armazenada, "  ");
    EXPECT_TRUE(GuardaSenha(armazenada, u"  ")) << armazenada;
    EXPECT_FALSE(GuardaSenha(armazenada, u" ")) << armazenada;

    // The same login again: refused, edits kept, nothing written.
    Limpa();
    j.btnCriarConta->click();
    j.edtLoginCadastro->setText(QStringLiteral("novo"));
    j.edtSenhaCadastro->setText(QStringLiteral("outra"));
    j.btnCriaConta->click();
    EXPECT_EQ(Textos(), std::vector<std::u16string>{u"Nome de usuário indisponível"});
    EXPECT_EQ(j.ntbPaginas->currentIndex(), 1);
    EXPECT_EQ(j.edtLoginCadastro->text(), QStringLiteral("novo"));
    EXPECT_EQ(Valor("SELECT COUNT(*) FROM halcyra.usuarios"), "1");
}

TEST_F(JanelaComBanco, LoginRefusalsWrongLoginAndAnAccountWithoutCharacter) {
    TestDb::rootSql("INSERT INTO halcyra.usuarios(login, senha) VALUES ('sem', " +
                    Protegida("pers") + ")");
    TfrmPrincipal& j = Abre();
    IniciaLog();
    j.btnLogin->click();
    EXPECT_EQ(Textos(), std::vector<std::u16string>{u"Preencha o campo de Login!"});
    EXPECT_EQ(QApplication::focusWidget(), j.edtLogin);
    Limpa();
    j.edtLogin->setText(QStringLiteral("sem"));
    j.btnLogin->click();
    EXPECT_EQ(Textos(), std::vector<std::u16string>{u"Preencha o campo de Senha!"});
    EXPECT_EQ(QApplication::focusWidget(), j.edtSenha);
    EXPECT_TRUE(Enviadas().empty());

    // A login that matches no account says so and changes nothing. The password is compared
    // exactly: case, accents and trailing blanks make another password.
    for (const std::u16string senha : {u"PERS", u"pérs", u"pers ", u"pers   ", u" pers", u"per"}) {
        SCOPED_TRACE(U8(senha));
        Limpa();
        Entra(j, u"sem", senha);
        EXPECT_EQ(Textos(), std::vector<std::u16string>{u"Login ou senha inválidos!"});
        EXPECT_EQ(FCaixas->Mostradas[0].Tipo, TMsgDlgType::mtError);
        EXPECT_EQ(VA_ID_CONTA, -1);
        EXPECT_EQ(j.ntbPaginas->currentIndex(), 0);
        EXPECT_EQ(U(j.edtSenha->text()), senha);
    }

    Limpa();
    Entra(j, u"sem", u"pers");
    EXPECT_EQ(Textos(), std::vector<std::u16string>{u"Login efetuado com sucesso!"});
    EXPECT_GT(VA_ID_CONTA, 0);
    EXPECT_EQ(VA_LOGIN_CONTA, u"sem");
    EXPECT_EQ(j.ntbPaginas->currentIndex(), 2);
    EXPECT_EQ(Valor("SELECT COUNT(*) FROM halcyra.log"), "0");
}

// No password is stored readable: the window stores a salted hash, two accounts with the same
// password store different values, the login finds the account's salt by the server's own
// comparison of logins (case and accents ignored), and a database converted from plain text
// logs its players in.
TEST_F(JanelaComBanco, PasswordsAreStoredOnlyAsSaltedHashes) {
    TfrmPrincipal& j = Abre();
    for (const char* login : {"Maria", "joana"}) {
        j.btnCriarConta->click();
        j.edtLoginCadastro->setText(QString::fromUtf8(login));
        j.edtSenhaCadastro->setText(QStringLiteral("segredo"));
        j.btnCriaConta->click();
    }
    ASSERT_EQ(Textos().size(), 2u);
    const auto guardadas = Linhas("SELECT senha FROM halcyra.usuarios ORDER BY login");
    ASSERT_EQ(guardadas.size(), 2u);
    EXPECT_NE(guardadas[0], guardadas[1]) << "the same password stored the same value twice";
    for (const std::string& g : guardadas) {
        EXPECT_EQ(g.find("segredo"), std::string::npos) << g;
        EXPECT_EQ(g.rfind("pbkdf2-sha256$" + std::to_string(kIteracoesSenha) + "$", 0), 0u) << g;
        EXPECT_TRUE(GuardaSenha(g, u"segredo")) << g;
    }

    const struct {
        const char16_t* login;
        const char16_t* senha;
        bool entra;
    } casos[] = {
        {u"Maria", u"segredo", true},   {u"MARIA", u"segredo", true},
        {u"mária", u"segredo", true},   {u"maria", u"Segredo", false},
        {u"maria", u"segredo ", false}, {u"ninguem", u"segredo", false},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(U8(c.login) + " / " + U8(c.senha));
        FJanelas.clear();
        LimpaSessao();
        Limpa();
        TfrmPrincipal& k = Abre();
        Entra(k, c.login, c.senha);
        ASSERT_FALSE(Textos().empty());
        if (c.entra) {
            EXPECT_EQ(Textos()[0], u"Login efetuado com sucesso!");
            EXPECT_EQ(VA_ID_CONTA, std::stoi(Valor("SELECT id_conta FROM halcyra.usuarios WHERE "
                                                   "login = 'Maria'")));
            EXPECT_EQ(VA_LOGIN_CONTA, c.login);
        } else {
            EXPECT_EQ(Textos(), std::vector<std::u16string>{u"Login ou senha inválidos!"});
            EXPECT_EQ(VA_ID_CONTA, -1);
        }
    }

    // A database from before the hash: its plain rows are converted in place and log in.
    TestDb::rootSql(
        "INSERT INTO halcyra.usuarios(login, senha) VALUES ('antigo', 'velha d''Ávila'),"
        " ('vazio', '')");
    const std::string converte = "RIVALON_SENHA_ITERACOES=1000 bash " + FFonte +
                                 "/scripts/convert-passwords.sh --protocol=socket -S '" +
                                 TestDb::socket() + "' -uroot >/dev/null";
    ASSERT_EQ(std::system(converte.c_str()), 0);
    ASSERT_EQ(std::system(converte.c_str()), 0) << "a second run must change nothing";
    EXPECT_EQ(Valor("SELECT COUNT(*) FROM halcyra.usuarios WHERE senha NOT LIKE 'pbkdf2-sha256$%'"),
              "0");
    EXPECT_TRUE(GuardaSenha(Valor("SELECT senha FROM halcyra.usuarios WHERE login = 'antigo'"),
                            u"velha d'Ávila"));
    EXPECT_TRUE(
        GuardaSenha(Valor("SELECT senha FROM halcyra.usuarios WHERE login = 'vazio'"), u""));
    EXPECT_EQ(Valor("SELECT senha FROM halcyra.usuarios WHERE login = 'joana'"), guardadas[0])
        << "a hashed row was converted again";
    FJanelas.clear();
    LimpaSessao();
    Limpa();
    Entra(Abre(), u"ANTIGO", u"velha d'Ávila");
    EXPECT_EQ(Textos(), std::vector<std::u16string>{u"Login efetuado com sucesso!"});
}

TEST_F(JanelaComBanco, CharacterCreationPointsRedistributionAndStore) {
    TestDb::rootSql("INSERT INTO halcyra.usuarios(login, senha) VALUES ('cria', " + Protegida("x") +
                    ")");
    CriaJogador("outro", "x", "Outro", 2, 10, 3, 3, 12);
    TfrmPrincipal& j = Abre();
    Entra(j, u"cria", u"x");
    ASSERT_EQ(j.ntbPaginas->currentIndex(), 2);
    Limpa();

    for (int i = 0; i < 6; ++i)
        j.btnAddAtaque->click();
    for (int i = 0; i < 3; ++i)
        j.btnAddDefesa->click();
    j.btnAddHp->click();
    j.btnAddHp->click(); // the eleventh: nothing left to spend
    EXPECT_EQ(j.edtAtaque->text(), QStringLiteral("7"));
    EXPECT_EQ(j.edtDefesa->text(), QStringLiteral("4"));
    EXPECT_EQ(j.edtHP->text(), QStringLiteral("11"));
    EXPECT_EQ(j.edtPontosDisponiveis->text(), QStringLiteral("0"));

    // "Redistribuir Pontos": No keeps everything, Yes resets the four edits, not the name.
    j.edtNomePersonagem->setText(QStringLiteral("Heroína"));
    j.BitBtn3->click();
    EXPECT_EQ(Textos(), std::vector<std::u16string>{
                            u"Deseja redistribuir os pontos? As alterações serão perdidas!"});
    EXPECT_EQ(FCaixas->Mostradas[0].Tipo, TMsgDlgType::mtConfirmation);
    EXPECT_EQ(j.edtAtaque->text(), QStringLiteral("7"));
    FCaixas->Respostas.push_back(TModalResult::mrYes);
    j.BitBtn3->click();
    EXPECT_EQ(j.edtPontosDisponiveis->text(), QStringLiteral("10"));
    EXPECT_EQ(j.edtAtaque->text(), QStringLiteral("1"));
    EXPECT_EQ(j.edtDefesa->text(), QStringLiteral("1"));
    EXPECT_EQ(j.edtHP->text(), QStringLiteral("10"));
    EXPECT_EQ(j.edtNomePersonagem->text(), QStringLiteral("Heroína"));

    // A text that is no number: the "+" shows the conversion error and changes nothing.
    Limpa();
    j.edtAtaque->setText(QStringLiteral("x1"));
    j.btnAddAtaque->click();
    EXPECT_EQ(Textos(), std::vector<std::u16string>{u"'x1' is not a valid integer value"});
    EXPECT_EQ(j.edtPontosDisponiveis->text(), QStringLiteral("10"));

    // Storing it with that text: rolled back, the error behind the handler's words.
    Limpa();
    j.BitBtn2->click();
    EXPECT_EQ(Textos(), std::vector<std::u16string>{
                            u"Ocorreu o seguinte erro: 'x1' is not a valid integer value"});
    EXPECT_EQ(j.ntbPaginas->currentIndex(), 2);
    EXPECT_FALSE(j.conexao->InTransaction());

    // Typed numbers the ten points could not have bought (attack 3 with 8 points still left):
    // the server refuses the character, shown as any failing write.
    Limpa();
    j.edtAtaque->setText(QStringLiteral("3"));
    j.btnAddHp->click();
    j.btnAddHp->click();
    j.BitBtn2->click();
    ASSERT_EQ(Textos().size(), 1u);
    EXPECT_EQ(U8(Textos()[0]).rfind("Ocorreu o seguinte erro: #45000Personagem recusado: ", 0), 0u)
        << U8(Textos()[0]);
    EXPECT_EQ(j.ntbPaginas->currentIndex(), 2);
    EXPECT_FALSE(j.conexao->InTransaction());
    EXPECT_EQ(Valor("SELECT COUNT(*) FROM halcyra.personagens p JOIN halcyra.usuarios u USING "
                    "(id_conta) WHERE u.login = 'cria'"),
              "0");

    Limpa();
    j.edtAtaque->setText(QStringLiteral("1"));
    j.BitBtn2->click();
    EXPECT_EQ(Textos(), std::vector<std::u16string>{u"Seu personagem foi criado com sucesso!\nVocê "
                                                    u"será direcionado para o início do jogo."});
    EXPECT_EQ(j.ntbPaginas->currentIndex(), 3);
    EXPECT_EQ(Valor("SELECT CONCAT_WS(',', nome_personagem, nivel_personagem, energia_maxima, "
                    "energia_atual, "
                    "ataque, defesa, hp, xp, pontos_distribuir) FROM halcyra.personagens p JOIN "
                    "halcyra.usuarios u "
                    "USING (id_conta) WHERE u.login = 'cria'"),
              "Heroína,1,10,10,1,1,12,0,8");
    EXPECT_EQ(j.lblPersonagem->text(), QStringLiteral("Heroína"));
    EXPECT_EQ(j.lblEnergia->text(), QStringLiteral("Energia: 10 / 10"));
    EXPECT_EQ(j.lblExperiencia->text(), QStringLiteral("Experiência: 0 / 100"));
    // The ranking: fewest wins first, equal wins by level from the highest down; the grid shows it.
    ASSERT_EQ(j.ModeloRanking()->rowCount(), 2);
    EXPECT_EQ(j.dbgRanking->model()->rowCount(), 2);
    EXPECT_EQ(j.dbgRanking->model()->headerData(2, Qt::Horizontal).toString(),
              QStringLiteral("Vitórias"));
    EXPECT_EQ(Celula(j, 0, 0), QStringLiteral("Outro"));
    EXPECT_EQ(Celula(j, 1, 0), QStringLiteral("Heroína"));
    EXPECT_EQ(Celula(j, 1, 2), QStringLiteral("0"));
}

TEST_F(JanelaComBanco, LoginWithACharacterWritesTheAuditRowAndFillsTheManagementPage) {
    const int32_t eu = CriaJogador("veterano", "s", "Veterano", 5, 7, 6, 4, 14, 1234);
    const int32_t rival = CriaJogador("rival", "r", "Rival", 2);
    TestDb::rootSql("INSERT INTO halcyra.luta(id_conta_ganhadora, id_conta_perdedora) VALUES (" +
                    std::to_string(rival) + ", NULL), (" + std::to_string(rival) + ", NULL)");
    TestDb::rootSql("UPDATE halcyra.exp SET exp = 1500 WHERE nivel = 5");
    TExpOriginal volta;
    TfrmPrincipal& j = Abre();
    TIdentidadeDeTeste identidade;
    Entra(j, u"veterano", u"s");
    EXPECT_EQ(Textos(), std::vector<std::u16string>{u"Login efetuado com sucesso!"});
    EXPECT_EQ(j.ntbPaginas->currentIndex(), 3);
    EXPECT_EQ(j.lblPersonagem->text(), QStringLiteral("Veterano"));
    EXPECT_EQ(j.lblEnergia->text(), QStringLiteral("Energia: 7 / 10"));
    EXPECT_EQ(j.lblExperiencia->text(), QStringLiteral("Experiência: 1234 / 1") +
                                            QLocale().groupSeparator() + QStringLiteral("500"));
    EXPECT_EQ(VA_XP_PROX_LVL, 1500);
    EXPECT_FALSE(QApplication::overrideCursor()) << "the hourglass stayed";

    // The audit row: every column as the session held it (the machine values all differ, so a
    // value written to another column shows).
    const auto log =
        Linhas("SELECT CONCAT_WS('|', IFNULL(HEX(tipo_log), 'NULL'), IFNULL(id_conta, 'NULL'), "
               "IFNULL(HEX(descricao_log), 'NULL'), IFNULL(HEX(ip_log), 'NULL'), "
               "IFNULL(HEX(usuario_so_log), 'NULL'), IFNULL(HEX(nome_estacao_log), 'NULL'), "
               "IFNULL(HEX(mac_log), 'NULL'), IFNULL(HEX(versao_sistema_log), 'NULL'), "
               "IFNULL(HEX(ip_internet_log), 'NULL')) FROM halcyra.log");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_FALSE(VA_VERSAO_SISTEMA.empty());
    EXPECT_EQ(log[0], ToHex("Login") + "|" + std::to_string(eu) + "|" + ToHex("Login no Sistema") +
                          "|" + ToHex(U8(VA_IP_LOCAL)) + "|" + ToHex(U8(VA_USUARIO_OS)) + "|" +
                          ToHex(U8(VA_NOME_COMPUTADOR)) + "|" + ToHex(U8(VA_MAC)) + "|" +
                          ToHex(U8(VA_VERSAO_SISTEMA)) + "|" + ToHex(U8(VA_IP_INTERNET)));

    ASSERT_EQ(j.ModeloRanking()->rowCount(), 2);
    EXPECT_EQ(Celula(j, 0, 0), QStringLiteral("Veterano"));
    EXPECT_EQ(Celula(j, 1, 0), QStringLiteral("Rival"));
    EXPECT_EQ(Celula(j, 1, 2), QStringLiteral("2"));

    // The experience goal follows the pattern "#,###,##0" with the regional thousands separator,
    // grouped by threes in every locale.
    {
        const QLocale antes;
        struct TVoltaLocale {
            QLocale L;
            ~TVoltaLocale() { QLocale::setDefault(L); }
        } voltaLocale{antes};
        const struct {
            QLocale Regional;
            int Exp;
            QString Meta;
        } casos[] = {
            {QLocale(QLocale::Portuguese, QLocale::Brazil), 1500, QStringLiteral("1.500")},
            {QLocale(QLocale::English, QLocale::UnitedStates), 1500, QStringLiteral("1,500")},
            {QLocale(QLocale::Spanish, QLocale::Spain), 1500, QStringLiteral("1.500")},
            {QLocale(QLocale::Spanish, QLocale::Spain), 1234567, QStringLiteral("1.234.567")},
            {QLocale(QLocale::Hindi, QLocale::India), 1234567, QStringLiteral("1,234,567")},
            {QLocale(QLocale::French, QLocale::France), 1500, QStringLiteral("1\u202F500")},
            {QLocale(QLocale::Portuguese, QLocale::Brazil), 999, QStringLiteral("999")},
            {QLocale(QLocale::Portuguese, QLocale::Brazil), 0, QStringLiteral("0")},
            {QLocale(QLocale::Portuguese, QLocale::Brazil), -1500, QStringLiteral("-1.500")},
        };
        for (const auto& c : casos) {
            SCOPED_TRACE(c.Regional.name().toStdString() + " " + std::to_string(c.Exp));
            QLocale::setDefault(c.Regional);
            TestDb::rootSql("UPDATE halcyra.exp SET exp = " + std::to_string(c.Exp) +
                            " WHERE nivel = 5");
            j.procAtualizaGerenciamento();
            EXPECT_EQ(j.lblExperiencia->text(), QStringLiteral("Experiência: 1234 / ") + c.Meta);
        }
    }

    // A level without an exp row: the goal reads 0.
    TestDb::rootSql("UPDATE halcyra.personagens SET nivel_personagem = 11 WHERE id_conta = " +
                    std::to_string(eu));
    ASSERT_EQ(Valor("SELECT COUNT(*) FROM halcyra.exp WHERE nivel = 11"), "0");
    j.procAtualizaGerenciamento();
    EXPECT_EQ(VA_XP_PROX_LVL, 0);
    EXPECT_EQ(j.lblExperiencia->text(), QStringLiteral("Experiência: 1234 / 0"));
}

TEST_F(JanelaComBanco, FinishedFightAndFlightRecordTheirResultsOnce) {
    const int32_t eu = CriaJogador("lutador", "l", "Lutador", 1, 5, 5, 2, 10);
    const int32_t ele = CriaJogador("alvo", "a", "Alvo", 1, 10, 1, 3, 1);
    TfrmPrincipal& j = Abre();
    Entra(j, u"lutador", u"l");
    ASSERT_EQ(j.ntbPaginas->currentIndex(), 3);
    Limpa();

    j.btnLutar->click();
    ASSERT_EQ(j.ntbPaginas->currentIndex(), 4);
    EXPECT_EQ(VA_ID_ADVERSARIO, ele);
    EXPECT_EQ(j.lblPvpNome->text(), QStringLiteral("Lv. 1 Lutador"));
    EXPECT_EQ(j.lblPvpNomeAdv->text(), QStringLiteral("Lv. 1 Alvo"));
    EXPECT_EQ(j.lblPvpHPAdv->text(), QStringLiteral("HP: 1"));

    // A won fight: one luta row and one point of energy, in one go.
    TDadosRoteiro vitoria{14, 9, 12, 7, 1};
    j.UsarDados(vitoria);
    FCaixas->Respostas.push_back(TModalResult::mrYes);
    j.BitBtn1->click();
    EXPECT_EQ(Textos(), std::vector<std::u16string>{u"Confirma iniciar o combate contra Alvo?"});
    EXPECT_EQ(j.LinhasDoLog().back(), u"Fim do Combate! Lutador venceu!");
    const std::string lutas =
        "SELECT GROUP_CONCAT(CONCAT(id_conta_ganhadora, '>', IFNULL(id_conta_perdedora, '-')) "
        "ORDER BY id_luta) FROM halcyra.luta";
    EXPECT_EQ(Valor(lutas), std::to_string(eu) + ">" + std::to_string(ele));
    const std::string energia =
        "SELECT energia_atual FROM halcyra.personagens WHERE id_conta = " + std::to_string(eu);
    EXPECT_EQ(Valor(energia), "4");
    EXPECT_EQ(VA_ENE_ATUAL_ATUAL, 4);

    // The same pick again (at 0 HP): told in the log, recorded nowhere, costs nothing; the log's
    // last line says that it does not count.
    TDadosRoteiro outra{14, 9, 1, 20};
    j.UsarDados(outra);
    FCaixas->Respostas.push_back(TModalResult::mrYes);
    j.BitBtn1->click();
    ASSERT_GE(j.LinhasDoLog().size(), 2u);
    EXPECT_EQ(j.LinhasDoLog().end()[-2], u"Fim do Combate! Lutador venceu!");
    EXPECT_EQ(j.LinhasDoLog().back(), kLogRevanche);
    EXPECT_EQ(Valor(lutas), std::to_string(eu) + ">" + std::to_string(ele));
    EXPECT_EQ(Valor(energia), "4");

    // Leaving after a recorded fight: no confirmation, no cost, no row; page 3 shows the result.
    Limpa();
    j.BitBtn5->click();
    EXPECT_TRUE(Textos().empty());
    EXPECT_EQ(j.ntbPaginas->currentIndex(), 3);
    EXPECT_EQ(j.lblEnergia->text(), QStringLiteral("Energia: 4 / 10"));
    ASSERT_EQ(j.ModeloRanking()->rowCount(), 2);
    EXPECT_EQ(Celula(j, 1, 0), QStringLiteral("Lutador"));
    EXPECT_EQ(Celula(j, 1, 2), QStringLiteral("1"));

    // A flight: No does nothing; Yes costs the point and counts as the opponent's win.
    j.btnLutar->click();
    ASSERT_EQ(j.ntbPaginas->currentIndex(), 4);
    Limpa();
    j.BitBtn5->click();
    EXPECT_EQ(Textos(),
              std::vector<std::u16string>{
                  u"Se fugir da luta, você perderá 1 ponto de energia e contará como derrota!\n"
                  u"Confirma fugir da luta?"});
    EXPECT_EQ(j.ntbPaginas->currentIndex(), 4);
    EXPECT_EQ(Valor(energia), "4");
    Limpa();
    FCaixas->Respostas.push_back(TModalResult::mrYes);
    j.BitBtn5->click();
    ASSERT_EQ(Textos().size(), 2u);
    EXPECT_EQ(Textos()[1], u"Você fugiu da luta!\nClique em Ok para sair da luta.");
    EXPECT_EQ(j.ntbPaginas->currentIndex(), 3);
    EXPECT_EQ(Valor(energia), "3");
    EXPECT_EQ(j.lblEnergia->text(), QStringLiteral("Energia: 3 / 10"));
    EXPECT_EQ(Valor(lutas), std::to_string(eu) + ">" + std::to_string(ele) + "," +
                                std::to_string(ele) + ">" + std::to_string(eu));

    // A lost fight records the opponent's win; a draw costs the point and records no row.
    TestDb::rootSql("UPDATE halcyra.personagens SET ataque = 30, hp = 1 WHERE id_conta = " +
                    std::to_string(ele));
    j.btnLutar->click();
    VA_HP_ATUAL = 2;
    TDadosRoteiro derrota{5, 15, 12, 3, 2};
    j.UsarDados(derrota);
    FCaixas->Respostas.push_back(TModalResult::mrYes);
    j.BitBtn1->click();
    EXPECT_EQ(j.LinhasDoLog().back(), u"Fim do Combate! Alvo venceu!");
    EXPECT_EQ(Valor("SELECT COUNT(*) FROM halcyra.luta WHERE id_conta_ganhadora = " +
                    std::to_string(ele)),
              "2");
    EXPECT_EQ(Valor(energia), "2");
    j.BitBtn5->click();
    TestDb::rootSql("UPDATE halcyra.personagens SET ataque = 0, defesa = 100 WHERE id_conta = " +
                    std::to_string(ele));
    TestDb::rootSql("UPDATE halcyra.personagens SET ataque = 0, defesa = 100 WHERE id_conta = " +
                    std::to_string(eu));
    j.procAtualizaGerenciamento();
    j.btnLutar->click();
    SemearDadosDoProcesso(42);
    j.UsarDados(DadosDoProcesso());
    FCaixas->Respostas.push_back(TModalResult::mrYes);
    j.BitBtn1->click();
    EXPECT_EQ(j.LinhasDoLog().end()[-2], u"Fim do Combate! Empate após 1000 rodadas.");
    EXPECT_EQ(j.LinhasDoLog().back(), kLogEmpate);
    EXPECT_EQ(Valor("SELECT COUNT(*) FROM halcyra.luta"), "3");
    EXPECT_EQ(Valor(energia), "1");
}

TEST_F(JanelaComBanco, EnergyZeroBlocksANegativeValueDoesNot) {
    const int32_t eu = CriaJogador("cansado", "c", "Cansado", 1, 1);
    CriaJogador("fresco", "f", "Fresco");
    TfrmPrincipal& j = Abre();
    Entra(j, u"cansado", u"c");
    // Energy 1: the flight stores 0 and the next "Lutar!" is refused.
    j.btnLutar->click();
    ASSERT_EQ(j.ntbPaginas->currentIndex(), 4);
    FCaixas->Respostas.push_back(TModalResult::mrYes);
    j.BitBtn5->click();
    EXPECT_EQ(Valor("SELECT energia_atual FROM halcyra.personagens WHERE id_conta = " +
                    std::to_string(eu)),
              "0");
    Limpa();
    IniciaLog();
    j.btnLutar->click();
    EXPECT_EQ(Textos(), std::vector<std::u16string>{
                            u"Você não possui energia suficiente, aguarde a recarga!"});
    EXPECT_EQ(j.ntbPaginas->currentIndex(), 3);
    // The refusal comes from the character read again, not from the copy: no pick is made.
    const auto enviadas = Enviadas();
    ASSERT_EQ(enviadas.size(), 2u);
    EXPECT_EQ(enviadas[0].rfind("SELECT id_conta, nome_personagem", 0), 0u) << enviadas[0];
    EXPECT_EQ(enviadas[1], "select exp from exp where nivel = 1");

    // Stored energy -1 (another client): the fight page opens.
    TestDb::rootSql("UPDATE halcyra.personagens SET energia_atual = -1 WHERE id_conta = " +
                    std::to_string(eu));
    j.procAtualizaGerenciamento();
    EXPECT_EQ(j.lblEnergia->text(), QStringLiteral("Energia: -1 / 10"));
    Limpa();
    j.btnLutar->click();
    EXPECT_TRUE(Textos().empty());
    EXPECT_EQ(j.ntbPaginas->currentIndex(), 4);
}

TEST_F(JanelaComBanco, NoOpponentShowsAnEmptyPickAndRecordsNoFight) {
    const int32_t eu = CriaJogador("sozinho", "s", "Sozinho", 3);
    TfrmPrincipal& j = Abre();
    Entra(j, u"sozinho", u"s");
    j.btnLutar->click();
    ASSERT_EQ(j.ntbPaginas->currentIndex(), 4);
    EXPECT_EQ(j.lblPvpNomeAdv->text(), QStringLiteral("Lv. 0 "));
    EXPECT_EQ(j.lblPvpAtaqueAdv->text(), QStringLiteral("Ataque: 0"));
    EXPECT_EQ(j.lblPvpDefesaAdv->text(), QStringLiteral("Defesa: 0"));
    EXPECT_EQ(j.lblPvpHPAdv->text(), QStringLiteral("HP: 0"));
    EXPECT_EQ(j.lblPvpNome->text(), QStringLiteral("Lv. 3 Sozinho"));

    TDadosRoteiro dados{14, 9, 1, 5};
    j.UsarDados(dados);
    FCaixas->Respostas.push_back(TModalResult::mrYes);
    j.BitBtn1->click();
    EXPECT_EQ(j.LinhasDoLog().end()[-2], u"Fim do Combate! Sozinho venceu!");
    EXPECT_EQ(j.LinhasDoLog().back(), kLogSemAdversario);
    const std::string energia =
        "SELECT energia_atual FROM halcyra.personagens WHERE id_conta = " + std::to_string(eu);
    EXPECT_EQ(Valor(energia), "10");
    // Fleeing from nobody costs the point as any flight does, and records no fight.
    FCaixas->Respostas.push_back(TModalResult::mrYes);
    j.BitBtn5->click();
    EXPECT_EQ(Valor(energia), "9");
    EXPECT_EQ(Valor("SELECT COUNT(*) FROM halcyra.luta"), "0");
}

// The statements of one whole session, in order, as the server logged them.
TEST_F(JanelaComBanco, StatementSequenceOfAScriptedSession) {
    const int32_t ele = CriaJogador("bia", "b", "Bia", 2, 10, 2, 1, 1);
    TfrmPrincipal& j = Abre();
    IniciaLog();
    j.btnCriarConta->click();
    j.edtLoginCadastro->setText(QStringLiteral("d'Ávila"));
    j.edtSenhaCadastro->setText(QStringLiteral("a\\b"));
    j.btnCriaConta->click();
    Entra(j, u"d'Ávila", u"a\\b");
    const std::string eu = std::to_string(VA_ID_CONTA);
    j.edtNomePersonagem->setText(QStringLiteral("Zé"));
    j.btnAddAtaque->click();
    j.BitBtn2->click();
    j.btnLutar->click();
    TDadosRoteiro dados{14, 9, 12, 7, 1};
    j.UsarDados(dados);
    FCaixas->Respostas.push_back(TModalResult::mrYes);
    j.BitBtn1->click();
    j.BitBtn5->click();
    // The player comes back (the program started again) and logs in with a character: the
    // audit row is written.
    FJanelas.clear();
    LimpaSessao();
    TfrmPrincipal& k = Abre();
    TIdentidadeDeTeste identidade;
    Entra(k, u"d'Ávila", u"a\\b");
    ASSERT_EQ(k.ntbPaginas->currentIndex(), 3);

    const std::string ranking = U8(TextoFinal(ConsultaArmazenada(u"qryRanking").SQL));
    const std::string carrega =
        "SELECT id_conta, nome_personagem, nivel_personagem, energia_maxima, energia_atual, "
        "ataque, defesa, hp, xp, pontos_distribuir\r\nFROM halcyra.personagens where id_conta = " +
        eu + ";";
    const std::string inicio = "SET TRANSACTION ISOLATION LEVEL READ COMMITTED; BEGIN";
    // The password travels and is stored only as its salted hash; the login reads the salt by
    // the login and sends the same value again.
    const std::string guardada =
        Valor("SELECT senha FROM halcyra.usuarios WHERE login = 'd\\'Ávila'");
    EXPECT_TRUE(GuardaSenha(guardada, u"a\\b")) << guardada;
    const std::string sal = "select sal from usuarios where login = 'd\\'Ávila';";
    const std::string confere =
        "select id_conta from usuarios where login = 'd\\'Ávila' and senha = '" + guardada + "';";
    const std::vector<std::string> esperadas = {
        "select count(*) as qtd from usuarios where login = 'd\\'Ávila';",
        inicio,
        "insert into usuarios(login, senha) values ('d\\'Ávila', '" + guardada + "')",
        "COMMIT",
        sal,
        confere,
        carrega,
        inicio,
        "INSERT INTO personagens(id_conta, nome_personagem, nivel_personagem, energia_maxima, "
        "energia_atual, ataque, "
        "defesa, hp, xp, pontos_distribuir) \r\nVALUES(" +
            eu + ", 'Zé', 1, 10, 10, 2, 1, 10, 0, 9);",
        "COMMIT",
        carrega,
        "select exp from exp where nivel = 1;",
        ranking,
        carrega,
        "select exp from exp where nivel = 1;",
        "SELECT * FROM personagens where id_conta <> " + eu + " ORDER BY RAND() LIMIT 1",
        inicio,
        "SELECT id_conta, energia_atual FROM halcyra.personagens\r\nwhere id_conta in (" + eu +
            ", " + std::to_string(ele) + ") order by id_conta FOR UPDATE;",
        "insert into luta(id_conta_ganhadora, id_conta_perdedora) values (" + eu + ", " +
            std::to_string(ele) + ")",
        "update personagens set energia_atual = 9 where id_conta = " + eu,
        "COMMIT",
        carrega,
        "select exp from exp where nivel = 1;",
        ranking,
        // The second window's session opens, then its login.
        "SET NAMES",
        sal,
        confere,
        carrega,
        inicio,
        "INSERT INTO "
        "log\r\n(\r\ntipo_log,\r\nid_conta,\r\ndescricao_log,\r\nip_log,\r\nusuario_so_log,\r\n"
        "nome_estacao_log,\r\nmac_log,\r\nversao_sistema_log,\r\nip_internet_log)\r\nVALUES(\r\n'"
        "Login',\r\n" +
            eu +
            ",\r\n'Login no Sistema',\r\n'10.20.30.40',\r\n'o\\'neil\\\\jogo "
            "\\\"x\\\"',\r\n'ESTAÇÃO-7',\r\n"
            "'00-1A-2B-3C-4D-5E',\r\n" +
            Literal(U8(VA_VERSAO_SISTEMA)) + ",\r\n'ERRO AO RECUPERAR IP'\r\n);",
        "COMMIT",
        carrega,
        "select exp from exp where nivel = 1;",
        ranking,
    };
    // The server drops a query's trailing semicolons before it logs it.
    std::vector<std::string> registradas = esperadas;
    for (std::string& e : registradas)
        while (!e.empty() && e.back() == ';')
            e.pop_back();
    // The second session's opening names the character set of the platform.
    auto enviadas = Enviadas();
    const auto abertura = static_cast<size_t>(
        std::find(registradas.begin(), registradas.end(), "SET NAMES") - registradas.begin());
    ASSERT_GT(enviadas.size(), abertura);
    EXPECT_EQ(enviadas[abertura].rfind("SET NAMES '", 0), 0u) << enviadas[abertura];
    registradas[abertura] = enviadas[abertura];
    EXPECT_EQ(enviadas, registradas);
    EXPECT_EQ(Valor("SELECT COUNT(*) FROM halcyra.log"), "1");
}

// Quotes, backslashes and accents typed into the edits are stored and shown exactly, with and
// without NO_BACKSLASH_ESCAPES in the server's sql_mode.
TEST_F(JanelaComBanco, HostileTextsAreStoredAndShownExactly) {
    const std::u16string login = u"O'Brien \"\\\" \\' ção -- ;";
    const std::u16string senha = u"\\\\'\\0%_\t";
    const std::u16string nome = u"João \"\\n\" d'Ávila\\";
    for (const char* modo : {"DEFAULT", "'NO_BACKSLASH_ESCAPES,STRICT_TRANS_TABLES'"}) {
        SCOPED_TRACE(modo);
        TestDb::rootSql("DELETE FROM halcyra.log; DELETE FROM halcyra.personagens; DELETE FROM "
                        "halcyra.usuarios;"
                        "SET GLOBAL sql_mode = " +
                        std::string(modo) + ";");
        CriaJogador("adversario", "x", "Adv");
        FJanelas.clear();
        LimpaSessao();
        Limpa();
        TfrmPrincipal& j = Abre();
        j.btnCriarConta->click();
        j.edtLoginCadastro->setText(Q(login));
        j.edtSenhaCadastro->setText(Q(senha));
        j.btnCriaConta->click();
        ASSERT_EQ(Textos().size(), 1u);
        ASSERT_EQ(FCaixas->Mostradas[0].Tipo, TMsgDlgType::mtInformation) << U8(Textos()[0]);
        EXPECT_EQ(Valor("SELECT HEX(login) FROM halcyra.usuarios WHERE login <> 'adversario'"),
                  ToHex(U8(login)));
        EXPECT_TRUE(GuardaSenha(
            Valor("SELECT senha FROM halcyra.usuarios WHERE login <> 'adversario'"), senha));
        // The name check finds the stored text: a second registration is refused.
        j.btnCriarConta->click();
        j.edtLoginCadastro->setText(Q(login));
        j.edtSenhaCadastro->setText(Q(senha));
        j.btnCriaConta->click();
        EXPECT_EQ(Textos().back(), u"Nome de usuário indisponível");

        Entra(j, login, senha);
        ASSERT_EQ(j.ntbPaginas->currentIndex(), 2) << U8(Textos().back());
        j.edtNomePersonagem->setText(Q(nome));
        j.BitBtn2->click();
        ASSERT_EQ(j.ntbPaginas->currentIndex(), 3) << U8(Textos().back());
        EXPECT_EQ(Valor("SELECT HEX(nome_personagem) FROM halcyra.personagens WHERE "
                        "nome_personagem <> 'Adv'"),
                  ToHex(U8(nome)));
        EXPECT_EQ(U(j.lblPersonagem->text()), nome);
        bool noRanking = false;
        for (int r = 0; r < j.ModeloRanking()->rowCount(); ++r)
            noRanking = noRanking || U(Celula(j, r, 0)) == nome;
        EXPECT_TRUE(noRanking);
        j.btnLutar->click();
        EXPECT_EQ(U(j.lblPvpNome->text()), u"Lv. 1 " + nome);
    }
}

TEST_F(JanelaComBanco, FailingWritesRollBackAndShowTheServersMessage) {
    TfrmPrincipal& j = Abre();
    const std::string prefixo = "Ocorreu o seguinte erro: ";

    // Registration without the INSERT grant.
    TestDb::rootSql("REVOKE INSERT ON halcyra.usuarios FROM 'talmorin'@'%'");
    j.btnCriarConta->click();
    j.edtLoginCadastro->setText(QStringLiteral("negado"));
    j.edtSenhaCadastro->setText(QStringLiteral("x"));
    j.btnCriaConta->click();
    ASSERT_EQ(Textos().size(), 1u);
    EXPECT_EQ(U8(Textos()[0]).rfind(prefixo, 0), 0u) << U8(Textos()[0]);
    EXPECT_NE(U8(Textos()[0]).find("INSERT command denied"), std::string::npos) << U8(Textos()[0]);
    EXPECT_EQ(j.ntbPaginas->currentIndex(), 1);
    EXPECT_EQ(j.edtLoginCadastro->text(), QStringLiteral("negado"));
    EXPECT_FALSE(j.conexao->InTransaction());
    EXPECT_EQ(Valor("SELECT COUNT(*) FROM halcyra.usuarios"), "0");
    TestDb::rootSql("GRANT INSERT ON halcyra.usuarios TO 'talmorin'@'%'");

    // Two clients registering the same login at once: the other client's row is inserted but
    // not committed, so this window's name check passes; its insert then waits on the unique
    // key, the other client commits, and the insert fails with the duplicate key. Each step
    // waits for the server to show the state the next one needs.
    Limpa();
    j.edtLoginCadastro->setText(QStringLiteral("dupla"));
    j.edtSenhaCadastro->setText(QStringLiteral("eu"));
    TOutroCliente outro;
    outro.Envia("BEGIN;");
    outro.Envia("INSERT INTO halcyra.usuarios(login, senha) VALUES ('dupla', 'o');");
    // A dirty read sees the other client's uncommitted row as soon as it is there.
    ASSERT_TRUE(Aguarda("SET SESSION TRANSACTION ISOLATION LEVEL READ UNCOMMITTED; "
                        "SELECT COUNT(*) FROM halcyra.usuarios WHERE login = 'dupla'",
                        "1"))
        << "the other client's insert did not arrive";
    std::atomic<bool> terminou{false};
    bool esperou = false;
    std::thread vigia([&] {
        // The window's insert running on the server: it waits on the other client's row.
        esperou = Aguarda("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE USER = "
                          "'talmorin' AND INFO LIKE 'insert into usuarios%'",
                          "1", &terminou);
        outro.Envia("COMMIT;");
    });
    j.btnCriaConta->click();
    terminou = true;
    vigia.join();
    EXPECT_EQ(outro.Fecha(), 0) << "the other client failed";
    EXPECT_TRUE(esperou) << "the window's insert never waited on the other client's row";
    EXPECT_EQ(
        Textos(),
        std::vector<std::u16string>{
            u"Ocorreu o seguinte erro: #23000Duplicate entry 'dupla' for key 'uq_usuarios_login'"});
    EXPECT_EQ(FCaixas->Mostradas[0].Tipo, TMsgDlgType::mtError);
    EXPECT_EQ(j.ntbPaginas->currentIndex(), 1);
    EXPECT_EQ(j.edtLoginCadastro->text(), QStringLiteral("dupla"));
    EXPECT_FALSE(j.conexao->InTransaction());
    EXPECT_EQ(Valor("SELECT CONCAT(COUNT(*), ' ', GROUP_CONCAT(senha)) FROM halcyra.usuarios WHERE "
                    "login = 'dupla'"),
              "1 o");
    EXPECT_EQ(Valor("SELECT COUNT(*) FROM information_schema.INNODB_TRX"), "0");

    // A failing audit write: its own message, the hourglass while it shows, and the login goes on.
    CriaJogador("auditado", "a", "Auditado");
    CriaJogador("par", "p", "Par");
    TestDb::rootSql("REVOKE INSERT ON halcyra.log FROM 'talmorin'@'%'");
    Limpa();
    Entra(j, u"auditado", u"a");
    ASSERT_EQ(Textos().size(), 2u);
    EXPECT_EQ(Textos()[0], u"Login efetuado com sucesso!");
    EXPECT_EQ(U8(Textos()[1]).rfind("[Erro Log] - Ocorreu o seguinte erro ao gerar o log: ", 0), 0u)
        << U8(Textos()[1]);
    EXPECT_NE(U8(Textos()[1]).find("denied"), std::string::npos);
    EXPECT_TRUE(FCaixas->Mostradas[1].Ampulheta);
    EXPECT_FALSE(FCaixas->Mostradas[0].Ampulheta);
    EXPECT_FALSE(QApplication::overrideCursor());
    EXPECT_EQ(j.ntbPaginas->currentIndex(), 3);
    EXPECT_EQ(j.lblPersonagem->text(), QStringLiteral("Auditado"));
    EXPECT_EQ(Valor("SELECT COUNT(*) FROM halcyra.log"), "0");
    TestDb::rootSql("GRANT INSERT ON halcyra.log TO 'talmorin'@'%'");

    // The fight's record without the luta grant: nothing stored, the energy kept, and the pick is
    // over: the log says the fight did not count, a rematch records nothing once the grant is
    // back, and "Fugir!" leaves without a cost or a defeat.
    TestDb::rootSql("REVOKE INSERT ON halcyra.luta FROM 'talmorin'@'%'");
    j.btnLutar->click();
    VA_HP_ADVERSARIO = 1;
    TDadosRoteiro dados{14, 9, 12, 7, 1, 14, 9, 12, 7, 1};
    j.UsarDados(dados);
    Limpa();
    FCaixas->Respostas.push_back(TModalResult::mrYes);
    j.BitBtn1->click();
    ASSERT_EQ(Textos().size(), 2u);
    EXPECT_EQ(U8(Textos()[1]).rfind(prefixo, 0), 0u) << U8(Textos()[1]);
    EXPECT_EQ(Valor("SELECT COUNT(*) FROM halcyra.luta"), "0");
    const std::string energiaAuditado =
        "SELECT energia_atual FROM halcyra.personagens WHERE nome_personagem = 'Auditado'";
    EXPECT_EQ(Valor(energiaAuditado), "10");
    EXPECT_EQ(VA_ENE_ATUAL_ATUAL, 10);
    EXPECT_EQ(j.SituacaoEscolha(), TSituacaoEscolha::seSemRegistro);
    EXPECT_EQ(j.LinhasDoLog().back(), kLogNaoRegistrada);
    EXPECT_FALSE(j.conexao->InTransaction());
    TestDb::rootSql("GRANT INSERT ON halcyra.luta TO 'talmorin'@'%'");
    VA_HP_ADVERSARIO = 1;
    FCaixas->Respostas.push_back(TModalResult::mrYes);
    j.BitBtn1->click();
    EXPECT_EQ(j.LinhasDoLog().back(), kLogRevanche);
    EXPECT_EQ(Valor("SELECT COUNT(*) FROM halcyra.luta"), "0");
    EXPECT_EQ(Valor(energiaAuditado), "10");
    Limpa();
    j.BitBtn5->click();
    EXPECT_TRUE(Textos().empty());
    EXPECT_EQ(j.ntbPaginas->currentIndex(), 3);
    EXPECT_EQ(Valor("SELECT COUNT(*) FROM halcyra.luta"), "0");
    EXPECT_EQ(Valor(energiaAuditado), "10");
    EXPECT_EQ(j.lblEnergia->text(), QStringLiteral("Energia: 10 / 10"));

    // The flight without the energy grant.
    TestDb::rootSql("REVOKE UPDATE (energia_atual) ON halcyra.personagens FROM 'talmorin'@'%'");
    j.btnLutar->click();
    Limpa();
    FCaixas->Respostas.push_back(TModalResult::mrYes);
    j.BitBtn5->click();
    ASSERT_EQ(Textos().size(), 2u);
    EXPECT_EQ(U8(Textos()[1]).rfind(prefixo, 0), 0u) << U8(Textos()[1]);
    EXPECT_EQ(j.ntbPaginas->currentIndex(), 4);
    EXPECT_EQ(Valor("SELECT COUNT(*) FROM halcyra.luta"), "0");
    EXPECT_EQ(Valor(energiaAuditado), "10");
    EXPECT_FALSE(j.conexao->InTransaction());
}

// A failure after the commit (the refresh that follows the write): the write is stored, the
// handler shows one error box with the failure's own message, and no transaction stays open.
TEST_F(JanelaComBanco, AFailureAfterTheCommitKeepsTheWriteAndShowsItsOwnMessage) {
    TestDb::rootSql("INSERT INTO halcyra.usuarios(login, senha) VALUES ('novato', " +
                    Protegida("n") + ")");
    const int32_t par = CriaJogador("par", "p", "Par");
    const std::string novato =
        Valor("SELECT id_conta FROM halcyra.usuarios WHERE login = 'novato'");
    TfrmPrincipal& j = Abre();
    Entra(j, u"novato", u"n");
    ASSERT_EQ(j.ntbPaginas->currentIndex(), 2);
    // The server's error as it sent it: the SQL state, then its sentence.
    const std::u16string negado = u"Ocorreu o seguinte erro: #42000SELECT command denied to user "
                                  u"'talmorin'@'127.0.0.1' for table `halcyra`.`exp`";

    // Character creation: the insert is committed, the refresh's experience lookup is refused.
    TestDb::rootSql("REVOKE SELECT ON halcyra.exp FROM 'talmorin'@'%'");
    Limpa();
    j.edtNomePersonagem->setText(QStringLiteral("Novato"));
    j.BitBtn2->click();
    TestDb::rootSql("GRANT SELECT ON halcyra.exp TO 'talmorin'@'%'");
    ASSERT_EQ(Textos().size(), 2u);
    EXPECT_EQ(
        Textos()[0],
        u"Seu personagem foi criado com sucesso!\nVocê será direcionado para o início do jogo.");
    EXPECT_EQ(FCaixas->Mostradas[1].Tipo, TMsgDlgType::mtError);
    EXPECT_EQ(Textos()[1], negado);
    EXPECT_EQ(j.ntbPaginas->currentIndex(), 2);
    EXPECT_FALSE(j.conexao->InTransaction());
    EXPECT_EQ(Valor("SELECT nome_personagem FROM halcyra.personagens WHERE id_conta = " + novato),
              "Novato");

    // The flight: energy and the opponent's win are committed, the refresh is refused; the
    // window stays on the fight page, and leaving again costs nothing more.
    FJanelas.clear();
    LimpaSessao();
    TfrmPrincipal& k = Abre();
    Entra(k, u"novato", u"n");
    ASSERT_EQ(k.ntbPaginas->currentIndex(), 3);
    k.btnLutar->click();
    ASSERT_EQ(k.ntbPaginas->currentIndex(), 4);
    ASSERT_EQ(VA_ID_ADVERSARIO, par);
    TestDb::rootSql("REVOKE SELECT ON halcyra.exp FROM 'talmorin'@'%'");
    Limpa();
    FCaixas->Respostas.push_back(TModalResult::mrYes);
    k.BitBtn5->click();
    TestDb::rootSql("GRANT SELECT ON halcyra.exp TO 'talmorin'@'%'");
    ASSERT_EQ(Textos().size(), 3u);
    EXPECT_EQ(Textos()[1], u"Você fugiu da luta!\nClique em Ok para sair da luta.");
    EXPECT_EQ(FCaixas->Mostradas[2].Tipo, TMsgDlgType::mtError);
    EXPECT_EQ(Textos()[2], negado);
    EXPECT_EQ(k.ntbPaginas->currentIndex(), 4);
    EXPECT_FALSE(k.conexao->InTransaction());
    const std::string energia =
        "SELECT energia_atual FROM halcyra.personagens WHERE id_conta = " + novato;
    EXPECT_EQ(Valor(energia), "9");
    EXPECT_EQ(Valor("SELECT CONCAT(id_conta_ganhadora, '>', id_conta_perdedora) FROM halcyra.luta"),
              std::to_string(par) + ">" + novato);
    Limpa();
    k.BitBtn5->click();
    EXPECT_TRUE(Textos().empty());
    EXPECT_EQ(k.ntbPaginas->currentIndex(), 3);
    EXPECT_EQ(k.lblEnergia->text(), QStringLiteral("Energia: 9 / 10"));
    EXPECT_EQ(Valor(energia), "9");
    EXPECT_EQ(Valor("SELECT COUNT(*) FROM halcyra.luta"), "1");
}

// The server stopped under an open window: the next action shows an error box and the window
// stays usable; once the server is back the next action works.
TEST_F(JanelaComBanco, ServerStoppedWhileTheWindowIsOpen) {
    CriaJogador("teimoso", "t", "Teimoso");
    CriaJogador("outro", "o", "Outro");
    TfrmPrincipal& j = Abre();
    Entra(j, u"teimoso", u"t");
    ASSERT_EQ(j.ntbPaginas->currentIndex(), 3);

    const std::string dir = TestDb::dir();
    const int pid = std::stoi(LerArquivo(dir + "/mariadbd.pid"));
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    for (int i = 0; i < 300 && kill(pid, 0) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_NE(kill(pid, 0), 0) << "the server did not stop";

    Limpa();
    j.btnLutar->click();
    ASSERT_EQ(Textos().size(), 1u);
    EXPECT_EQ(FCaixas->Mostradas[0].Tipo, TMsgDlgType::mtError);
    EXPECT_EQ(j.ntbPaginas->currentIndex(), 3);
    Limpa();
    j.btnLutar->click();
    EXPECT_EQ(Textos().size(), 1u) << "a second try while it is down";

    // Back with the same data on the same port.
    const std::string volta =
        "bash '" + FFonte + "/scripts/testdb.sh' restart '" + dir + "' >/dev/null";
    ASSERT_EQ(std::system(volta.c_str()), 0);
    bool pronto = false;
    try {
        pronto = Valor("SELECT 1") == "1";
    } catch (const std::exception&) {
    }
    ASSERT_TRUE(pronto) << "the server did not come back";

    Limpa();
    j.btnLutar->click();
    EXPECT_TRUE(Textos().empty()) << (Textos().empty() ? "" : U8(Textos()[0]));
    EXPECT_EQ(j.ntbPaginas->currentIndex(), 4);
    EXPECT_EQ(j.lblPvpNomeAdv->text(), QStringLiteral("Lv. 1 Outro"));
}

// The window's session under the build's TLS mode and under modes set in its place: what the
// server sees on that session, through the window's own general query.
TEST_F(JanelaComBanco, TheSessionUsesTheTlsModeItWasBuiltOrSetWith) {
    const std::string tls = TestDb::dir() + "/tls/";
    const struct {
        const char* caso;
        std::optional<std::u16string> modo;
        std::optional<std::string> ca;
        bool cifrada;
    } casos[] = {
        {"the build's mode", std::nullopt, std::nullopt, build::kDbSslModeValue != 1},
        {"VERIFY_IDENTITY with the server's CA", u"smVerifyIdentity", tls + "ca.pem", true},
        {"PREFERRED", u"smPreferred", std::nullopt, true},
        {"DISABLED", u"smDisabled", std::nullopt, false},
    };
    for (const auto& c : casos) {
        TAjusteConexao a = Ajuste();
        a.SSLMode = c.modo;
        if (c.ca) a.SSLCACert = Utf8ToUtf16(*c.ca);
        TfrmPrincipal& j = Abre(a);
        ASSERT_TRUE(j.conexao->Connected()) << c.caso;
        j.qryAux->Close();
        j.qryAux->SQL().Clear();
        j.qryAux->SQL().Add(
            u"SELECT VARIABLE_VALUE AS versao FROM information_schema.SESSION_STATUS "
            u"WHERE VARIABLE_NAME = 'SSL_VERSION'");
        j.qryAux->Open();
        const std::string versao = U8(j.qryAux->FieldByName(u"versao").AsString());
        j.qryAux->Close();
        EXPECT_EQ(versao.rfind("TLSv1.", 0) == 0, c.cifrada) << c.caso << ": '" << versao << "'";
        FJanelas.clear();
    }
    // A CA that did not sign the server's certificate: the window is not built.
    TAjusteConexao errada = Ajuste();
    errada.SSLMode = u"smVerifyIdentity";
    errada.SSLCACert = Utf8ToUtf16(tls + "other-ca.pem");
    try {
        TfrmPrincipal falha(errada);
        FAIL() << "the window was created against a server its CA does not vouch for";
    } catch (const Exception& e) {
        EXPECT_NE(U8(e.Message()).find("certificate verify failed"), std::string::npos)
            << U8(e.Message());
    }
}

// Names typed by players are shown as they were typed in every label of both players' windows:
// markup is neither drawn nor able to make a client open a file. The file a name points to is
// watched, and nobody opens it.
TEST_F(JanelaComBanco, NamesWithMarkupAreShownAsTextAndLoadNothing) {
    const std::string arquivo = TestDb::dir() + "/n.png";
    std::ofstream(arquivo) << "a file that no window may read";
    const std::u16string marcado = u"<b>x</b><img src=" + Utf8ToUtf16(arquivo) + u">";
    const std::u16string outro =
        u"<i>Bia</i> &amp; <img src=\"file://" + Utf8ToUtf16(arquivo) + u"\" width=400>";
    ASSERT_LE(outro.size(), 100u) << "the server's directory is too long for the name";
    CriaJogador("marcado", "m", U8(marcado), 1, 10, 30, 2, 1);
    CriaJogador("outro", "o", U8(outro), 1, 10, 30, 2, 1);
    const int vigia = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(vigia, 0);
    struct TFecha {
        int Fd;
        ~TFecha() { close(Fd); }
    } fecha{vigia};
    ASSERT_GE(inotify_add_watch(vigia, arquivo.c_str(), IN_OPEN | IN_ACCESS), 0);
    auto eventos = [vigia] {
        alignas(inotify_event) char buf[4096];
        size_t n = 0;
        for (ssize_t r; (r = read(vigia, buf, sizeof buf)) > 0;)
            n += static_cast<size_t>(r);
        return n;
    };

    // A label drawn as markup would be as wide as "x" and a picture; as text it is as wide as
    // every character of the name.
    auto literal = [](const QLabel* l, const std::u16string& esperado) {
        SCOPED_TRACE(l->objectName().toStdString());
        EXPECT_EQ(U(l->text()), esperado);
        EXPECT_EQ(l->textFormat(), Qt::PlainText);
        EXPECT_GE(l->sizeHint().width(), l->fontMetrics().horizontalAdvance(l->text()) * 9 / 10);
    };
    const struct {
        std::u16string Login, Senha, Meu, Dele;
    } jogadores[] = {{u"marcado", u"m", marcado, outro}, {u"outro", u"o", outro, marcado}};
    for (const auto& p : jogadores) {
        SCOPED_TRACE(U8(p.Login));
        FJanelas.clear();
        LimpaSessao();
        Limpa();
        TfrmPrincipal& j = Abre();
        for (const QLabel* l : j.findChildren<QLabel*>())
            EXPECT_EQ(l->textFormat(), Qt::PlainText) << l->objectName().toStdString();
        Entra(j, p.Login, p.Senha);
        ASSERT_EQ(j.ntbPaginas->currentIndex(), 3);
        literal(j.lblPersonagem, p.Meu);
        std::vector<std::u16string> ranking;
        for (int r = 0; r < j.ModeloRanking()->rowCount(); ++r)
            ranking.push_back(U(Celula(j, r, 0)));
        std::sort(ranking.begin(), ranking.end());
        EXPECT_EQ(ranking, (std::vector<std::u16string>{marcado, outro}));
        (void)j.grab();
        j.btnLutar->click();
        ASSERT_EQ(j.ntbPaginas->currentIndex(), 4);
        literal(j.lblPvpNome, u"Lv. 1 " + p.Meu);
        literal(j.lblPvpNomeAdv, u"Lv. 1 " + p.Dele);
        TDadosRoteiro vitoria{14, 9, 12, 7, 2};
        j.UsarDados(vitoria);
        FCaixas->Respostas.push_back(TModalResult::mrYes);
        j.BitBtn1->click();
        EXPECT_EQ(Textos().back(), u"Confirma iniciar o combate contra " + p.Dele + u"?");
        const auto log = j.LinhasDoLog();
        EXPECT_NE(std::find(log.begin(), log.end(), u"Iniciativa de " + p.Dele + u": 9"),
                  log.end());
        (void)j.grab();
        j.BitBtn5->click();
        ASSERT_EQ(j.ntbPaginas->currentIndex(), 3);
        literal(j.lblPersonagem, p.Meu);
        (void)j.grab();
        QApplication::processEvents();
    }
    EXPECT_EQ(eventos(), 0u) << "a window opened the file named in a character's name";
    // The watch itself works: reading the file is seen.
    std::ifstream(arquivo).get();
    EXPECT_GT(eventos(), 0u);
}

// "Lutar!" reads the character again: a recharge that came in while the window was open lets the
// player fight without a restart, and page 3 shows the energy read. A write lowers the energy the
// server holds when it runs, never below 0.
TEST_F(JanelaComBanco, TheEnergyIsTheServersAtEachCheckAndEachWrite) {
    const int32_t eu = CriaJogador("cansada", "c", "Cansada", 1, 0);
    CriaJogador("alvo", "a", "Alvo", 1, 10, 3, 2, 1);
    const std::string energia =
        "SELECT energia_atual FROM halcyra.personagens WHERE id_conta = " + std::to_string(eu);
    auto poe = [&](int valor) {
        TestDb::rootSql("UPDATE halcyra.personagens SET energia_atual = " + std::to_string(valor) +
                        " WHERE id_conta = " + std::to_string(eu));
    };
    TfrmPrincipal& j = Abre();
    Entra(j, u"cansada", u"c");
    ASSERT_EQ(j.ntbPaginas->currentIndex(), 3);
    EXPECT_EQ(j.lblEnergia->text(), QStringLiteral("Energia: 0 / 10"));
    Limpa();
    j.btnLutar->click();
    EXPECT_EQ(Textos(), std::vector<std::u16string>{
                            u"Você não possui energia suficiente, aguarde a recarga!"});

    poe(3); // the recharge, while the window shows 0
    Limpa();
    j.btnLutar->click();
    EXPECT_TRUE(Textos().empty());
    ASSERT_EQ(j.ntbPaginas->currentIndex(), 4);
    EXPECT_EQ(j.lblEnergia->text(), QStringLiteral("Energia: 3 / 10"));
    EXPECT_EQ(VA_ENE_ATUAL_ATUAL, 3);

    // More recharges while the fight page is open: the flight lowers what the server holds.
    poe(7);
    FCaixas->Respostas.push_back(TModalResult::mrYes);
    j.BitBtn5->click();
    EXPECT_EQ(Valor(energia), "6");
    EXPECT_EQ(j.lblEnergia->text(), QStringLiteral("Energia: 6 / 10"));

    // Another client took every point meanwhile: the fight is recorded and the energy stays 0.
    j.btnLutar->click();
    ASSERT_EQ(j.ntbPaginas->currentIndex(), 4);
    poe(0);
    TDadosRoteiro vitoria{14, 9, 12, 7, 2, 14, 9, 12, 7, 2, 14, 9, 12, 7, 2};
    j.UsarDados(vitoria);
    FCaixas->Respostas.push_back(TModalResult::mrYes);
    j.BitBtn1->click();
    EXPECT_EQ(j.SituacaoEscolha(), TSituacaoEscolha::seRegistrada);
    EXPECT_EQ(Valor(energia), "0");
    EXPECT_EQ(VA_ENE_ATUAL_ATUAL, 0);
    EXPECT_EQ(
        Valor("SELECT COUNT(*) FROM halcyra.luta WHERE id_conta_ganhadora = " + std::to_string(eu)),
        "1");
}

// The energy event every second while two windows of one account fight and flee: every change
// of the energy is logged by the server, and each one is a recharge (one point up, below the
// maximum) or a spend (one point down from the value the server held, or 0 kept at 0). The final
// energy is the start plus the recharges minus the spends, and the spends are the windows'
// recorded fights and flights.
TEST_F(JanelaComBanco, RechargesDuringFightsOfTwoWindowsLoseNoPoint) {
    // Created first: the player's key is the lower one.
    const int32_t eu = CriaJogador("duas", "d", "Duas", 1, 4, 30, 2, 12);
    const int32_t ele = CriaJogador("saco", "s", "Saco", 1, 10, 0, 0, 1);
    const std::string id = std::to_string(eu);
    TestDb::rootSql(
        "CREATE TABLE IF NOT EXISTS rivalon_test.passos_energia (n INT AUTO_INCREMENT PRIMARY "
        "KEY, velho INT, novo INT, xp_velho INT, xp_novo INT) ENGINE=InnoDB;"
        "TRUNCATE TABLE rivalon_test.passos_energia;"
        "CREATE OR REPLACE TRIGGER halcyra.tr_teste_passos AFTER UPDATE ON halcyra.personagens "
        "FOR EACH ROW INSERT INTO rivalon_test.passos_energia(velho, novo, xp_velho, xp_novo) "
        "SELECT OLD.energia_atual, NEW.energia_atual, OLD.xp, NEW.xp FROM DUAL WHERE "
        "NEW.id_conta = " +
        id + ";");
    TestDb::rootSql(LerArquivo(FFonte + "/db/events.sql"));
    struct TDesliga {
        ~TDesliga() {
            try {
                TestDb::rootSql("SET GLOBAL event_scheduler = OFF;"
                                "DROP EVENT IF EXISTS halcyra.ev_recarga_energia;"
                                "DROP TRIGGER IF EXISTS halcyra.tr_teste_passos;");
            } catch (const std::exception&) {
            }
        }
    } desliga;
    TestDb::rootSql("ALTER EVENT halcyra.ev_recarga_energia ON SCHEDULE EVERY 1 SECOND;"
                    "SET GLOBAL event_scheduler = ON;");

    TfrmPrincipal& a = Abre();
    Entra(a, u"duas", u"d");
    TfrmPrincipal& b = Abre();
    Entra(b, u"duas", u"d");
    ASSERT_EQ(a.ntbPaginas->currentIndex(), 3);
    ASSERT_EQ(b.ntbPaginas->currentIndex(), 3);
    SemearDadosDoProcesso(7);
    a.UsarDados(DadosDoProcesso());
    const std::string recargas =
        "SELECT COUNT(*) FROM rivalon_test.passos_energia WHERE novo > velho";
    auto pausa = [] {
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    };
    auto ultimo = [this] { return Textos().empty() ? std::string() : U8(Textos().back()); };
    int lutas = 0, fugas = 0;
    for (int i = 0; i < 60 && (i < 8 || std::stoi(Valor(recargas)) < 3); ++i) {
        Limpa();
        a.btnLutar->click();
        if (a.ntbPaginas->currentIndex() == 4) {
            ASSERT_EQ(VA_ID_ADVERSARIO, ele);
            pausa();
            FCaixas->Respostas.push_back(TModalResult::mrYes);
            a.BitBtn1->click();
            ASSERT_EQ(a.SituacaoEscolha(), TSituacaoEscolha::seRegistrada) << ultimo();
            ++lutas;
            a.BitBtn5->click(); // the fight is recorded: leaving is free
        }
        pausa();
        Limpa();
        b.btnLutar->click();
        if (b.ntbPaginas->currentIndex() == 4) {
            pausa();
            FCaixas->Respostas.push_back(TModalResult::mrYes);
            b.BitBtn5->click();
            ASSERT_EQ(b.ntbPaginas->currentIndex(), 3) << ultimo();
            ++fugas;
        }
        pausa();
    }
    TestDb::rootSql("SET GLOBAL event_scheduler = OFF;"
                    "DROP EVENT IF EXISTS halcyra.ev_recarga_energia;");

    // One snapshot: the steps and the final value.
    const auto passos = Linhas("SELECT CONCAT_WS(' ', velho, novo, xp_velho, xp_novo) FROM "
                               "rivalon_test.passos_energia ORDER BY n");
    const int final =
        std::stoi(Valor("SELECT energia_atual FROM halcyra.personagens WHERE id_conta = " + id));
    int energia = 4, subidas = 0, descidas = 0, gastos = 0;
    for (const std::string& passo : passos) {
        SCOPED_TRACE(passo);
        int velho = 0, novo = 0, xpVelho = 0, xpNovo = 0;
        std::istringstream(passo) >> velho >> novo >> xpVelho >> xpNovo;
        EXPECT_EQ(velho, energia) << "a change started from another value than the last one";
        if (xpNovo != xpVelho) {
            // The progression trigger: the experience of a win, the energy untouched.
            EXPECT_EQ(novo, velho);
        } else if (novo > velho) {
            EXPECT_EQ(novo, velho + 1);
            EXPECT_LE(novo, 10);
            ++subidas;
        } else {
            // A window's write: one point less than the server held, or 0 kept.
            EXPECT_EQ(novo, velho > 0 ? velho - 1 : 0) << "a window overwrote the server's value";
            descidas += velho - novo;
            ++gastos;
        }
        energia = novo;
    }
    EXPECT_GE(subidas, 3) << "the event did not run during the fights";
    EXPECT_EQ(final, energia);
    EXPECT_EQ(final, std::min(10, 4 + subidas - descidas));
    EXPECT_EQ(gastos, lutas + fugas);
    EXPECT_GT(lutas, 0);
    EXPECT_GT(fugas, 0);
    EXPECT_EQ(Valor("SELECT COUNT(*) FROM halcyra.luta"), std::to_string(lutas + fugas));
}

// Wins raise the winner's experience by 25 through the database's trigger, and the level once
// the experience reaches the level's goal; page 3 and the ranking show it. The game's account
// cannot write either column itself.
TEST_F(JanelaComBanco, WinsRaiseExperienceAndLevelThroughTheDatabase) {
    const int32_t eu = CriaJogador("sobe", "s", "Sobe", 1, 10, 30, 2, 12, 50);
    const int32_t ele = CriaJogador("degrau", "d", "Degrau", 3, 10, 0, 0, 1, 300);
    TfrmPrincipal& j = Abre();
    Entra(j, u"sobe", u"s");
    ASSERT_EQ(j.ntbPaginas->currentIndex(), 3);
    EXPECT_EQ(j.lblExperiencia->text(), QStringLiteral("Experiência: 50 / 100"));
    const std::string figuras = "SELECT CONCAT(nivel_personagem, ' ', xp) FROM halcyra.personagens "
                                "WHERE id_conta = ";
    const struct {
        const char* Figuras;
        const char* Rotulo;
    } vitorias[] = {{"1 75", "Experiência: 75 / 100"},
                    {"2 100", "Experiência: 100 / 250"},
                    {"2 125", "Experiência: 125 / 250"}};
    for (const auto& v : vitorias) {
        SCOPED_TRACE(v.Figuras);
        j.btnLutar->click();
        ASSERT_EQ(j.ntbPaginas->currentIndex(), 4);
        TDadosRoteiro vitoria{14, 9, 12, 7, 1};
        j.UsarDados(vitoria);
        FCaixas->Respostas.push_back(TModalResult::mrYes);
        j.BitBtn1->click();
        ASSERT_EQ(j.LinhasDoLog().back(), u"Fim do Combate! Sobe venceu!");
        EXPECT_EQ(Valor(figuras + std::to_string(eu)), v.Figuras);
        j.BitBtn5->click();
        EXPECT_EQ(j.lblExperiencia->text(), QString::fromUtf8(v.Rotulo));
    }
    int linha = -1;
    for (int r = 0; r < j.ModeloRanking()->rowCount(); ++r)
        if (Celula(j, r, 0) == QStringLiteral("Sobe")) linha = r;
    ASSERT_GE(linha, 0);
    EXPECT_EQ(Celula(j, linha, 1), QStringLiteral("2"));
    EXPECT_EQ(Celula(j, linha, 2), QStringLiteral("3"));

    // A flight is the opponent's win: its experience rises, up through a goal.
    EXPECT_EQ(Valor(figuras + std::to_string(ele)), "3 300");
    TestDb::rootSql("UPDATE halcyra.personagens SET xp = 440 WHERE id_conta = " +
                    std::to_string(ele));
    j.btnLutar->click();
    FCaixas->Respostas.push_back(TModalResult::mrYes);
    j.BitBtn5->click();
    EXPECT_EQ(Valor(figuras + std::to_string(ele)), "4 465");
    EXPECT_EQ(Valor(figuras + std::to_string(eu)), "2 125");

    // At the table's highest level the experience still grows and the level stays.
    TestDb::rootSql("UPDATE halcyra.personagens SET nivel_personagem = 10, xp = 3990 WHERE "
                    "id_conta = " +
                    std::to_string(eu));
    TestDb::rootSql("INSERT INTO halcyra.luta(id_conta_ganhadora, id_conta_perdedora) VALUES (" +
                    std::to_string(eu) + ", " + std::to_string(ele) + "), (" + std::to_string(eu) +
                    ", " + std::to_string(ele) + ")");
    EXPECT_EQ(Valor(figuras + std::to_string(eu)), "10 4040");

    // The game's own account may not write either figure.
    j.qryAux->Close();
    j.qryAux->SQL().Clear();
    j.qryAux->SQL().Add(
        u"update personagens set xp = 9999, nivel_personagem = 99 where id_conta = " +
        Utf8ToUtf16(std::to_string(eu)));
    try {
        j.qryAux->ExecSQL();
        FAIL() << "the game's account wrote the experience";
    } catch (const Exception& e) {
        EXPECT_NE(U8(e.Message()).find("denied"), std::string::npos) << U8(e.Message());
    }
    EXPECT_EQ(Valor(figuras + std::to_string(eu)), "10 4040");
}

// Enter presses the main button of the login, account and fight pages; a focused button takes it
// itself. The edits that feed a column hold no more than the column.
TEST_F(JanelaComBanco, EnterPressesThePagesMainButtonAndEditsHoldWhatTheirColumnsHold) {
    CriaJogador("par", "p", "Par", 1, 10, 0, 0, 1);
    TfrmPrincipal& j = Abre();
    auto enter = [](QWidget* w, Qt::Key tecla = Qt::Key_Return) {
        QKeyEvent aperta(QEvent::KeyPress, tecla, Qt::NoModifier);
        QApplication::sendEvent(w, &aperta);
        QKeyEvent solta(QEvent::KeyRelease, tecla, Qt::NoModifier);
        QApplication::sendEvent(w, &solta);
    };

    // The account page: Enter in the password edit creates the account.
    j.btnCriarConta->click();
    j.edtLoginCadastro->setText(QStringLiteral("teclado"));
    j.edtSenhaCadastro->setText(QStringLiteral("t"));
    j.edtSenhaCadastro->setFocus();
    enter(j.edtSenhaCadastro);
    EXPECT_EQ(Textos(), std::vector<std::u16string>{u"Seu usuário foi criado com sucesso!\nVocê "
                                                    u"será direcionado para a área de login."});
    EXPECT_EQ(j.ntbPaginas->currentIndex(), 0);

    // The login page: Enter (the keypad's) in the login edit logs in.
    Limpa();
    j.edtLogin->setText(QStringLiteral("teclado"));
    j.edtSenha->setText(QStringLiteral("t"));
    j.edtLogin->setFocus();
    enter(j.edtLogin, Qt::Key_Enter);
    EXPECT_EQ(Textos(), std::vector<std::u16string>{u"Login efetuado com sucesso!"});
    ASSERT_EQ(j.ntbPaginas->currentIndex(), 2);

    // The character page has no main button: Enter in the name does nothing.
    Limpa();
    j.edtNomePersonagem->setText(QStringLiteral("Tecla"));
    j.edtNomePersonagem->setFocus();
    enter(j.edtNomePersonagem);
    EXPECT_TRUE(Textos().empty());
    EXPECT_EQ(Valor("SELECT COUNT(*) FROM halcyra.personagens"), "1");
    j.BitBtn2->click();
    ASSERT_EQ(j.ntbPaginas->currentIndex(), 3);

    // The fight page: Enter in the log starts the fight (after its confirmation); on the focused
    // "Fugir!" it flees.
    j.btnLutar->click();
    ASSERT_EQ(j.ntbPaginas->currentIndex(), 4);
    Limpa();
    j.memLogCombate->setFocus();
    enter(j.memLogCombate);
    EXPECT_EQ(Textos(), std::vector<std::u16string>{u"Confirma iniciar o combate contra Par?"});
    Limpa();
    j.BitBtn5->setFocus();
    enter(j.BitBtn5);
    EXPECT_EQ(Textos(),
              std::vector<std::u16string>{
                  u"Se fugir da luta, você perderá 1 ponto de energia e contará como derrota!\n"
                  u"Confirma fugir da luta?"});

    // Each edit holds what its column holds: 101 characters are cut to 100 as they are typed,
    // and the column's size is the edit's.
    const std::u16string longo(101, u'é');
    const struct {
        QLineEdit* Edit;
        const char* Tabela;
        const char* Coluna;
    } edits[] = {{j.edtLogin, "usuarios", "login"},
                 {j.edtLoginCadastro, "usuarios", "login"},
                 {j.edtSenha, "usuarios", "senha"},
                 {j.edtSenhaCadastro, "usuarios", "senha"},
                 {j.edtNomePersonagem, "personagens", "nome_personagem"}};
    for (const auto& e : edits) {
        SCOPED_TRACE(e.Edit->objectName().toStdString());
        EXPECT_EQ(std::to_string(e.Edit->maxLength()),
                  Valor(std::string("SELECT CHARACTER_MAXIMUM_LENGTH FROM "
                                    "information_schema.COLUMNS WHERE TABLE_SCHEMA = 'halcyra' "
                                    "AND TABLE_NAME = '") +
                        e.Tabela + "' AND COLUMN_NAME = '" + e.Coluna + "'"));
        e.Edit->clear();
        e.Edit->insert(Q(longo));
        EXPECT_EQ(e.Edit->text().size(), 100);
    }
}

} // namespace
} // namespace rivalon
