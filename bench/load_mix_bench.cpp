// The load driver's round through MariaDB Connector/C, for the throughput comparison: N threads,
// each with its own connection, send what one client of tools/rivalon_load sends, statement for
// statement: the session's "SET NAMES 'utf8'", then per round the game's flows in the window's
// order with the statement texts of the game's stored components (parameters written in as
// escaped literals, the values the driver writes), each write in its transaction ("SET
// TRANSACTION ISOLATION LEVEL READ COMMITTED; BEGIN" ... COMMIT) with the characters' rows
// locked before a fight's or a flight's energy. tests/tools/load_mix_statements_test.sh holds
// the two general logs side by side. The run prints rounds and statements per second and its
// CPU time in the driver's "csv" form, statements counted as the driver counts its timed steps
// (a login check with its salt read and hash is one, a write with its transaction is one, the
// connect is one).
//
//   load_mix_bench --port N [--host H] [--user U] [--password P] [--database D]
//                  --clients N --rounds M [--prefix TEXT] [--senha-iteracoes N]
//
// Passwords as the game sends them: the insert stores the salted hash with N iterations (default
// the game's), the login reads the account's salt and derives the value its check compares.

#include "game/Senha.h"
#include "game/uPrincipalDados.h"
#include "platform/CodePage.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <mysql.h>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <thread>
#include <vector>

using namespace rivalon;

namespace {

struct TOptions {
    std::string host = "127.0.0.1";
    unsigned port = 3306;
    std::string user = "talmorin";
    std::string password = "talmorin-local";
    std::string database = "halcyra";
    int clients = 1;
    int rounds = 1;
    std::string prefix;
    uint32_t senhaIteracoes = kIteracoesSenha;
};

// A parameter's value: a text (written quoted and escaped) or a number (plain digits).
struct TValue {
    std::string_view name;
    std::string_view text;
    long number = 0;
    bool isText = true;
};
TValue Text(std::string_view name, std::string_view v) {
    return {name, v, 0, true};
}
TValue Number(std::string_view name, long v) {
    return {name, {}, v, false};
}

// The statement text of a list of lines, split once at its ":name" markers, so that a statement
// costs one pass over its pieces and the escape of its texts.
class TStatement {
public:
    explicit TStatement(TLinhasSQL lines) {
        const std::string text = Utf16ToUtf8(TextoFinal(lines));
        std::string piece;
        for (std::size_t i = 0; i < text.size();) {
            if (text[i] == ':' && i + 1 < text.size() &&
                (std::isalpha(static_cast<unsigned char>(text[i + 1])) || text[i + 1] == '_')) {
                std::size_t j = i + 1;
                while (j < text.size() &&
                       (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '_'))
                    ++j;
                std::string name = text.substr(i + 1, j - i - 1);
                for (char& c : name)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                FPieces.push_back(std::move(piece));
                piece.clear();
                FNames.push_back(std::move(name));
                i = j;
            } else {
                piece += text[i++];
            }
        }
        FPieces.push_back(std::move(piece));
    }

    std::string With(MYSQL* m, std::initializer_list<TValue> values) const {
        std::string out;
        out.reserve(FPieces.size() * 16 + 256);
        for (std::size_t k = 0; k < FNames.size(); ++k) {
            out += FPieces[k];
            const TValue* v = nullptr;
            for (const TValue& x : values)
                if (x.name == FNames[k]) v = &x;
            if (!v) throw std::runtime_error("no value for :" + FNames[k]);
            if (v->isText) {
                const std::size_t at = out.size();
                out.resize(at + v->text.size() * 2 + 2);
                out[at] = '\'';
                const unsigned long n = mysql_real_escape_string(m, out.data() + at + 1,
                                                                 v->text.data(), v->text.size());
                out.resize(at + 1 + n);
                out += '\'';
            } else {
                out += std::to_string(v->number);
            }
        }
        out += FPieces.back();
        return out;
    }

private:
    std::vector<std::string> FPieces; // one more than the names
    std::vector<std::string> FNames;
};

TLinhasSQL Stored(std::u16string_view name) {
    return ConsultaArmazenada(name).SQL;
}

struct TStatements {
    TStatement nameCheck{SqlVerificaConta()}, accountInsert{SqlInsereConta()}, login{SqlLogin()},
        salt{SqlSalConta()}, characterInsert{SqlInserePersonagem()}, experience{SqlExperiencia()},
        characterLoad{Stored(u"qryPersonagem")}, opponent{Stored(u"qryBuscaAdversario")},
        ranking{Stored(u"qryRanking")}, energy{Stored(u"qryDescontaEnergia")},
        audit{Stored(u"qryLog")}, fight{Stored(u"qryRegistraLuta")},
        lock{Stored(u"qryTravaPersonagens")};
};

[[noreturn]] void Fail(MYSQL* m) {
    throw std::runtime_error(std::to_string(mysql_errno(m)) + " " + mysql_error(m));
}

// A statement without rows (a multi-statement text's results all read).
void Exec(MYSQL* m, std::string_view sql) {
    if (mysql_real_query(m, sql.data(), sql.size()) != 0) Fail(m);
    for (;;) {
        if (MYSQL_RES* r = mysql_store_result(m))
            mysql_free_result(r);
        else if (mysql_field_count(m) != 0)
            Fail(m);
        const int next = mysql_next_result(m);
        if (next > 0) Fail(m);
        if (next < 0) break;
    }
}

long Int(MYSQL_ROW row, unsigned i) {
    return row[i] ? std::strtol(row[i], nullptr, 10) : 0;
}

// A SELECT: all rows fetched (as a store does), each handed to `row`; the count of rows.
template <class F> long Select(MYSQL* m, const std::string& sql, F&& row) {
    if (mysql_real_query(m, sql.data(), sql.size()) != 0) Fail(m);
    MYSQL_RES* r = mysql_store_result(m);
    if (!r) Fail(m);
    long count = 0;
    try {
        while (MYSQL_ROW x = mysql_fetch_row(r)) {
            row(x, mysql_fetch_lengths(r));
            ++count;
        }
    } catch (...) {
        mysql_free_result(r);
        throw;
    }
    mysql_free_result(r);
    return count;
}

// A write as the game's flow makes it: its transaction, the statements, the commit; a failure
// rolls back what is open.
template <class F> void Write(MYSQL* m, F&& body) {
    Exec(m, "SET TRANSACTION ISOLATION LEVEL READ COMMITTED; BEGIN");
    try {
        body();
        Exec(m, "COMMIT");
    } catch (...) {
        (void)mysql_real_query(m, "ROLLBACK", 8);
        throw;
    }
}

class TClient {
public:
    TClient(const TOptions& o, const TStatements& st, int index)
        : O(o), S(st), Index(index), Rng(static_cast<unsigned>(index) + 17) {}
    ~TClient() {
        if (M) mysql_close(M);
    }

    long Run() {
        M = mysql_init(nullptr);
        if (!M) throw std::runtime_error("mysql_init failed");
        // The session's character set as the driver's connection sets it.
        mysql_options(M, MYSQL_SET_CHARSET_NAME, "utf8");
        if (!mysql_real_connect(M, O.host.c_str(), O.user.c_str(), O.password.c_str(),
                                O.database.c_str(), O.port, nullptr, CLIENT_MULTI_STATEMENTS))
            Fail(M);
        ::Exec(M, "SET NAMES 'utf8'");
        ++Steps;
        for (int round = 0; round < O.rounds; ++round)
            PlayRound(round);
        return Steps;
    }

private:
    // The character as qryPersonagem reads it: the fields the flow takes.
    struct TCharacter {
        std::string nome;
        long nivel = 0, ataque = 0, defesa = 0, hp = 0, xp = 0, energiaMaxima = 0, energia = 0,
             pontos = 0;
    };

    long CharacterLoad(long id, TCharacter* into) {
        ++Steps;
        return Select(M, S.characterLoad.With(M, {Number("id_conta", id)}),
                      [&](MYSQL_ROW r, const unsigned long* len) {
                          if (!into) return;
                          into->nome.assign(r[1] ? r[1] : "", r[1] ? len[1] : 0);
                          into->nivel = Int(r, 2);
                          into->energiaMaxima = Int(r, 3);
                          into->energia = Int(r, 4);
                          into->ataque = Int(r, 5);
                          into->defesa = Int(r, 6);
                          into->hp = Int(r, 7);
                          into->xp = Int(r, 8);
                          into->pontos = Int(r, 9);
                      });
    }

    // The login check: the account's salt, the value derived with it, the check; the account's id.
    long LoginCheck(const std::string& login, const std::u16string& senha) {
        ++Steps;
        std::string sal;
        const long salRows = Select(M, S.salt.With(M, {Text("login", login)}),
                                    [&](MYSQL_ROW r, const unsigned long* len) {
                                        sal.assign(r[0] ? r[0] : "", r[0] ? len[0] : 0);
                                    });
        const std::string valor =
            Utf16ToUtf8(SenhaProtegida(senha, salRows == 1 ? Utf8ToUtf16(sal) : u""));
        long id = 0;
        const long rows = Select(M, S.login.With(M, {Text("login", login), Text("senha", valor)}),
                                 [&](MYSQL_ROW r, const unsigned long*) { id = Int(r, 0); });
        if (rows != 1) throw std::runtime_error("login check found no single account");
        return id;
    }

    // The character with its level's experience figure.
    TCharacter Load(long id) {
        TCharacter c;
        if (CharacterLoad(id, &c) == 0) throw std::runtime_error("character load found no row");
        ++Steps;
        Select(M, S.experience.With(M, {Number("nivel", c.nivel)}),
               [&](MYSQL_ROW r, const unsigned long*) { (void)Int(r, 0); });
        return c;
    }

    TCharacter Management(long id) {
        TCharacter c = Load(id);
        ++Steps;
        Select(M, S.ranking.With(M, {}), [&](MYSQL_ROW r, const unsigned long*) {
            (void)std::strtoll(r[2] ? r[2] : "0", nullptr, 10);
        });
        return c;
    }

    long Pick(long id) {
        Load(id);
        ++Steps;
        long adversario = 0;
        TCharacter a;
        Select(M, S.opponent.With(M, {Number("id_conta", id)}),
               [&](MYSQL_ROW r, const unsigned long* len) {
                   adversario = Int(r, 0);
                   a.nome.assign(r[1] ? r[1] : "", r[1] ? len[1] : 0);
                   a.ataque = Int(r, 5);
                   a.defesa = Int(r, 6);
                   a.nivel = Int(r, 2);
                   a.hp = Int(r, 7);
               });
        return adversario;
    }

    // Inside a fight's or a flight's write: both rows locked, the player's energy less the point.
    long LockedEnergy(long id, long adversario) {
        long energia = 0;
        Select(M, S.lock.With(M, {Number("id_conta", id), Number("id_adversario", adversario)}),
               [&](MYSQL_ROW r, const unsigned long*) {
                   if (Int(r, 0) == id) energia = Int(r, 1);
               });
        return energia > 0 ? energia - 1 : energia;
    }
    void Energy(long id, long value) {
        Exec(M, S.energy.With(M, {Number("id_conta", id), Number("energia_atual", value)}));
    }
    void FightRow(long winner, long loser) {
        Exec(M, S.fight.With(M, {Number("id_conta_ganhadora", winner),
                                 Number("id_conta_perdedora", loser)}));
    }

    void PlayRound(int round) {
        const std::string login =
            O.prefix + "-c" + std::to_string(Index) + "-r" + std::to_string(round);
        const std::u16string senha = Utf8ToUtf16("senha-" + login);
        long taken = 0;
        ++Steps;
        Select(M, S.nameCheck.With(M, {Text("login", login)}),
               [&](MYSQL_ROW r, const unsigned long*) { taken = Int(r, 0); });
        if (taken > 0) return;

        ++Steps;
        Write(M, [&] {
            const std::string nova = Utf16ToUtf8(SenhaProtegidaNova(senha, O.senhaIteracoes));
            Exec(M, S.accountInsert.With(M, {Text("login", login), Text("senha", nova)}));
        });
        long id = LoginCheck(login, senha);
        if (CharacterLoad(id, nullptr) != 0)
            throw std::runtime_error("a new account has a character");
        ++Steps;
        Write(M, [&] {
            Exec(M, S.characterInsert.With(M, {Number("id_conta", id),
                                               Text("nome_personagem", "Herói " + login),
                                               Number("ataque", 5), Number("defesa", 4),
                                               Number("hp", 13), Number("pontos_distribuir", 0)}));
        });
        Management(id);

        // The player comes back: the login, the character, the audit entry.
        id = LoginCheck(login, senha);
        if (CharacterLoad(id, nullptr) == 0)
            throw std::runtime_error("character load found no row");
        const std::string descricao = login + " entrou";
        ++Steps;
        Write(M, [&] {
            Exec(M, S.audit.With(M, {Text("tipo_log", "LOGIN"), Number("id_conta", id),
                                     Text("descricao_log", descricao), Text("ip_log", "127.0.0.1"),
                                     Text("usuario_so_log", "rivalon_load"),
                                     Text("nome_estacao_log", "carga"),
                                     Text("mac_log", "00-00-00-00-00-00"),
                                     Text("versao_sistema_log", "1.0.0.0"),
                                     Text("ip_internet_log", "127.0.0.1")}));
        });
        Management(id);

        // "Lutar!": the fight of the first pick (none against an empty pick), its row before the
        // energy; then a fresh pick and the flight from it, the energy before the opponent's win.
        long adversario = Pick(id);
        const bool won = std::uniform_int_distribution<int>(0, 1)(Rng) == 1;
        if (adversario > 0) {
            ++Steps;
            Write(M, [&] {
                const long energia = LockedEnergy(id, adversario);
                FightRow(won ? id : adversario, won ? adversario : id);
                Energy(id, energia);
            });
        }
        adversario = Pick(id);
        ++Steps;
        Write(M, [&] {
            Energy(id, LockedEnergy(id, adversario));
            if (adversario > 0) FightRow(adversario, id);
        });
    }

    const TOptions& O;
    const TStatements& S;
    const int Index;
    std::mt19937 Rng;
    MYSQL* M = nullptr;
    long Steps = 0;
};

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    TOptions o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "missing value after %s\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--host")
            o.host = next();
        else if (a == "--port")
            o.port = static_cast<unsigned>(std::stoul(next()));
        else if (a == "--user")
            o.user = next();
        else if (a == "--password")
            o.password = next();
        else if (a == "--database")
            o.database = next();
        else if (a == "--clients")
            o.clients = std::stoi(next());
        else if (a == "--rounds")
            o.rounds = std::stoi(next());
        else if (a == "--prefix")
            o.prefix = next();
        else if (a == "--senha-iteracoes")
            o.senhaIteracoes = static_cast<uint32_t>(std::stoul(next()));
        else {
            std::fprintf(stderr, "unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    if (o.prefix.empty())
        o.prefix =
            "mix" +
            std::to_string(std::chrono::system_clock::now().time_since_epoch().count() % 100000000);
    mysql_library_init(0, nullptr, nullptr);
    const TStatements st;
    std::atomic<long> statements{0};
    std::atomic<bool> failed{false};
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = CpuSeconds();
    std::vector<std::thread> threads;
    for (int i = 0; i < o.clients; ++i)
        threads.emplace_back([&, i] {
            mysql_thread_init();
            try {
                statements += TClient(o, st, i).Run();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "client %d: %s\n", i, e.what());
                failed = true;
            }
            mysql_thread_end();
        });
    for (auto& t : threads)
        t.join();
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = CpuSeconds() - cpuStart;
    const long rounds = static_cast<long>(o.clients) * o.rounds;
    std::printf(
        "load_mix_bench: %d clients x %d rounds through Connector/C: %.2f s, %.1f rounds per s\n",
        o.clients, o.rounds, wall, static_cast<double>(rounds) / wall);
    std::printf("csv,%d,%ld,%.3f,%.1f,%.3f\n", o.clients, rounds, wall,
                static_cast<double>(statements) / wall, cpu);
    return failed ? 1 : 0;
}
