/*
 * Runs the game's database flows on a shared set of stored queries. The data flows each bind
 * parameters on a reused query, open or execute it, and read fields from the current row. Every
 * write goes through Escreve, which wraps it in one transaction, rolls it back on any error and
 * raises the error again. qryAux is shared by every ad-hoc statement through Aux, so a value read
 * from it must be copied before the next Aux call. FFalhaNoCommit and FEnergiaGravada record how
 * the last write ended, for the caller to read afterwards.
 */
#include "game/FluxoJogo.h"

#include "game/Senha.h"

namespace rivalon {

// Builds the query in a fixed order: name, connection and options first, then the SQL lines inside
// one BeginUpdate/EndUpdate pair.
std::unique_ptr<TUniQuery> CriaConsulta(TUniConnection& conexao, const TConsultaArmazenada& d) {
    auto q = std::make_unique<TUniQuery>();
    q->SetName(std::u16string(d.Name));
    q->SetConnection(&conexao);
    for (std::u16string_view opcao : d.SpecificOptions)
        q->SpecificOptions().Add(std::u16string(opcao));
    q->SQL().BeginUpdate();
    for (std::u16string_view linha : d.SQL)
        q->SQL().Add(std::u16string(linha));
    q->SQL().EndUpdate();
    // Runs only after the text is set, so the cleared list is replaced by the stored names, each
    // typed ftUnknown and pdUnknown; with no SQL the parameters are left untouched.
    if (!d.SQL.empty()) {
        q->Params().BeginUpdate();
        q->Params().Clear();
        for (std::u16string_view p : d.ParamData)
            q->Params().CreateParam(ftUnknown, std::u16string(p), pdUnknown);
        q->Params().EndUpdate();
    }
    for (const TCampoArmazenado& f : d.Fields) {
        switch (f.DataType) {
        case ftString:
            q->AddField<TStringField>(std::u16string(f.FieldName), f.Size);
            break;
        case ftLargeint:
            q->AddField<TLargeintField>(std::u16string(f.FieldName));
            break;
        // Every stored type other than ftString (which keeps its size) and ftLargeint becomes an
        // integer field.
        default:
            q->AddField<TIntegerField>(std::u16string(f.FieldName));
            break;
        }
    }
    q->SetReadOnly(d.ReadOnly);
    return q;
}

// Closes the shared query before swapping its text, so whatever an earlier Aux call left open is
// gone once this returns.
TUniQuery& TFluxoJogo::Aux(TLinhasSQL linhas) {
    TUniQuery& q = C.qryAux;
    q.Close();
    q.SQL().Clear();
    for (std::u16string_view linha : linhas)
        q.SQL().Add(std::u16string(linha));
    return q;
}

void TFluxoJogo::Escreve(const std::function<void()>& corpo) {
    // Reset first, so the flag describes only this write.
    FFalhaNoCommit = false;
    bool noCommit = false;
    try {
        C.conexao.StartTransaction();
        corpo();
        // Set just before Commit, so the flag ends up true only when the body finished and the
        // commit itself threw.
        noCommit = true;
        C.conexao.Commit();
    } catch (...) {
        FFalhaNoCommit = noCommit;
        // Only while a transaction is open; a failing rollback (the session is gone) does not
        // hide why the write failed.
        try {
            if (C.conexao.InTransaction()) C.conexao.Rollback();
        } catch (...) {
        }
        // Raises the original exception, not one from the rollback.
        throw;
    }
}

bool TFluxoJogo::LoginDisponivel(const std::u16string& login) {
    TUniQuery& q = Aux(SqlVerificaConta());
    q.ParamByName(u"login").SetAsString(login);
    q.Open();
    // Any count of 0 or less means free; one existing account gives 1 and false.
    return q.FieldByName(u"qtd").AsInteger() <= 0;
}

void TFluxoJogo::CriaConta(const std::u16string& login, const std::u16string& senha) {
    Escreve([&] {
        TUniQuery& q = Aux(SqlInsereConta());
        q.ParamByName(u"login").SetAsString(login);
        // Stored as a salted hash, never as typed (unless the build keeps plain text).
        q.ParamByName(u"senha").SetAsString(
            FSenha.TextoPuro ? senha : SenhaProtegidaNova(senha, FSenha.Iteracoes));
        q.ExecSQL();
    });
}

std::optional<int32_t> TFluxoJogo::Entra(const std::u16string& login, const std::u16string& senha) {
    std::u16string valor = senha;
    if (!FSenha.TextoPuro) {
        // The account's salt first: the value compared is derived with it.
        TUniQuery& s = Aux(SqlSalConta());
        s.ParamByName(u"login").SetAsString(login);
        s.Open();
        // Copied into a string before Aux(SqlLogin()) closes qryAux. A missing login or a
        // duplicate gives an empty salt, which SenhaProtegida replaces with a fresh one after the
        // same work.
        const std::u16string sal = s.RecordCount() == 1 ? s.FieldByName(u"sal").AsString() : u"";
        valor = SenhaProtegida(senha, sal);
    }
    TUniQuery& q = Aux(SqlLogin());
    q.ParamByName(u"login").SetAsString(login);
    q.ParamByName(u"senha").SetAsString(valor);
    q.Open();
    // No account matches (or several do).
    if (q.RecordCount() != 1) return std::nullopt;
    return q.FieldByName(u"id_conta").AsInteger();
}

bool TFluxoJogo::TemPersonagem(int32_t idConta) {
    TUniQuery& q = C.qryPersonagem;
    q.Close();
    q.ParamByName(u"id_conta").SetAsInteger(idConta);
    q.Open();
    return q.RecordCount() != 0;
}

void TFluxoJogo::CriaPersonagem(int32_t idConta,
                                const std::function<TNovoPersonagem()>& personagem) {
    // The callback runs after id_conta is bound and inside the transaction, so an exception from
    // it rolls the write back.
    Escreve([&] {
        TUniQuery& q = Aux(SqlInserePersonagem());
        q.ParamByName(u"id_conta").SetAsInteger(idConta);
        const TNovoPersonagem p = personagem();
        q.ParamByName(u"nome_personagem").SetAsString(p.Nome);
        q.ParamByName(u"ataque").SetAsInteger(p.Ataque);
        q.ParamByName(u"defesa").SetAsInteger(p.Defesa);
        q.ParamByName(u"hp").SetAsInteger(p.Hp);
        q.ParamByName(u"pontos_distribuir").SetAsInteger(p.PontosDistribuir);
        q.ExecSQL();
    });
}

void TFluxoJogo::RegistraLog(int32_t idConta, const TEntradaLog& e) {
    Escreve([&] {
        // The stored log query is closed before its parameters are rebound, then executed with all
        // nine values in one transaction.
        TUniQuery& q = C.qryLog;
        q.Close();
        q.ParamByName(u"id_conta").SetAsInteger(idConta);
        q.ParamByName(u"descricao_log").SetAsString(e.Descricao);
        q.ParamByName(u"ip_log").SetAsString(e.Ip);
        q.ParamByName(u"usuario_so_log").SetAsString(e.UsuarioSo);
        q.ParamByName(u"nome_estacao_log").SetAsString(e.NomeEstacao);
        q.ParamByName(u"mac_log").SetAsString(e.Mac);
        q.ParamByName(u"versao_sistema_log").SetAsString(e.VersaoSistema);
        q.ParamByName(u"tipo_log").SetAsString(e.Tipo);
        q.ParamByName(u"ip_internet_log").SetAsString(e.IpInternet);
        q.ExecSQL();
    });
}

TPersonagem TFluxoJogo::CarregaPersonagem(int32_t idConta) {
    // Called only to reopen qryPersonagem on this account; PersonagemLido then reads its current
    // row.
    TemPersonagem(idConta);
    TPersonagem p = PersonagemLido();
    // Runs after PersonagemLido has copied every field, because it only touches qryAux, not
    // qryPersonagem.
    p.XpProximoNivel = ExperienciaDoNivel(p.Nivel);
    return p;
}

TPersonagem TFluxoJogo::PersonagemLido() {
    TUniQuery& q = C.qryPersonagem;
    TPersonagem p;
    p.Nome = q.FieldByName(u"nome_personagem").AsString();
    p.Nivel = q.FieldByName(u"nivel_personagem").AsInteger();
    p.Ataque = q.FieldByName(u"ataque").AsInteger();
    p.Defesa = q.FieldByName(u"defesa").AsInteger();
    p.Hp = q.FieldByName(u"hp").AsInteger();
    p.Xp = q.FieldByName(u"xp").AsInteger();
    p.EnergiaMaxima = q.FieldByName(u"energia_maxima").AsInteger();
    p.Energia = q.FieldByName(u"energia_atual").AsInteger();
    p.PontosDistribuir = q.FieldByName(u"pontos_distribuir").AsInteger();
    return p;
}

int32_t TFluxoJogo::ExperienciaDoNivel(int32_t nivel) {
    TUniQuery& x = Aux(SqlExperiencia());
    x.ParamByName(u"nivel").SetAsInteger(nivel);
    x.Open();
    return x.FieldByName(u"exp").AsInteger();
}

void TFluxoJogo::AtualizaRanking() {
    // Close then Open re-runs the query, so the ranking reflects rows committed since the last
    // read.
    C.qryRanking.Close();
    C.qryRanking.Open();
}

TAdversario TFluxoJogo::BuscaAdversario(int32_t idConta) {
    TUniQuery& q = C.qryBuscaAdversario;
    q.Close();
    q.ParamByName(u"id_conta").SetAsInteger(idConta);
    q.Open();
    TAdversario a;
    a.IdConta = q.FieldByName(u"id_conta").AsInteger();
    a.Nome = q.FieldByName(u"nome_personagem").AsString();
    a.Ataque = q.FieldByName(u"ataque").AsInteger();
    a.Defesa = q.FieldByName(u"defesa").AsInteger();
    a.Nivel = q.FieldByName(u"nivel_personagem").AsInteger();
    a.Hp = q.FieldByName(u"hp").AsInteger();
    return a;
}

int32_t TFluxoJogo::EnergiaDescontada(int32_t idConta, int32_t idAdversario) {
    TUniQuery& t = C.qryTravaPersonagens;
    t.Close();
    t.ParamByName(u"id_conta").SetAsInteger(idConta);
    t.ParamByName(u"id_adversario").SetAsInteger(idAdversario);
    t.Open();
    int32_t energia = 0;
    // Walks every row the lock returned and keeps the energy of the player's row; if that row is
    // absent the energy stays 0.
    for (t.First(); !t.Eof(); t.Next())
        if (t.FieldByName(u"id_conta").AsInteger() == idConta)
            energia = t.FieldByName(u"energia_atual").AsInteger();
    // A value already at 0 or below (left by an older client) is not lowered further.
    FEnergiaGravada = energia > 0 ? energia - 1 : energia;
    return *FEnergiaGravada;
}

void TFluxoJogo::GravaEnergia(int32_t idConta, int32_t energia) {
    TUniQuery& q = C.qryDescontaEnergia;
    q.Close();
    q.ParamByName(u"id_conta").SetAsInteger(idConta);
    q.ParamByName(u"energia_atual").SetAsInteger(energia);
    q.ExecSQL();
}

void TFluxoJogo::GravaLuta(int32_t ganhador, int32_t perdedor) {
    TUniQuery& q = C.qryRegistraLuta;
    q.Close();
    q.ParamByName(u"id_conta_ganhadora").SetAsInteger(ganhador);
    q.ParamByName(u"id_conta_perdedora").SetAsInteger(perdedor);
    q.ExecSQL();
}

std::u16string_view TFluxoJogo::RegistraLuta(TSituacaoEscolha& situacao, int32_t idConta,
                                             int32_t idAdversario, TResultadoCombate resultado) {
    // No pick made through "Lutar!" (the page filled by a tool): nothing to record or to tell.
    if (situacao == TSituacaoEscolha::seNenhuma) return {};
    if (situacao != TSituacaoEscolha::sePendente) return kLogRevanche;
    // Leaves situacao at sePendente because nothing was attempted.
    if (idAdversario <= 0) return kLogSemAdversario;
    // Cleared so that a failure before the energy is read leaves EnergiaGravada empty.
    FEnergiaGravada.reset();
    try {
        Escreve([&] {
            const int32_t energia = EnergiaDescontada(idConta, idAdversario);
            // A draw writes no fight row but still pays the energy. Any result other than
            // rcVitoria and rcEmpate counts as a defeat: player 7 against 9 stores (7, 9) on a win
            // and (9, 7) on a defeat.
            if (resultado != TResultadoCombate::rcEmpate) {
                const bool venceu = resultado == TResultadoCombate::rcVitoria;
                GravaLuta(venceu ? idConta : idAdversario, venceu ? idAdversario : idConta);
            }
            GravaEnergia(idConta, energia);
        });
    } catch (...) {
        // Closes the pick so neither a rematch nor a flight records it later.
        situacao = TSituacaoEscolha::seSemRegistro;
        throw;
    }
    situacao = TSituacaoEscolha::seRegistrada;
    // Only a draw returns a line; a counted win or defeat returns an empty view.
    return resultado == TResultadoCombate::rcEmpate ? kLogEmpate : std::u16string_view();
}

void TFluxoJogo::RegistraFuga(TSituacaoEscolha& situacao, int32_t idConta, int32_t idAdversario) {
    FEnergiaGravada.reset();
    Escreve([&] {
        // The energy is written whatever the situation; only a pending pick with a real opponent
        // also stores the opponent's win.
        GravaEnergia(idConta, EnergiaDescontada(idConta, idAdversario));
        // The flight counts as a defeat: the opponent's win is recorded with it.
        if (situacao == TSituacaoEscolha::sePendente && idAdversario > 0)
            GravaLuta(idAdversario, idConta);
    });
    // Skipped when Escreve throws, so a failed flight leaves situacao unchanged.
    situacao = TSituacaoEscolha::seRegistrada;
}

} // namespace rivalon
