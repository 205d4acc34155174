#pragma once
// The game's one window: five notebook pages (login, account, character, management, fight), its
// creation handler, the page guard and the event handlers. The layout, captions, tab order and
// event bindings are the compiled-in window description uPrincipal.ui.
#include "components/MySQLUniProvider.h"
#include "components/Uni.h"
#include "game/Combat.h"
#include "game/DBGridModel.h"
#include "game/FluxoJogo.h"
#include "game/Session.h"
#include "ui_uPrincipal.h"

#include <QIdentityProxyModel>
#include <QStandardItemModel>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rivalon {

// Where a test, a tool or the demo points the stored connection instead of the build's settings.
// A setting left empty keeps the stored value; the password, when given, is stored scrambled as
// the window stores its own. With Connected false the window loads without opening the session
// (a look at the layout; the first database action then connects).
struct TAjusteConexao {
    std::optional<std::u16string> Server;
    std::optional<int32_t> Port;
    std::optional<std::u16string> Database;
    std::optional<std::u16string> Username;
    std::optional<std::u16string> Password;
    // TLS: the provider's mode name (smDisabled ... smVerifyIdentity) and the CA file.
    std::optional<std::u16string> SSLMode;
    std::optional<std::u16string> SSLCACert;
    bool Connected = true;
};

// Registers the program's embedded resources (the style WINDOWSDARK and the banner). Safe to call
// more than once; the window calls it itself, the start sequence calls it before the style.
void InitGameResources();

// Columns of the ranking grid, as the window description stores them.
struct TColunaRanking {
    const char16_t* Titulo;
    const char* Campo;
    int Largura; // pixels at 96 DPI; 0 for the grid's default
};
inline constexpr TColunaRanking kColunasRanking[] = {
    {u"Personagem", "nome_personagem", 450},
    {u"Nível", "nivel_personagem", 0},
    {u"Vitórias", "qtd_vitorias", 0},
};

// The grid's row indicator: the vertical header shows a pointer at the current row and nothing at
// the others, as a data grid's indicator column does.
class TIndicadorLinha final : public QIdentityProxyModel {
    Q_OBJECT

public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void SetLinhaAtual(int row);
    int LinhaAtual() const noexcept { return FLinhaAtual; }

private:
    int FLinhaAtual = -1;
};

class TfrmPrincipal : public QWidget, public Ui::TfrmPrincipal {
    Q_OBJECT

public:
    // Loads the window description (which opens the database session), scales it to the screen
    // and runs FormCreate. A failing connect leaves the constructor with its exception.
    explicit TfrmPrincipal(QWidget* parent = nullptr);
    explicit TfrmPrincipal(const TAjusteConexao& ajuste, QWidget* parent = nullptr);
    ~TfrmPrincipal() override;

    TfrmPrincipal(const TfrmPrincipal&) = delete;
    TfrmPrincipal& operator=(const TfrmPrincipal&) = delete;

    // The creation handler; the constructor runs it once.
    void FormCreate();

    // The dice of the fight and of "Teste"; the process generator unless a test sets others.
    void UsarDados(TDados& dados) noexcept { FDados = &dados; }

    // The combat log, one text per line (the first line is the log's initial empty line).
    std::vector<std::u16string> LinhasDoLog() const;

    // The grid link behind dbgRanking: the rows of qryRanking through dtsRanking.
    TDBGridModel* ModeloRanking() const noexcept { return FModeloRanking; }
    // Sample rows in place of the ranking, for pictures and layout checks without a database:
    // the grid switches to this model (same column titles), which the caller fills.
    QStandardItemModel* ModeloAmostraRanking();

    // The pick of the current opponent (see TSituacaoEscolha).
    TSituacaoEscolha SituacaoEscolha() const noexcept { return FSituacaoEscolha; }

    // Pixels at 96 DPI of the window description to this screen's pixels.
    double FatorEscala() const noexcept { return FEscala; }

    // Scales the description's positions and sizes by fator (the screen's DPI / 96). The window
    // applies it once while it is created; a second call scales again.
    void procEscalaTela(double fator);

    // Non-visual components of the stored description (destroyed in reverse order: the data
    // source first, the connection last).
    std::unique_ptr<TMySQLUniProviderComponent> MySQLUniProvider1;
    std::unique_ptr<TUniConnection> conexao;
    std::unique_ptr<TUniQuery> qryAux;
    std::unique_ptr<TUniQuery> qryPersonagem;
    std::unique_ptr<TUniQuery> qryBuscaAdversario;
    std::unique_ptr<TUniQuery> qryRanking;
    std::unique_ptr<TUniQuery> qryDescontaEnergia;
    std::unique_ptr<TUniQuery> qryLog;
    std::unique_ptr<TUniQuery> qryRegistraLuta;
    std::unique_ptr<TUniQuery> qryTravaPersonagens;
    std::unique_ptr<TDataSource> dtsRanking;

    void procCarregaPersonagem(int32_t VA_ID_CONTA_P);
    void procAtualizaGerenciamento();
    // Page 3's three labels from the session's character.
    void procMostraPersonagem();
    void procLog(const std::u16string& VA_DESCRICAO_LOG, const std::u16string& VA_TIPO_LOG);

public slots:
    void ntbPaginasPageChanged();
    void btnLoginClick();
    void btnCriarContaClick();
    void TesteClick();
    void btnCriaContaClick();
    void btnAddAtaqueClick();
    void btnAddDefesaClick();
    void btnAddHpClick();
    void BitBtn2Click();
    void BitBtn3Click();
    void btnLutarClick();
    void BitBtn5Click();
    void BitBtn1Click();

protected:
    // Enter presses the page's main button.
    void keyPressEvent(QKeyEvent* evento) override;

private:
    void CarregaDescricao(const TAjusteConexao* ajuste);
    void procAcrescentaLog(const std::u16string& linhas);
    // The closing line for the log of a fight that does not count (empty when it counts).
    std::u16string_view procRegistraLuta(TResultadoCombate resultado);
    // Shows prefixo with the error's message (the flow rolled back what the write started).
    void procFalhaEscrita(const std::u16string& prefixo, std::exception_ptr erro);

    TDados* FDados;
    std::unique_ptr<TFluxoJogo> FFluxo;            // on the components above
    TDBGridModel* FModeloRanking = nullptr;        // owned by the window (Qt parent)
    QStandardItemModel* FAmostraRanking = nullptr; // likewise, made on demand
    TIndicadorLinha* FIndicador = nullptr;         // likewise
    double FEscala = 1.0;
    TSituacaoEscolha FSituacaoEscolha = TSituacaoEscolha::seNenhuma;
};

// The program's one window while it exists (the start sequence owns it).
inline TfrmPrincipal* frmPrincipal = nullptr;

} // namespace rivalon
