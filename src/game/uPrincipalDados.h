#pragma once
// The stored settings of the window's non-visual components: the connection conexao, the
// provider component, the general query qryAux with the statements it is given at run time, and
// the stored queries with their SQL lines, stored parameters and persistent fields. Plain data,
// free of Qt and, but for the connection's build settings, header-only: the window builds its
// components from it, and every other program that sends the game's statements (the load driver)
// includes this header for the texts, so there is one copy of them.
#include "dac/common/MemDS.h"
#include "platform/AsciiText.h"
#include "platform/Exception.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace rivalon {

using TLinhasSQL = std::span<const std::u16string_view>;

struct TConexaoArmazenada {
    std::u16string_view Name;
    std::u16string_view ProviderName;
    int32_t Port;
    std::u16string_view Database;
    std::u16string_view Username;
    std::u16string_view Server;
    // The password only in its scrambled stored form (four hexadecimal digits per UTF-16 unit).
    std::u16string_view EncryptedPassword;
    bool Connected;
    bool LoginPrompt;
    // TLS of the session, as provider options: the mode's value name (smDisabled ...
    // smVerifyIdentity) and the CA file the server is verified against (empty: the system's store).
    std::u16string_view SSLMode;
    std::u16string_view SSLCACert;
};

struct TCampoArmazenado {
    std::u16string_view FieldName;
    TFieldType DataType; // ftInteger, ftString or ftLargeint
    int Size;            // text fields only
};

namespace descricao {
// The provider options every stored query carries. CommandTimeout is how long a statement waits
// for the server's answer, in seconds. The provider's default (0) waits a year: on a stalled
// network the window (and every client of the load driver) would freeze with it. 30 s is far
// above what any of the game's statements takes on a loaded server, and the same as the server's
// own wait for a silent client (net_read_timeout).
inline constexpr std::u16string_view kOpcoesConsulta[] = {u"MySQL.CommandTimeout=30"};
} // namespace descricao

struct TConsultaArmazenada {
    std::u16string_view Name;
    TLinhasSQL SQL;                                 // empty for qryAux
    std::span<const std::u16string_view> ParamData; // stored names, type unknown, no value
    std::span<const TCampoArmazenado> Fields;
    bool ReadOnly;
    std::span<const std::u16string_view> SpecificOptions = descricao::kOpcoesConsulta;
};

// The connection as the window stores it; server, port and password are the build's settings
// (defined with the window, which carries them).
const TConexaoArmazenada& ConexaoArmazenada();

namespace descricao {
using L = std::u16string_view;
inline constexpr L kVerificaConta[] = {
    u"select count(*) as qtd from usuarios where login = :login;"};
inline constexpr L kInsereConta[] = {u"insert into usuarios(login, senha) values (:login, :senha)"};
inline constexpr L kLogin[] = {
    u"select id_conta from usuarios where login = :login and senha = :senha;"};
// The account's salt, read by the login before the Login check: the server's comparison of
// logins picks the account, so the value the check compares is derived with that account's salt.
inline constexpr L kSalConta[] = {u"select sal from usuarios where login = :login;"};
inline constexpr L kExperiencia[] = {u"select exp from exp where nivel = :nivel;"};
inline constexpr L kInserePersonagem[] = {
    u"INSERT INTO personagens(id_conta, nome_personagem, nivel_personagem, energia_maxima, "
    u"energia_atual, ataque, defesa, hp, xp, pontos_distribuir) ",
    u"VALUES(:id_conta, :nome_personagem, 1, 10, 10, :ataque, :defesa, :hp, 0, "
    u":pontos_distribuir);",
};

inline constexpr L kCarregaPersonagem[] = {
    u"SELECT id_conta, nome_personagem, nivel_personagem, energia_maxima, energia_atual, ataque, "
    u"defesa, hp, xp, pontos_distribuir",
    u"FROM halcyra.personagens where id_conta = :id_conta;",
};
// Inside a fight's or a flight's write: the player's and the opponent's characters locked until
// the transaction ends, in key order as every writer of personagens locks them (the energy event
// scans by key), so that the write never waits in a circle. The energy lowered is the one read
// here: a recharge or another client's spend that came in between is not overwritten.
inline constexpr L kTravaPersonagens[] = {
    u"SELECT id_conta, energia_atual FROM halcyra.personagens",
    u"where id_conta in (:id_conta, :id_adversario) order by id_conta FOR UPDATE;",
};
inline constexpr L kBuscaAdversario[] = {
    u"SELECT * FROM personagens where id_conta <> :id_conta ORDER BY RAND() LIMIT 1"};
inline constexpr L kRanking[] = {
    u"select",
    u"  p.nome_personagem ",
    u" ,p.nivel_personagem",
    u" ,(select count(1) from luta l where l.id_conta_ganhadora = p.id_conta) as qtd_vitorias",
    u"from personagens p ",
    u"",
    u"order by 3, 2 desc",
};
inline constexpr L kDescontaEnergia[] = {
    u"update personagens set energia_atual = :energia_atual where id_conta = :id_conta"};
inline constexpr L kLog[] = {
    u"INSERT INTO log",  u"(",
    u"tipo_log,",        u"id_conta,",
    u"descricao_log,",   u"ip_log,",
    u"usuario_so_log,",  u"nome_estacao_log,",
    u"mac_log,",         u"versao_sistema_log,",
    u"ip_internet_log)", u"VALUES(",
    u":tipo_log,",       u":id_conta,",
    u":descricao_log,",  u":ip_log,",
    u":usuario_so_log,", u":nome_estacao_log,",
    u":mac_log,",        u":versao_sistema_log,",
    u":ip_internet_log", u");",
};
// A finished fight: one row per recorded result.
inline constexpr L kRegistraLuta[] = {
    u"insert into luta(id_conta_ganhadora, id_conta_perdedora) values (:id_conta_ganhadora, "
    u":id_conta_perdedora)"};

inline constexpr L kParamIdConta[] = {u"id_conta"};
inline constexpr L kParamDescontaEnergia[] = {u"energia_atual", u"id_conta"};
// Stored as the description was saved: the first names in upper case, the markers in lower case.
inline constexpr L kParamLog[] = {u"TIPO_LOG", u"ID_CONTA",           u"DESCRICAO_LOG",
                                  u"ip_log",   u"usuario_so_log",     u"nome_estacao_log",
                                  u"mac_log",  u"versao_sistema_log", u"ip_internet_log"};
inline constexpr L kParamRegistraLuta[] = {u"id_conta_ganhadora", u"id_conta_perdedora"};
inline constexpr L kParamTravaPersonagens[] = {u"id_conta", u"id_adversario"};

inline constexpr TCampoArmazenado kCamposPersonagem[] = {
    {u"id_conta", ftInteger, 0},
    {u"nome_personagem", ftString, 100},
    {u"nivel_personagem", ftInteger, 0},
    {u"energia_maxima", ftInteger, 0},
    {u"energia_atual", ftInteger, 0},
    {u"ataque", ftInteger, 0},
    {u"defesa", ftInteger, 0},
    {u"hp", ftInteger, 0},
    {u"xp", ftInteger, 0},
    {u"pontos_distribuir", ftInteger, 0},
};
inline constexpr TCampoArmazenado kCamposTrava[] = {
    {u"id_conta", ftInteger, 0},
    {u"energia_atual", ftInteger, 0},
};
inline constexpr TCampoArmazenado kCamposRanking[] = {
    {u"nome_personagem", ftString, 100},
    {u"nivel_personagem", ftInteger, 0},
    {u"qtd_vitorias", ftLargeint, 0},
};

inline constexpr TConsultaArmazenada kConsultas[] = {
    {u"qryAux", {}, {}, {}, false},
    {u"qryPersonagem", kCarregaPersonagem, kParamIdConta, kCamposPersonagem, false},
    {u"qryBuscaAdversario", kBuscaAdversario, kParamIdConta, kCamposPersonagem, false},
    {u"qryRanking", kRanking, {}, kCamposRanking, true},
    {u"qryDescontaEnergia", kDescontaEnergia, kParamDescontaEnergia, {}, false},
    {u"qryLog", kLog, kParamLog, {}, false},
    {u"qryRegistraLuta", kRegistraLuta, kParamRegistraLuta, {}, false},
    {u"qryTravaPersonagens", kTravaPersonagens, kParamTravaPersonagens, kCamposTrava, false},
};

} // namespace descricao

// What the edits that feed a column may hold: the columns' sizes in characters (db/schema.sql).
inline constexpr int kTamanhoLogin = 100;          // usuarios.login
inline constexpr int kTamanhoSenha = 100;          // usuarios.senha
inline constexpr int kTamanhoNomePersonagem = 100; // personagens.nome_personagem

// The provider component whose presence makes the "mySQL" provider available.
inline constexpr std::u16string_view kNomeComponenteProvider = u"MySQLUniProvider1";

// The queries in the order the window creates them: qryAux, qryPersonagem, qryBuscaAdversario,
// qryRanking, qryDescontaEnergia, qryLog, qryRegistraLuta, qryTravaPersonagens.
inline std::span<const TConsultaArmazenada> ConsultasArmazenadas() {
    return descricao::kConsultas;
}
// One of them by name (exact); throws rivalon::Exception for an unknown name.
inline const TConsultaArmazenada& ConsultaArmazenada(std::u16string_view name) {
    for (const TConsultaArmazenada& c : descricao::kConsultas)
        if (c.Name == name) return c;
    throw Exception(u"Componente não encontrado: " + std::u16string(name));
}

// The data source of the ranking grid.
inline constexpr std::u16string_view kNomeFonteRanking = u"dtsRanking";

// The statements qryAux is given at run time, as lists of lines.
inline TLinhasSQL SqlVerificaConta() {
    return descricao::kVerificaConta;
}
inline TLinhasSQL SqlInsereConta() {
    return descricao::kInsereConta;
}
inline TLinhasSQL SqlLogin() {
    return descricao::kLogin;
}
inline TLinhasSQL SqlSalConta() {
    return descricao::kSalConta;
}
inline TLinhasSQL SqlExperiencia() {
    return descricao::kExperiencia;
}
inline TLinhasSQL SqlInserePersonagem() {
    return descricao::kInserePersonagem;
}

// The text a command sends for a list of lines: the lines joined with CR LF, then blanks and
// control characters trimmed from both ends.
inline std::u16string TextoFinal(TLinhasSQL linhas) {
    std::u16string texto;
    for (size_t i = 0; i < linhas.size(); ++i) {
        if (i > 0) texto += u"\r\n";
        texto += linhas[i];
    }
    return TrimBlanks(texto);
}

} // namespace rivalon
