#include "game/uPrincipalDados.h"

#include "game/BuildConfig.h"
#include "platform/Exception.h"

namespace rivalon {

namespace {

using L = std::u16string_view;

// An ASCII text of the build's settings as UTF-16, made once.
template <size_t N>
struct TTextoAscii {
    char16_t Texto[N] = {};
    constexpr explicit TTextoAscii(const char* s) {
        for (size_t i = 0; i + 1 < N && s[i] != 0; ++i)
            Texto[i] = static_cast<char16_t>(static_cast<unsigned char>(s[i]));
    }
    constexpr std::u16string_view View() const { return std::u16string_view(Texto); }
};

constexpr size_t Comprimento(const char* s) {
    size_t n = 0;
    while (s[n] != 0)
        ++n;
    return n + 1;
}

constexpr TTextoAscii<Comprimento(build::kDbHost)> kServidor(build::kDbHost);
constexpr TTextoAscii<Comprimento(build::kDbEncryptedPassword)> kSenhaCifrada(build::kDbEncryptedPassword);

constexpr L kVerificaConta[] = {u"select count(*) as qtd from usuarios where login = :login;"};
constexpr L kInsereConta[] = {u"insert into usuarios(login, senha) values (:login, :senha)"};
constexpr L kLogin[] = {u"select id_conta from usuarios where login = :login and senha = :senha;"};
constexpr L kExperiencia[] = {u"select exp from exp where nivel = :nivel;"};
constexpr L kInserePersonagem[] = {
    u"INSERT INTO personagens(id_conta, nome_personagem, nivel_personagem, energia_maxima, "
    u"energia_atual, ataque, defesa, hp, xp, pontos_distribuir) ",
    u"VALUES(:id_conta, :nome_personagem, 1, 10, 10, :ataque, :defesa, :hp, 0, :pontos_distribuir);",
};

constexpr L kCarregaPersonagem[] = {
    u"SELECT id_conta, nome_personagem, nivel_personagem, energia_maxima, energia_atual, ataque, "
    u"defesa, hp, xp, pontos_distribuir",
    u"FROM halcyra.personagens where id_conta = :id_conta;",
};
constexpr L kBuscaAdversario[] = {
    u"SELECT * FROM personagens where id_conta <> :id_conta ORDER BY RAND() LIMIT 1"};
constexpr L kRanking[] = {
    u"select",
    u"  p.nome_personagem ",
    u" ,p.nivel_personagem",
    u" ,(select count(1) from luta l where l.id_conta_ganhadora = p.id_conta) as qtd_vitorias",
    u"from personagens p ",
    u"",
    u"order by 3, 2 desc",
};
constexpr L kDescontaEnergia[] = {
    u"update personagens set energia_atual = :energia_atual where id_conta = :id_conta"};
constexpr L kLog[] = {
    u"INSERT INTO log",   u"(",          u"tipo_log,",       u"id_conta,",         u"descricao_log,",
    u"ip_log,",           u"usuario_so_log,", u"nome_estacao_log,", u"mac_log,", u"versao_sistema_log,",
    u"ip_internet_log)",  u"VALUES(",    u":tipo_log,",      u":id_conta,",        u":descricao_log,",
    u":ip_log,",          u":usuario_so_log,", u":nome_estacao_log,", u":mac_log,", u":versao_sistema_log,",
    u":ip_internet_log",  u");",
};
// A finished fight: one row per recorded result.
constexpr L kRegistraLuta[] = {
    u"insert into luta(id_conta_ganhadora, id_conta_perdedora) values (:id_conta_ganhadora, "
    u":id_conta_perdedora)"};

constexpr L kParamIdConta[] = {u"id_conta"};
constexpr L kParamDescontaEnergia[] = {u"energia_atual", u"id_conta"};
// Stored as the description was saved: the first names in upper case, the markers in lower case.
constexpr L kParamLog[] = {u"TIPO_LOG",        u"ID_CONTA",         u"DESCRICAO_LOG",
                           u"ip_log",          u"usuario_so_log",   u"nome_estacao_log",
                           u"mac_log",         u"versao_sistema_log", u"ip_internet_log"};
constexpr L kParamRegistraLuta[] = {u"id_conta_ganhadora", u"id_conta_perdedora"};

constexpr TCampoArmazenado kCamposPersonagem[] = {
    {u"id_conta", ftInteger, 0},         {u"nome_personagem", ftString, 100},
    {u"nivel_personagem", ftInteger, 0}, {u"energia_maxima", ftInteger, 0},
    {u"energia_atual", ftInteger, 0},    {u"ataque", ftInteger, 0},
    {u"defesa", ftInteger, 0},           {u"hp", ftInteger, 0},
    {u"xp", ftInteger, 0},               {u"pontos_distribuir", ftInteger, 0},
};
constexpr TCampoArmazenado kCamposRanking[] = {
    {u"nome_personagem", ftString, 100},
    {u"nivel_personagem", ftInteger, 0},
    {u"qtd_vitorias", ftLargeint, 0},
};

constexpr TConsultaArmazenada kConsultas[] = {
    {u"qryAux", {}, {}, {}, false},
    {u"qryPersonagem", kCarregaPersonagem, kParamIdConta, kCamposPersonagem, false},
    {u"qryBuscaAdversario", kBuscaAdversario, kParamIdConta, kCamposPersonagem, false},
    {u"qryRanking", kRanking, {}, kCamposRanking, true},
    {u"qryDescontaEnergia", kDescontaEnergia, kParamDescontaEnergia, {}, false},
    {u"qryLog", kLog, kParamLog, {}, false},
    {u"qryRegistraLuta", kRegistraLuta, kParamRegistraLuta, {}, false},
};

constexpr TConexaoArmazenada kConexao = {
    u"conexao", u"mySQL", build::kDbPort, u"halcyra", u"talmorin",
    kServidor.View(), kSenhaCifrada.View(), true, false,
};

} // namespace

const TConexaoArmazenada& ConexaoArmazenada() { return kConexao; }

std::span<const TConsultaArmazenada> ConsultasArmazenadas() { return kConsultas; }

const TConsultaArmazenada& ConsultaArmazenada(std::u16string_view name) {
    for (const TConsultaArmazenada& c : kConsultas)
        if (c.Name == name)
            return c;
    throw Exception(u"Componente não encontrado: " + std::u16string(name));
}

TLinhasSQL SqlVerificaConta() { return kVerificaConta; }
TLinhasSQL SqlInsereConta() { return kInsereConta; }
TLinhasSQL SqlLogin() { return kLogin; }
TLinhasSQL SqlExperiencia() { return kExperiencia; }
TLinhasSQL SqlInserePersonagem() { return kInserePersonagem; }

std::u16string TextoFinal(TLinhasSQL linhas) {
    std::u16string texto;
    for (size_t i = 0; i < linhas.size(); ++i) {
        if (i > 0)
            texto += u"\r\n";
        texto += linhas[i];
    }
    size_t inicio = 0;
    while (inicio < texto.size() && texto[inicio] < 33)
        ++inicio;
    size_t fim = texto.size();
    while (fim > inicio && texto[fim - 1] < 33)
        --fim;
    return texto.substr(inicio, fim - inicio);
}

} // namespace rivalon
