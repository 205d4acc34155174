// Plays the game through the real window, offscreen, against a given server: register (when the
// login is new), log in, spend the ten points, create the character, "Lutar!", "Iniciar a Luta!"
// and "Fugir!", answering every confirmation with Yes. Prints each dialog's text and the combat
// log, writes a picture of every page it passed with --shots, and exits 0 only when every step
// did what the game says.
//
//   rivalon_demo [-h HOST] [-P PORT] [-u USER] [-p PASSWORD] [-D DB] --login L --senha S
//                --personagem NAME [--shots DIR]
#include "game/Session.h"
#include "game/uPrincipal.h"
#include "platform/CodePage.h"
#include "platform/Exception.h"
#include "platform/IntegerText.h"
#include "platform/qt/Dialogs.h"
#include "platform/qt/Fonts.h"
#include "platform/qt/QtText.h"
#include "platform/qt/StyleManager.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace rivalon;

namespace {

// Both overloads turn text into UTF-8 for printf.
std::string U8(const QString& s) {
    return s.toUtf8().toStdString();
}
std::string U8(const std::u16string& s) {
    return Utf16ToUtf8(s);
}

// Every box printed as it opens; every confirmation answered with Yes.
class TCaixasDaDemo final : public TDialogs {
public:
    // Each box's text is printed and recorded. A confirmation gets mrYes and any other box gets
    // mrOk, so nothing ever waits for a person.
    TModalResult MessageDlg(TMsgDlgType kind, const std::u16string& text) override {
        static const char* const tipos[] = {"erro", "informação", "confirmação", "mensagem"};
        std::string linhas = U8(text);
        // After each newline two spaces are inserted, so later lines are indented: "a\nb" prints
        // as "a\n  b". Adding 2 to p moves past the inserted newline, so the next search never
        // finds it again.
        for (size_t p = 0; (p = linhas.find('\n', p)) != std::string::npos; p += 2)
            linhas.replace(p, 1, "\n  ");
        std::printf("[%s] %s%s\n", tipos[static_cast<int>(kind)], linhas.c_str(),
                    kind == TMsgDlgType::mtConfirmation ? "  -> Sim" : "");
        std::fflush(stdout);
        // The raw UTF-16 text is kept so that TDemo can compare it with the game's exact messages.
        Textos.push_back(text);
        return kind == TMsgDlgType::mtConfirmation ? TModalResult::mrYes : TModalResult::mrOk;
    }
    // This is empty before any box opens, so every comparison against it fails.
    std::u16string Ultimo() const { return Textos.empty() ? std::u16string() : Textos.back(); }
    std::vector<std::u16string> Textos;
};

struct TOpcoes {
    TAjusteConexao Ajuste;
    std::u16string Login, Senha, Personagem;
    QString Fotos;
};

[[noreturn]] void Uso(const char* motivo) {
    std::fprintf(
        stderr,
        "rivalon_demo: %s\nusage: rivalon_demo [-h HOST] [-P PORT] [-u USER] [-p PASSWORD] [-D DB] "
        "--login L --senha S --personagem NAME [--shots DIR]\n",
        motivo);
    std::exit(2);
}

// A problem in the arguments ends the process through Uso with code 2, before any Qt object
// exists.
TOpcoes LeOpcoes(int argc, char** argv) {
    TOpcoes o;
    bool temLogin = false, temSenha = false, temPersonagem = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // This takes the next argument and moves i past it. A flag given as the last argument
        // stops the program.
        auto valor = [&]() -> std::u16string {
            if (i + 1 >= argc) Uso(("missing value after " + a).c_str());
            return Utf8ToUtf16(argv[++i]);
        };
        if (a == "-h")
            o.Ajuste.Server = valor();
        else if (a == "-P") {
            // White space before the number is allowed, as it always was.
            const std::string p = U8(valor());
            // Only leading white space is removed; ParseInt64 judges the rest. " 3306" gives 3306,
            // while "0" and "70000" are rejected.
            std::string_view digits = p;
            while (!digits.empty() && std::isspace(static_cast<unsigned char>(digits.front())))
                digits.remove_prefix(1);
            const std::optional<int64_t> n = ParseInt64(digits);
            if (!n || *n <= 0 || *n > 65535) Uso("the port is not a number from 1 to 65535");
            o.Ajuste.Port = static_cast<int32_t>(*n);
        } else if (a == "-u")
            o.Ajuste.Username = valor();
        else if (a == "-p")
            o.Ajuste.Password = valor();
        else if (a == "-D")
            o.Ajuste.Database = valor();
        else if (a == "--login") {
            o.Login = valor();
            temLogin = true;
        } else if (a == "--senha") {
            o.Senha = valor();
            temSenha = true;
        } else if (a == "--personagem") {
            o.Personagem = valor();
            temPersonagem = true;
        } else if (a == "--shots")
            o.Fotos = ToQString(valor());
        else
            Uso(("unknown argument " + a).c_str());
    }
    // Each flag must be present. --personagem may be empty, but --login and --senha may not.
    if (!temLogin || !temSenha || !temPersonagem)
        Uso("--login, --senha and --personagem are required");
    if (o.Login.empty() || o.Senha.empty()) Uso("--login and --senha must not be empty");
    return o;
}

// A step that did not do what the game says.
struct TFalha {
    // This points to a string literal, so it stays valid after the throw.
    const char* Motivo;
};

// The demo drives the window the way a player would: it clicks its buttons, then checks the page
// index and the text of the last box. The referenced objects must outlive it.
class TDemo {
public:
    TDemo(TfrmPrincipal& j, TCaixasDaDemo& c, const TOpcoes& o) : J(j), C(c), O(o) {}

    int Joga() {
        Foto(u"login");
        Passo("Entrar no Rivalon!");
        Entra();
        // This exact failure message on the first try is read as "the login does not exist yet",
        // so the demo registers it and logs in again.
        if (C.Ultimo() == u"Login ou senha inválidos!") {
            std::printf("(conta nova: criando)\n");
            Passo("Criar Conta");
            J.btnCriarConta->click();
            Espera(J.ntbPaginas->currentIndex() == 1, "the account page did not open");
            J.edtLoginCadastro->setText(ToQString(O.Login));
            J.edtSenhaCadastro->setText(ToQString(O.Senha));
            Foto(u"conta");
            Passo("Crie minha conta!");
            J.btnCriaConta->click();
            // The failure reason depends on which box appeared: "Nome de usuário indisponível"
            // means the login is taken and the password did not match it.
            Espera(C.Ultimo() == u"Seu usuário foi criado com sucesso!\nVocê será direcionado para "
                                 u"a área de login.",
                   C.Ultimo() == u"Nome de usuário indisponível"
                       ? "the login exists with another password"
                       : "the account was not created");
            Espera(J.ntbPaginas->currentIndex() == 0, "the login page did not return");
            Passo("Entrar no Rivalon!");
            Entra();
        }
        // Either the success box or a direct jump to page 3 counts as logged in.
        Espera(C.Ultimo() == u"Login efetuado com sucesso!" || J.ntbPaginas->currentIndex() == 3,
               "the login failed");
        // Page 2 opens when the account has no character yet.
        if (J.ntbPaginas->currentIndex() == 2) CriaPersonagem();
        Espera(J.ntbPaginas->currentIndex() == 3, "the management page did not open");
        Gerenciamento();
        // The energy is read after the management page has been printed. The later checks expect
        // exactly one point less than this.
        const int32_t energiaAntes = VA_ENE_ATUAL_ATUAL;

        Passo("Lutar!");
        J.btnLutar->click();
        // With no energy the game must refuse the fight. The demo counts the refusal as a success
        // and stops there.
        if (energiaAntes == 0) {
            Espera(C.Ultimo() == u"Você não possui energia suficiente, aguarde a recarga!",
                   "a character without energy was let through");
            std::printf("(sem energia: o servidor devolve um ponto a cada 10 minutos; fim da "
                        "demonstração)\n");
            return 0;
        }
        Espera(J.ntbPaginas->currentIndex() == 4, "the fight page did not open");
        std::printf("  %s  x  %s\n  %s | %s | %s   x   %s | %s | %s\n",
                    U8(J.lblPvpNome->text()).c_str(), U8(J.lblPvpNomeAdv->text()).c_str(),
                    U8(J.lblPvpAtaque->text()).c_str(), U8(J.lblPvpDefesa->text()).c_str(),
                    U8(J.lblPvpHP->text()).c_str(), U8(J.lblPvpAtaqueAdv->text()).c_str(),
                    U8(J.lblPvpDefesaAdv->text()).c_str(), U8(J.lblPvpHPAdv->text()).c_str());
        Foto(u"luta");
        // This is taken before the fight, because only a fight against an opponent is expected to
        // cost energy at this point.
        const bool haAdversario = VA_ID_ADVERSARIO > 0;

        Passo("Iniciar a Luta!");
        // The line count before the fight means only the lines this fight adds are printed.
        const size_t antes = J.LinhasDoLog().size();
        J.BitBtn1->click();
        const std::vector<std::u16string> log = J.LinhasDoLog();
        std::printf("--- registro do combate ---\n");
        for (size_t i = antes; i < log.size(); ++i)
            std::printf("%s\n", U8(log[i]).c_str());
        std::printf("---\n");
        // rfind with position 0 tests whether the last line starts with "Fim do Combate!".
        Espera(log.size() > antes && log.back().rfind(u"Fim do Combate!", 0) == 0,
               "the fight did not end");
        Foto(u"luta_terminada");
        Espera(!haAdversario || VA_ENE_ATUAL_ATUAL == static_cast<int64_t>(energiaAntes) - 1,
               "the finished fight did not cost its point of energy");

        Passo("Fugir!");
        J.BitBtn5->click();
        Espera(J.ntbPaginas->currentIndex() == 3,
               "the flight did not return to the management page");
        Gerenciamento();
        Espera(VA_ENE_ATUAL_ATUAL == static_cast<int64_t>(energiaAntes) - 1,
               "the energy shown is not one point less than before the fight");
        std::printf("ok: every step did what the game says\n");
        return 0;
    }

private:
    // The flush keeps each step's line ahead of any error written later to stderr.
    void Passo(const char* botao) {
        std::printf("> %s\n", botao);
        std::fflush(stdout);
    }

    // A TFalha travels up to Demo, which prints its reason and returns 1.
    void Espera(bool ok, const char* falha) {
        if (!ok) throw TFalha{falha};
    }

    void Entra() {
        J.edtLogin->setText(ToQString(O.Login));
        J.edtSenha->setText(ToQString(O.Senha));
        J.btnLogin->click();
    }

    // Eleven clicks are made for ten points. The check expects 5, 4, 13 and 0, so the fourth HP
    // click must change nothing once the points are used up.
    void CriaPersonagem() {
        Foto(u"personagem");
        J.edtNomePersonagem->setText(ToQString(O.Personagem));
        // Four points on attack, three on defence, three on hit points, and one click too many.
        for (int i = 0; i < 4; ++i)
            J.btnAddAtaque->click();
        for (int i = 0; i < 3; ++i)
            J.btnAddDefesa->click();
        for (int i = 0; i < 4; ++i)
            J.btnAddHp->click();
        std::printf("  pontos: ataque %s, defesa %s, hp %s, restantes %s\n",
                    U8(J.edtAtaque->text()).c_str(), U8(J.edtDefesa->text()).c_str(),
                    U8(J.edtHP->text()).c_str(), U8(J.edtPontosDisponiveis->text()).c_str());
        Espera(J.edtAtaque->text() == QStringLiteral("5") &&
                   J.edtDefesa->text() == QStringLiteral("4") &&
                   J.edtHP->text() == QStringLiteral("13") &&
                   J.edtPontosDisponiveis->text() == QStringLiteral("0"),
               "the ten points were not spent as clicked");
        Foto(u"personagem_pontos");
        Passo("Criar Personagem");
        J.BitBtn2->click();
        Espera(C.Ultimo() == u"Seu personagem foi criado com sucesso!\nVocê será direcionado para "
                             u"o início do jogo.",
               "the character was not created");
    }

    void Gerenciamento() {
        std::printf("  %s | %s | %s\n  ranking:\n", U8(J.lblPersonagem->text()).c_str(),
                    U8(J.lblEnergia->text()).c_str(), U8(J.lblExperiencia->text()).c_str());
        const QAbstractItemModel* m = J.ModeloRanking();
        // Each cell is read through the model's display data as a string.
        auto celula = [m](int r, int c) { return m->index(r, c).data().toString(); };
        // Padded in characters, not bytes, so accented names line up.
        for (int r = 0; r < m->rowCount(); ++r)
            std::printf("    %s nível %-3s vitórias %s\n",
                        U8(celula(r, 0).leftJustified(30)).c_str(), U8(celula(r, 1)).c_str(),
                        U8(celula(r, 2)).c_str());
        // The label must match the name held in VA_NOME_PERSONAGEM, whether the character was
        // created now or loaded at login.
        Espera(J.lblPersonagem->text() == ToQString(VA_NOME_PERSONAGEM),
               "the management page does not show the character");
        Foto(u"gerenciamento");
    }

    // This does nothing without --shots. Pending events are processed first, so the grab shows the
    // latest state. File names get a two-digit sequence number, as in 01_login.png and
    // 02_conta.png, so they sort in the order of the steps.
    void Foto(const std::u16string& nome) {
        if (O.Fotos.isEmpty()) return;
        QApplication::processEvents();
        const QString arquivo = QDir(O.Fotos).filePath(QStringLiteral("%1_%2.png")
                                                           .arg(++FNumero, 2, 10, QLatin1Char('0'))
                                                           .arg(ToQString(nome)));
        if (!J.grab().save(arquivo))
            std::fprintf(stderr, "rivalon_demo: warning: cannot write %s\n", U8(arquivo).c_str());
    }

    TfrmPrincipal& J;
    TCaixasDaDemo& C;
    const TOpcoes& O;
    int FNumero = 0;
};

} // namespace

// The demo; `etapa` names what it is doing, for the message of a failure nobody expected.
int Demo(int argc, char** argv, const char*& etapa) {
    const TOpcoes opcoes = LeOpcoes(argc, argv);
    // Offscreen is used only when no platform was chosen, so a visible window can still be asked
    // for through the environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
    int qtArgc = 1;
    // Only the program name reaches Qt, so arguments such as -h and -P are never read as Qt
    // options.
    char* qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);
    QApplication::setApplicationName(QStringLiteral("Rivalon"));
    QApplication::setFont(TahomaFontPx96(11));
    InitGameResources();
    TStyleManager::LoadAndApply(QStringLiteral("WINDOWSDARK"), QStringLiteral("Windows10 Dark"));
    if (!opcoes.Fotos.isEmpty() && !QDir().mkpath(opcoes.Fotos)) {
        std::fprintf(stderr, "rivalon_demo: cannot create %s\n", U8(opcoes.Fotos).c_str());
        return 1;
    }

    // A reference is kept before ownership passes to SetDialogs, so TDemo can read the recorded
    // texts.
    auto caixas = std::make_unique<TCaixasDaDemo>();
    TCaixasDaDemo& c = *caixas;
    SetDialogs(std::move(caixas));

    // etapa is updated at each stage, so main can say where an unexpected exception came from.
    etapa = "opening the window";
    std::unique_ptr<TfrmPrincipal> janela;
    // Building the window opens its database session. The library's own exception and standard
    // exceptions both end with code 1 and a message.
    try {
        janela = std::make_unique<TfrmPrincipal>(opcoes.Ajuste);
    } catch (const Exception& e) {
        std::fprintf(stderr, "rivalon_demo: the window could not open its database session: %s\n",
                     U8(e.Message()).c_str());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "rivalon_demo: the window could not open its database session: %s\n",
                     e.what());
        return 1;
    }
    janela->show();
    QApplication::processEvents();
    std::printf("%s — conectado a %s:%d\n", U8(janela->windowTitle()).c_str(),
                U8(janela->conexao->Server()).c_str(), janela->conexao->Port());
    etapa = "playing (the step printed last)";
    // Only failed checks are caught here. Any other exception goes up to main, which reports it
    // together with etapa.
    try {
        return TDemo(*janela, c, opcoes).Joga();
    } catch (const TFalha& f) {
        std::fprintf(stderr, "rivalon_demo: FAILED: %s\n", f.Motivo);
        return 1;
    }
}

int main(int argc, char** argv) {
    // --version is honoured only as the sole argument; in any other position it is an unknown
    // argument.
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        std::printf("rivalon_demo %s\n", RIVALON_VERSION);
        return 0;
    }
    const char* etapa = "starting";
    std::string erro;
    try {
        return Demo(argc, argv, etapa);
    } catch (const Exception& e) {
        erro = U8(e.Message());
    } catch (const std::exception& e) {
        erro = e.what();
    } catch (...) {
        erro = "unknown exception";
    }
    // stdout is flushed first, so everything already printed appears before the error message.
    std::fflush(stdout);
    std::fprintf(stderr, "rivalon_demo: %s failed: %s\n", etapa, erro.c_str());
    return 1;
}
