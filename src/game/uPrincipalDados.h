#pragma once
// The stored settings of the window's non-visual components: the connection conexao, the
// provider component, the general query qryAux with the statements it is given at run time, and
// the stored queries with their SQL lines, stored parameters and persistent fields. Plain data,
// free of Qt: the window builds its components from it, and every other program that sends the
// game's statements (the load driver) reads the texts from here, so there is one copy of them.
#include "dac/common/MemDS.h"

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
};

struct TCampoArmazenado {
    std::u16string_view FieldName;
    TFieldType DataType; // ftInteger, ftString or ftLargeint
    int Size;            // text fields only
};

struct TConsultaArmazenada {
    std::u16string_view Name;
    TLinhasSQL SQL;                                 // empty for qryAux
    std::span<const std::u16string_view> ParamData; // stored names, type unknown, no value
    std::span<const TCampoArmazenado> Fields;
    bool ReadOnly;
};

// The connection as the window stores it; server, port and password are the build's settings.
const TConexaoArmazenada& ConexaoArmazenada();

// The provider component whose presence makes the "mySQL" provider available.
inline constexpr std::u16string_view kNomeComponenteProvider = u"MySQLUniProvider1";

// The queries in the order the window creates them: qryAux, qryPersonagem, qryBuscaAdversario,
// qryRanking, qryDescontaEnergia, qryLog, qryRegistraLuta.
std::span<const TConsultaArmazenada> ConsultasArmazenadas();
// One of them by name (exact); throws rivalon::Exception for an unknown name.
const TConsultaArmazenada& ConsultaArmazenada(std::u16string_view name);

// The data source of the ranking grid.
inline constexpr std::u16string_view kNomeFonteRanking = u"dtsRanking";

// The statements qryAux is given at run time, as lists of lines.
TLinhasSQL SqlVerificaConta();     // select count(*) as qtd ... :login
TLinhasSQL SqlInsereConta();       // insert into usuarios ... :login, :senha
TLinhasSQL SqlLogin();             // select id_conta ... :login, :senha
TLinhasSQL SqlExperiencia();       // select exp from exp ... :nivel
TLinhasSQL SqlInserePersonagem();  // two lines: INSERT INTO personagens ... VALUES(...)

// The text a command sends for a list of lines: the lines joined with CR LF, then blanks and
// control characters trimmed from both ends.
std::u16string TextoFinal(TLinhasSQL linhas);

} // namespace rivalon
