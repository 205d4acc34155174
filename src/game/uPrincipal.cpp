#include "game/uPrincipal.h"

#include "game/BuildConfig.h"
#include "game/Combat.h"
#include "game/Identity.h"
#include "game/Senha.h"
#include "game/uPrincipalDados.h"
#include "platform/CodePage.h"
#include "platform/qt/Dialogs.h"
#include "platform/qt/Fonts.h"
#include "platform/qt/QtText.h"

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLocale>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <cmath>
#include <limits>

// Resource registration must sit outside any namespace.
static void RegisterGameResources() {
    Q_INIT_RESOURCE(Rivalon);
}

namespace rivalon {

namespace {

int Escalar(int pixels, double fator) {
    return static_cast<int>(std::lround(pixels * fator));
}

bool InLayout(const QWidget* w) {
    const QWidget* parent = w->parentWidget();
    return parent && parent->layout() && parent->layout()->indexOf(w) >= 0;
}

} // namespace

void InitGameResources() {
    static const bool registered = (RegisterGameResources(), true);
    (void)registered;
}

QVariant TIndicadorLinha::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Vertical) {
        if (role == Qt::DisplayRole)
            return section == FLinhaAtual ? QVariant(QStringLiteral("\u25B8"))
                                          : QVariant(QString());
        if (role == Qt::TextAlignmentRole) return QVariant(Qt::AlignCenter);
    }
    return QIdentityProxyModel::headerData(section, orientation, role);
}

void TIndicadorLinha::SetLinhaAtual(int row) {
    const int before = FLinhaAtual;
    FLinhaAtual = row;
    if (before >= 0 && before < rowCount()) emit headerDataChanged(Qt::Vertical, before, before);
    if (row >= 0 && row < rowCount()) emit headerDataChanged(Qt::Vertical, row, row);
}

TfrmPrincipal::TfrmPrincipal(QWidget* parent) : TfrmPrincipal(TAjusteConexao{}, parent) {}

TfrmPrincipal::TfrmPrincipal(const TAjusteConexao& ajuste, QWidget* parent)
    : QWidget(parent), FDados(&DadosDoProcesso()) {
    InitGameResources();
    TfrmPrincipal* const anterior = frmPrincipal;
    frmPrincipal = this;
    try {
        setupUi(this);

        setFont(TahomaFontPx96(11));
        Label2->setFont(TahomaFontPx96(16, true));
        Label3->setFont(TahomaFontPx96(21, true));
        // The face-off mark is the game's, not the theme's: same gold in any look.
        Label3->setStyleSheet(QStringLiteral("color: #f2b83a; background: transparent;"));
        // The mark sizes itself to its text, as the stored label does: a stand-in for Tahoma may
        // run a pixel or two wider than the 27 x 25 it was drawn for.
        Label3->resize(Label3->size().expandedTo(Label3->sizeHint()));
        auto* glow = new QGraphicsDropShadowEffect(Label2);
        glow->setOffset(0, 0);
        glow->setBlurRadius(10);
        glow->setColor(QColor(0x4c, 0xc2, 0xff));
        Label2->setGraphicsEffect(glow);

        FModeloRanking = new TDBGridModel(this);
        std::vector<TDBGridModel::TColumn> colunas;
        for (const TColunaRanking& c : kColunasRanking)
            colunas.push_back({Utf8ToUtf16(c.Campo), c.Titulo});
        FModeloRanking->SetColumns(std::move(colunas));
        FIndicador = new TIndicadorLinha(this);
        FIndicador->setSourceModel(FModeloRanking);
        dbgRanking->setModel(FIndicador);
        connect(dbgRanking->selectionModel(), &QItemSelectionModel::currentRowChanged, FIndicador,
                [this](const QModelIndex& current) { FIndicador->SetLinhaAtual(current.row()); });
        // The indicator follows the data set's current row too.
        connect(FModeloRanking, &TDBGridModel::currentRowChanged, FIndicador,
                [this](int row) { FIndicador->SetLinhaAtual(row); });
        dbgRanking->horizontalHeader()->setSectionsClickable(true);
        dbgRanking->horizontalHeader()->setHighlightSections(true);
        dbgRanking->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
        dbgRanking->verticalHeader()->setSectionResizeMode(QHeaderView::Interactive);
        dbgRanking->verticalHeader()->setFixedWidth(12); // the row indicator column

        memLogCombate->setUndoRedoEnabled(false); // a long log must not grow an undo history

        // Labels show names that players typed: always as text, so that markup in a name is
        // neither drawn nor able to make this client load an image or a file.
        for (QLabel* rotulo : findChildren<QLabel*>())
            rotulo->setTextFormat(Qt::PlainText);
        // An edit that feeds a column holds no more than the column does.
        edtLogin->setMaxLength(kTamanhoLogin);
        edtLoginCadastro->setMaxLength(kTamanhoLogin);
        edtSenha->setMaxLength(kTamanhoSenha);
        edtSenhaCadastro->setMaxLength(kTamanhoSenha);
        edtNomePersonagem->setMaxLength(kTamanhoNomePersonagem);

        const QScreen* screen = QGuiApplication::primaryScreen();
        procEscalaTela(screen ? screen->logicalDotsPerInchX() / 96.0 : 1.0);

        // Placed at the centre of the desktop.
        if (screen) {
            QRect frame(QPoint(0, 0), size());
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft());
        }

        // Loading the stored components opens the database session before FormCreate runs.
        CarregaDescricao(&ajuste);

        FormCreate();
    } catch (...) {
        if (FModeloRanking) FModeloRanking->SetDataSource(nullptr);
        frmPrincipal = anterior;
        throw;
    }
}

TfrmPrincipal::~TfrmPrincipal() {
    // The grid link goes with the widgets, after the data source: it lets go of it first.
    FModeloRanking->SetDataSource(nullptr);
    if (frmPrincipal == this) frmPrincipal = nullptr;
}

// The stored non-visual components: values are applied as stored values (the connection's
// Connected waits until everything is read), then the connection's Loaded opens the session.
void TfrmPrincipal::CarregaDescricao(const TAjusteConexao* ajuste) {
    const TConexaoArmazenada& c = ConexaoArmazenada();
    // Its presence makes the "mySQL" provider available to the connection.
    MySQLUniProvider1 = std::make_unique<TMySQLUniProviderComponent>();
    conexao = std::make_unique<TUniConnection>();
    conexao->BeginLoading();
    conexao->SetName(std::u16string(c.Name));
    conexao->SetProviderName(std::u16string(c.ProviderName));
    conexao->SetPort(ajuste && ajuste->Port ? *ajuste->Port : c.Port);
    conexao->SetDatabase(ajuste && ajuste->Database ? *ajuste->Database
                                                    : std::u16string(c.Database));
    conexao->SetUsername(ajuste && ajuste->Username ? *ajuste->Username
                                                    : std::u16string(c.Username));
    conexao->SetServer(ajuste && ajuste->Server ? *ajuste->Server : std::u16string(c.Server));
    conexao->SetLoginPrompt(c.LoginPrompt);
    // TLS as the build set it: the mode always, the CA file when one is named.
    const std::u16string modo =
        ajuste && ajuste->SSLMode ? *ajuste->SSLMode : std::u16string(c.SSLMode);
    conexao->SpecificOptions().Values(u"MySQL.SSLMode", modo);
    const std::u16string ca =
        ajuste && ajuste->SSLCACert ? *ajuste->SSLCACert : std::u16string(c.SSLCACert);
    if (!ca.empty()) conexao->SpecificOptions().Values(u"MySQL.SSLCACert", ca);
    // The password arrives only in its stored, scrambled form.
    conexao->ReadEncryptedPassword(ajuste && ajuste->Password
                                       ? conexao->EncryptToHex(*ajuste->Password)
                                       : std::u16string(c.EncryptedPassword));
    // Connected after the settings whose change disconnects: such a disconnect while loading would
    // clear the stored flag.
    conexao->SetConnected(ajuste ? ajuste->Connected && c.Connected : c.Connected);

    auto cria = [this](std::unique_ptr<TUniQuery>& q, std::u16string_view nome) {
        q = CriaConsulta(*conexao, ConsultaArmazenada(nome));
    };
    cria(qryAux, u"qryAux");
    cria(qryPersonagem, u"qryPersonagem");
    cria(qryBuscaAdversario, u"qryBuscaAdversario");
    cria(qryRanking, u"qryRanking");
    cria(qryDescontaEnergia, u"qryDescontaEnergia");
    cria(qryLog, u"qryLog");
    cria(qryRegistraLuta, u"qryRegistraLuta");
    cria(qryTravaPersonagens, u"qryTravaPersonagens");

    dtsRanking = std::make_unique<TDataSource>();
    dtsRanking->SetName(std::u16string(kNomeFonteRanking));
    dtsRanking->SetDataSet(qryRanking.get());
    FModeloRanking->SetDataSource(dtsRanking.get());

    FFluxo = std::make_unique<TFluxoJogo>(
        TComponentesJogo{*conexao, *qryAux, *qryPersonagem, *qryBuscaAdversario, *qryRanking,
                         *qryDescontaEnergia, *qryLog, *qryRegistraLuta, *qryTravaPersonagens},
        TOpcoesSenha{build::kSenhaTextoPuro, kIteracoesSenha});

    // Loaded is the description reader's call, public on the base only.
    static_cast<TCustomConnection&>(*conexao).Loaded();
}

QStandardItemModel* TfrmPrincipal::ModeloAmostraRanking() {
    if (!FAmostraRanking) {
        FAmostraRanking =
            new QStandardItemModel(0, static_cast<int>(std::size(kColunasRanking)), this);
        for (int i = 0; i < static_cast<int>(std::size(kColunasRanking)); ++i)
            FAmostraRanking->setHeaderData(i, Qt::Horizontal, ToQString(kColunasRanking[i].Titulo));
        FIndicador->setSourceModel(FAmostraRanking);
    }
    return FAmostraRanking;
}

// The description is in pixels at 96 DPI. Fonts follow the screen by themselves (they are in
// points); positions and sizes of every control not placed by a layout, the fixed heights of the
// aligned panels and the grid's column widths are scaled here.
void TfrmPrincipal::procEscalaTela(double fator) {
    const double f = fator > 0.0 && std::isfinite(fator) ? fator : 1.0;
    FEscala *= f;
    if (f != 1.0) {
        for (QWidget* w : findChildren<QWidget*>()) {
            // Only the description's own controls: the inner parts of grids, text boxes and
            // scroll bars are laid out by their owners.
            if (w->objectName().isEmpty() || w->objectName().startsWith(QLatin1String("qt_")))
                continue;
            if (w->minimumHeight() > 0 && w->minimumHeight() == w->maximumHeight())
                w->setFixedHeight(Escalar(w->minimumHeight(), f));
            if (!InLayout(w) && w->parentWidget() != nullptr && !w->isWindow()) {
                const QRect g = w->geometry();
                w->setGeometry(Escalar(g.x(), f), Escalar(g.y(), f), Escalar(g.width(), f),
                               Escalar(g.height(), f));
            }
        }
        dbgRanking->verticalHeader()->setFixedWidth(Escalar(12, FEscala));
    }
    for (int i = 0; i < static_cast<int>(std::size(kColunasRanking)); ++i) {
        if (kColunasRanking[i].Largura > 0)
            dbgRanking->setColumnWidth(i, Escalar(kColunasRanking[i].Largura, FEscala));
    }
    resize(Escalar(width(), f), Escalar(height(), f));
}

void TfrmPrincipal::FormCreate() {
    ntbPaginas->setCurrentIndex(0);
    VA_MAC = FuncMacAddress();
    VA_IP_LOCAL = FuncIPLocal();
    VA_VERSAO_SISTEMA = FuncVersaoExe();
    VA_NOME_COMPUTADOR = FuncNomedoComputador();
    VA_USUARIO_OS = FuncNomedoUsuario();
    VA_IP_INTERNET = GetIPReal();
    VA_ID_CONTA = -1;
    frmPrincipal->setWindowTitle(ToQString(u"RIVALON: versão atual: " + VA_VERSAO_SISTEMA));
}

// Management is closed to a session without an account. Switching to page 0 here emits the
// page change again, which then finds nothing to do.
void TfrmPrincipal::ntbPaginasPageChanged() {
    if (ntbPaginas->currentIndex() == 3 && VA_ID_CONTA <= 0) ntbPaginas->setCurrentIndex(0);
}

void TfrmPrincipal::btnCriarContaClick() {
    RunGuarded([this] { ntbPaginas->setCurrentIndex(1); });
}

void TfrmPrincipal::TesteClick() {
    RunGuarded([this] {
        const int32_t n = FDados->Rolar(2);
        ShowMessage(Utf8ToUtf16(std::to_string(n)));
    });
}

void TfrmPrincipal::BitBtn1Click() {
    RunGuarded([this] {
        if (!Confirm(u"Confirma iniciar o combate contra " + VA_NOME_ADVERSARIO + u"?")) return;
        // The lines are gathered and put into the log in one edit: a fight of a thousand rounds
        // would otherwise re-lay the text box thirteen thousand times. Whatever was told before
        // an error still reaches the log.
        std::u16string novas;
        struct TFlush {
            TfrmPrincipal* Form;
            std::u16string& Linhas;
            ~TFlush() {
                if (!Linhas.empty()) Form->procAcrescentaLog(Linhas);
            }
        };
        TResultadoCombate resultado;
        {
            TFlush flush{this, novas};
            resultado = ResolverCombate(*FDados, [&novas](const std::u16string& linha) {
                novas += u'\n';
                novas += linha;
            });
        }
        const std::u16string_view naoConta = procRegistraLuta(resultado);
        if (!naoConta.empty()) procAcrescentaLog(u"\n" + std::u16string(naoConta));
    });
}

// Appends text that starts with a line feed before each line, below whatever the log holds.
void TfrmPrincipal::procAcrescentaLog(const std::u16string& linhas) {
    QTextCursor cursor(memLogCombate->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(ToQString(linhas));
    memLogCombate->verticalScrollBar()->setValue(memLogCombate->verticalScrollBar()->maximum());
}

std::vector<std::u16string> TfrmPrincipal::LinhasDoLog() const {
    std::vector<std::u16string> linhas;
    for (QTextBlock b = memLogCombate->document()->begin(); b.isValid(); b = b.next())
        linhas.push_back(ToU16String(b.text()));
    return linhas;
}

namespace {

std::u16string Num(int64_t n) {
    return Utf8ToUtf16(std::to_string(n));
}

// The number pattern "#,###,##0": decimal digits grouped by threes with the given thousands
// separator, "0" for zero. Grouped here rather than by the locale's own rules, which leave
// "1500" whole in some locales (and then group "1234.567") and group Indian style in others.
QString AgrupadoPorMilhar(int32_t valor, const QString& separador) {
    const int64_t v = valor;
    const std::string digitos = std::to_string(v < 0 ? -v : v);
    QString r = v < 0 ? QStringLiteral("-") : QString();
    for (size_t i = 0; i < digitos.size(); ++i) {
        if (i > 0 && (digitos.size() - i) % 3 == 0) r += separador;
        r += QLatin1Char(digitos[i]);
    }
    return r;
}

// The platform's text-to-integer conversion: optional leading blanks, an optional sign and
// decimal digits that fit 32 bits; anything else is a conversion error.
int32_t StrToInt(const std::u16string& texto) {
    size_t i = 0;
    while (i < texto.size() && texto[i] == u' ')
        ++i;
    bool negativo = false;
    if (i < texto.size() && (texto[i] == u'+' || texto[i] == u'-')) negativo = texto[i++] == u'-';
    int64_t valor = 0;
    const size_t inicio = i;
    for (; i < texto.size() && texto[i] >= u'0' && texto[i] <= u'9'; ++i) {
        valor = valor * 10 + (texto[i] - u'0');
        if (valor > int64_t{std::numeric_limits<int32_t>::max()} + 1) break;
    }
    if (negativo) valor = -valor;
    if (i == inicio || i != texto.size() || valor < std::numeric_limits<int32_t>::min() ||
        valor > std::numeric_limits<int32_t>::max())
        throw Exception(u"'" + texto + u"' is not a valid integer value");
    return static_cast<int32_t>(valor);
}

int32_t StrToInt(const QLineEdit* edit) {
    return StrToInt(ToU16String(edit->text()));
}

std::u16string MensagemDe(std::exception_ptr erro) {
    try {
        std::rethrow_exception(erro);
    } catch (const Exception& e) {
        return e.Message();
    } catch (const std::exception& e) {
        return Utf8ToUtf16(e.what());
    } catch (...) {
        return u"Ocorreu um erro desconhecido.";
    }
}

// The hourglass while the audit entry is written; the default cursor again however it ends.
class TCursorEspera {
public:
    TCursorEspera() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TCursorEspera() { QApplication::restoreOverrideCursor(); }
    TCursorEspera(const TCursorEspera&) = delete;
    TCursorEspera& operator=(const TCursorEspera&) = delete;
};

} // namespace

// A write that failed (the flow rolled back what it started): the handler's message with the
// error's own, so that the player sees why the write failed.
void TfrmPrincipal::procFalhaEscrita(const std::u16string& prefixo, std::exception_ptr erro) {
    ShowError(prefixo + MensagemDe(erro));
}

void TfrmPrincipal::btnCriaContaClick() {
    RunGuarded([this] {
        if (edtLoginCadastro->text().isEmpty()) {
            ShowError(u"Preencha o campo de Login!");
            edtLoginCadastro->setFocus();
            return;
        }
        if (edtSenhaCadastro->text().isEmpty()) {
            ShowError(u"Preencha o campo de Senha!");
            edtSenhaCadastro->setFocus();
            return;
        }
        if (!FFluxo->LoginDisponivel(ToU16String(edtLoginCadastro->text()))) {
            ShowError(u"Nome de usuário indisponível");
            return;
        }
        try {
            FFluxo->CriaConta(ToU16String(edtLoginCadastro->text()),
                              ToU16String(edtSenhaCadastro->text()));
            edtLoginCadastro->clear();
            edtSenhaCadastro->clear();
            ShowInformation(u"Seu usuário foi criado com sucesso!\nVocê será direcionado para a "
                            u"área de login.");
            ntbPaginas->setCurrentIndex(0);
        } catch (...) {
            procFalhaEscrita(u"Ocorreu o seguinte erro: ", std::current_exception());
        }
    });
}

void TfrmPrincipal::btnLoginClick() {
    RunGuarded([this] {
        if (edtLogin->text().isEmpty()) {
            ShowError(u"Preencha o campo de Login!");
            edtLogin->setFocus();
            return;
        }
        if (edtSenha->text().isEmpty()) {
            ShowError(u"Preencha o campo de Senha!");
            edtSenha->setFocus();
            return;
        }
        const std::optional<int32_t> conta =
            FFluxo->Entra(ToU16String(edtLogin->text()), ToU16String(edtSenha->text()));
        if (!conta) {
            // No account matches (or several do): nothing changes.
            ShowError(u"Login ou senha inválidos!");
            return;
        }
        VA_ID_CONTA = *conta;
        VA_LOGIN_CONTA = ToU16String(edtLogin->text());
        ShowInformation(u"Login efetuado com sucesso!");

        if (!FFluxo->TemPersonagem(VA_ID_CONTA)) {
            ntbPaginas->setCurrentIndex(2);
            return;
        }
        procLog(u"Login no Sistema", u"Login");
        procAtualizaGerenciamento();
        ntbPaginas->setCurrentIndex(3);
    });
}

void TfrmPrincipal::procCarregaPersonagem(int32_t VA_ID_CONTA_P) {
    const TPersonagem p = FFluxo->CarregaPersonagem(VA_ID_CONTA_P);
    VA_NOME_PERSONAGEM = p.Nome;
    VA_NIVEL_ATUAL = p.Nivel;
    VA_ATAQUE_ATUAL = p.Ataque;
    VA_DEFESA_ATUAL = p.Defesa;
    VA_HP_ATUAL = p.Hp;
    VA_XP_ATUAL = p.Xp;
    VA_ENE_MAX_ATUAL = p.EnergiaMaxima;
    VA_ENE_ATUAL_ATUAL = p.Energia;
    VA_PONTOS_DIST_ATUAL = p.PontosDistribuir;
    VA_XP_PROX_LVL = p.XpProximoNivel;
}

void TfrmPrincipal::procMostraPersonagem() {
    lblPersonagem->setText(ToQString(VA_NOME_PERSONAGEM));
    lblEnergia->setText(
        ToQString(u"Energia: " + Num(VA_ENE_ATUAL_ATUAL) + u" / " + Num(VA_ENE_MAX_ATUAL)));
    lblExperiencia->setText(ToQString(u"Experiência: " + Num(VA_XP_ATUAL) + u" / ") +
                            AgrupadoPorMilhar(VA_XP_PROX_LVL, QLocale().groupSeparator()));
}

void TfrmPrincipal::procAtualizaGerenciamento() {
    procCarregaPersonagem(VA_ID_CONTA);
    procMostraPersonagem();
    FFluxo->AtualizaRanking();
}

void TfrmPrincipal::procLog(const std::u16string& VA_DESCRICAO_LOG,
                            const std::u16string& VA_TIPO_LOG) {
    TCursorEspera espera;
    try {
        FFluxo->RegistraLog(VA_ID_CONTA,
                            {VA_DESCRICAO_LOG, VA_TIPO_LOG, VA_IP_LOCAL, VA_USUARIO_OS,
                             VA_NOME_COMPUTADOR, VA_MAC, VA_VERSAO_SISTEMA, VA_IP_INTERNET});
    } catch (...) {
        procFalhaEscrita(u"[Erro Log] - Ocorreu o seguinte erro ao gerar o log: ",
                         std::current_exception());
    }
}

namespace {

void GastaPonto(QLineEdit* atributo, QLineEdit* pontos) {
    if (StrToInt(pontos) <= 0) return;
    atributo->setText(ToQString(Num(int64_t{StrToInt(atributo)} + 1)));
    pontos->setText(ToQString(Num(int64_t{StrToInt(pontos)} - 1)));
}

} // namespace

void TfrmPrincipal::btnAddAtaqueClick() {
    RunGuarded([this] { GastaPonto(edtAtaque, edtPontosDisponiveis); });
}

void TfrmPrincipal::btnAddDefesaClick() {
    RunGuarded([this] { GastaPonto(edtDefesa, edtPontosDisponiveis); });
}

void TfrmPrincipal::btnAddHpClick() {
    RunGuarded([this] { GastaPonto(edtHP, edtPontosDisponiveis); });
}

void TfrmPrincipal::BitBtn3Click() {
    RunGuarded([this] {
        if (!Confirm(u"Deseja redistribuir os pontos? As alterações serão perdidas!")) return;
        edtPontosDisponiveis->setText(QStringLiteral("10"));
        edtAtaque->setText(QStringLiteral("1"));
        edtDefesa->setText(QStringLiteral("1"));
        edtHP->setText(QStringLiteral("10"));
    });
}

void TfrmPrincipal::BitBtn2Click() {
    RunGuarded([this] {
        try {
            FFluxo->CriaPersonagem(VA_ID_CONTA, [this] {
                return TNovoPersonagem{ToU16String(edtNomePersonagem->text()), StrToInt(edtAtaque),
                                       StrToInt(edtDefesa), StrToInt(edtHP),
                                       StrToInt(edtPontosDisponiveis)};
            });
            ShowInformation(u"Seu personagem foi criado com sucesso!\nVocê será direcionado para o "
                            u"início do jogo.");
            procAtualizaGerenciamento();
            ntbPaginas->setCurrentIndex(3);
        } catch (...) {
            procFalhaEscrita(u"Ocorreu o seguinte erro: ", std::current_exception());
        }
    });
}

void TfrmPrincipal::btnLutarClick() {
    RunGuarded([this] {
        // The server's figures, not the copy of the last refresh: a recharge that came in since
        // then lets the player fight, and page 3 shows what was read.
        procCarregaPersonagem(VA_ID_CONTA);
        procMostraPersonagem();
        if (VA_ENE_ATUAL_ATUAL == 0) {
            ShowError(u"Você não possui energia suficiente, aguarde a recarga!");
            return;
        }
        const TAdversario a = FFluxo->BuscaAdversario(VA_ID_CONTA);
        VA_ID_ADVERSARIO = a.IdConta;
        VA_NOME_ADVERSARIO = a.Nome;
        VA_ATAQUE_ADVERSARIO = a.Ataque;
        VA_DEFESA_ADVERSARIO = a.Defesa;
        VA_NVL_ADVERSARIO = a.Nivel;
        VA_HP_ADVERSARIO = a.Hp;
        // A new pick: its first finished fight (or a flight) will be recorded.
        FSituacaoEscolha = TSituacaoEscolha::sePendente;

        lblPvpNome->setText(ToQString(u"Lv. " + Num(VA_NIVEL_ATUAL) + u" " + VA_NOME_PERSONAGEM));
        lblPvpNomeAdv->setText(
            ToQString(u"Lv. " + Num(VA_NVL_ADVERSARIO) + u" " + VA_NOME_ADVERSARIO));
        lblPvpAtaque->setText(ToQString(u"Ataque: " + Num(VA_ATAQUE_ATUAL)));
        lblPvpAtaqueAdv->setText(ToQString(u"Ataque: " + Num(VA_ATAQUE_ADVERSARIO)));
        lblPvpDefesa->setText(ToQString(u"Defesa: " + Num(VA_DEFESA_ATUAL)));
        lblPvpDefesaAdv->setText(ToQString(u"Defesa: " + Num(VA_DEFESA_ADVERSARIO)));
        lblPvpHP->setText(ToQString(u"HP: " + Num(VA_HP_ATUAL)));
        lblPvpHPAdv->setText(ToQString(u"HP: " + Num(VA_HP_ADVERSARIO)));
        ntbPaginas->setCurrentIndex(4);
    });
}

// The first finished fight of a pick is recorded by the flow (see TFluxoJogo::RegistraLuta); a
// failed recording is shown and closes the pick.
std::u16string_view TfrmPrincipal::procRegistraLuta(TResultadoCombate resultado) {
    try {
        const TSituacaoEscolha antes = FSituacaoEscolha;
        const std::u16string_view linha =
            FFluxo->RegistraLuta(FSituacaoEscolha, VA_ID_CONTA, VA_ID_ADVERSARIO, resultado);
        // Recorded now: the session holds the energy written.
        if (FSituacaoEscolha != antes) VA_ENE_ATUAL_ATUAL = *FFluxo->EnergiaGravada();
        return linha;
    } catch (...) {
        procFalhaEscrita(u"Ocorreu o seguinte erro: ", std::current_exception());
        return kLogNaoRegistrada;
    }
}

void TfrmPrincipal::BitBtn5Click() {
    RunGuarded([this] {
        if (FSituacaoEscolha == TSituacaoEscolha::seRegistrada ||
            FSituacaoEscolha == TSituacaoEscolha::seSemRegistro) {
            // The pick is over (its result recorded, or its recording failed and nothing was
            // stored): leaving costs nothing more and records nothing.
            procAtualizaGerenciamento();
            ntbPaginas->setCurrentIndex(3);
            return;
        }
        if (!Confirm(u"Se fugir da luta, você perderá 1 ponto de energia e contará como derrota!\n"
                     u"Confirma fugir da luta?"))
            return;
        try {
            FFluxo->RegistraFuga(FSituacaoEscolha, VA_ID_CONTA, VA_ID_ADVERSARIO);
            ShowInformation(u"Você fugiu da luta!\nClique em Ok para sair da luta.");
            procAtualizaGerenciamento();
            ntbPaginas->setCurrentIndex(3);
        } catch (...) {
            procFalhaEscrita(u"Ocorreu o seguinte erro: ", std::current_exception());
        }
    });
}

// Enter (either key): a focused button is pressed, as the key does in a dialog; otherwise the
// main button of the login, account and fight pages. The key reaches the window when the focused
// control has no use for it (an edit, a button, the read-only log).
void TfrmPrincipal::keyPressEvent(QKeyEvent* evento) {
    if (evento->key() == Qt::Key_Return || evento->key() == Qt::Key_Enter) {
        QPushButton* botao = qobject_cast<QPushButton*>(focusWidget());
        if (!botao || !botao->isVisible()) {
            switch (ntbPaginas->currentIndex()) {
            case 0:
                botao = btnLogin;
                break;
            case 1:
                botao = btnCriaConta;
                break;
            case 4:
                botao = BitBtn1;
                break;
            default:
                botao = nullptr;
                break;
            }
        }
        if (botao && botao->isEnabled()) {
            evento->accept();
            botao->click();
            return;
        }
    }
    QWidget::keyPressEvent(evento);
}

} // namespace rivalon
