#pragma once
// The game's flows on the stored components: register, log in, create the character, the
// management refresh, the opponent pick, the fight's and the flight's recording and the audit
// entry, each write in its transaction with its rollback. Free of Qt: the window's handlers and
// the load driver run the same statements in the same order through it. It reports outcomes and
// raises the components' own exceptions; what the player sees is the caller's.
#include "components/Uni.h"
#include "game/Combat.h"
#include "game/uPrincipalDados.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace rivalon {

// Where the pick of the current opponent stands: nothing recorded yet, its result recorded (a
// win, a defeat or a draw's energy), or its recording failed and nothing was stored. Once it is
// recorded or failed, later fights against the same pick record nothing and leaving costs nothing:
// the client holds what the database holds.
enum class TSituacaoEscolha { seNenhuma, sePendente, seRegistrada, seSemRegistro };

// The closing line of a fight that does not count.
inline constexpr std::u16string_view kLogRevanche =
    u"Revanche: esta luta não conta para o ranking e não gasta energia.";
inline constexpr std::u16string_view kLogEmpate =
    u"Empate: esta luta não conta para o ranking (gasta 1 ponto de energia).";
inline constexpr std::u16string_view kLogSemAdversario =
    u"Sem adversário: esta luta não conta para o ranking e não gasta energia.";
inline constexpr std::u16string_view kLogNaoRegistrada =
    u"O resultado desta luta não foi registrado: ela não conta para o ranking e não gastou "
    u"energia.";

// A stored query on the connection, as the description stores it: name, provider options, SQL
// lines, the stored parameters (which replace what the parse of the text built) and the
// persistent fields.
std::unique_ptr<TUniQuery> CriaConsulta(TUniConnection& conexao, const TConsultaArmazenada& d);

// The components a session of the game holds (the window's stored ones, or the load driver's
// copies of them).
struct TComponentesJogo {
    TUniConnection& conexao;
    TUniQuery& qryAux;
    TUniQuery& qryPersonagem;
    TUniQuery& qryBuscaAdversario;
    TUniQuery& qryRanking;
    TUniQuery& qryDescontaEnergia;
    TUniQuery& qryLog;
    TUniQuery& qryRegistraLuta;
    TUniQuery& qryTravaPersonagens;
};

// How passwords are bound: a salted hash with this many iterations for a new account, the salt
// read before the login check; or, in a build that keeps plain text, as typed.
struct TOpcoesSenha {
    bool TextoPuro = false;
    uint32_t Iteracoes;
};

// The character as qryPersonagem reads it, with the experience figure of its level.
struct TPersonagem {
    std::u16string Nome;
    int32_t Nivel = 0;
    int32_t Ataque = 0;
    int32_t Defesa = 0;
    int32_t Hp = 0;
    int32_t Xp = 0;
    int32_t EnergiaMaxima = 0;
    int32_t Energia = 0;
    int32_t PontosDistribuir = 0;
    int32_t XpProximoNivel = 0;
};

// The opponent qryBuscaAdversario picked (id 0 when there is no other character).
struct TAdversario {
    int32_t IdConta = 0;
    std::u16string Nome;
    int32_t Ataque = 0;
    int32_t Defesa = 0;
    int32_t Nivel = 0;
    int32_t Hp = 0;
};

// A new character's name and the points as the player spent them.
struct TNovoPersonagem {
    std::u16string Nome;
    int32_t Ataque = 0;
    int32_t Defesa = 0;
    int32_t Hp = 0;
    int32_t PontosDistribuir = 0;
};

// An audit entry: what happened and where it came from.
struct TEntradaLog {
    std::u16string Descricao;
    std::u16string Tipo;
    std::u16string Ip;
    std::u16string UsuarioSo;
    std::u16string NomeEstacao;
    std::u16string Mac;
    std::u16string VersaoSistema;
    std::u16string IpInternet;
};

class TFluxoJogo {
public:
    TFluxoJogo(const TComponentesJogo& componentes, TOpcoesSenha senha) noexcept
        : C(componentes), FSenha(senha) {}

    // Registering: whether no account holds the login yet, then the account (its password as
    // the options bind it) in a transaction of its own.
    bool LoginDisponivel(const std::u16string& login);
    void CriaConta(const std::u16string& login, const std::u16string& senha);

    // The login check (after the account's salt, unless passwords are plain text): the account's
    // id when exactly one account matches, nothing otherwise.
    std::optional<int32_t> Entra(const std::u16string& login, const std::u16string& senha);
    // Whether the account has a character (qryPersonagem stays open on it).
    bool TemPersonagem(int32_t idConta);
    // The character's values are taken inside the transaction, where the statement is bound: a
    // value that cannot be taken rolls it back as any other failure of the write.
    void CriaPersonagem(int32_t idConta, const std::function<TNovoPersonagem()>& personagem);
    void RegistraLog(int32_t idConta, const TEntradaLog& entrada);

    // The management page's reads: the character with its level's experience (the two reads
    // also one by one: the character qryPersonagem holds, the experience figure of a level), the
    // ranking.
    TPersonagem CarregaPersonagem(int32_t idConta);
    TPersonagem PersonagemLido();
    int32_t ExperienciaDoNivel(int32_t nivel);
    void AtualizaRanking();

    // "Lutar!"'s pick; the caller's pick then stands at sePendente.
    TAdversario BuscaAdversario(int32_t idConta);

    // The first finished fight of a pick: in one transaction its row (a win or a defeat; a draw
    // has none) and the point of energy it costs. An empty pick (no other character) records
    // nothing. A failed recording leaves nothing (rolled back, the error raised again) and closes
    // the pick: it is not recorded later, by a rematch or as a flight. Returns the closing line
    // of a fight that does not count (empty when it counts).
    std::u16string_view RegistraLuta(TSituacaoEscolha& situacao, int32_t idConta,
                                     int32_t idAdversario, TResultadoCombate resultado);
    // A flight from a pick not yet recorded: the point of energy and, for a pick made through
    // "Lutar!" with an opponent, the opponent's win, in one transaction.
    void RegistraFuga(TSituacaoEscolha& situacao, int32_t idConta, int32_t idAdversario);

    // The last write that failed failed at its commit (whether it was applied is then unknown
    // unless the server refused it).
    bool FalhaNoCommit() const noexcept { return FFalhaNoCommit; }
    // The energy the last fight or flight wrote, or meant to write (empty when its transaction
    // failed before the energy was read).
    std::optional<int32_t> EnergiaGravada() const noexcept { return FEnergiaGravada; }

private:
    // Start, the statements, commit; on any error what is still open is rolled back (a failing
    // rollback does not hide the first error) and the error raised again.
    void Escreve(const std::function<void()>& corpo);
    // Inside a write's transaction: the player's and the opponent's rows locked, and the server's
    // energy of the player less the point the write costs (never below 0).
    int32_t EnergiaDescontada(int32_t idConta, int32_t idAdversario);
    void GravaEnergia(int32_t idConta, int32_t energia);
    void GravaLuta(int32_t ganhador, int32_t perdedor);
    TUniQuery& Aux(TLinhasSQL linhas);

    TComponentesJogo C;
    TOpcoesSenha FSenha;
    bool FFalhaNoCommit = false;
    std::optional<int32_t> FEnergiaGravada;
};

} // namespace rivalon
