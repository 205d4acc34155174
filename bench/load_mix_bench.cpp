// The load driver's statement mix through MariaDB Connector/C, for the throughput comparison:
// N threads, each with its own connection, play the same round as tools/rivalon_load (the same
// statement texts, from the game's stored components, with the parameters written in as escaped
// literals, writes in START TRANSACTION / COMMIT) and the run prints rounds and statements per
// second in the driver's "csv" form.
//
//   load_mix_bench --port N [--host H] [--user U] [--password P] [--database D]
//                  --clients N --rounds M [--prefix TEXT] [--senha-iteracoes N]
//
// Passwords as the game sends them: the insert stores the salted hash with N iterations (default
// the game's), the login reads the account's salt and derives the value its check compares. As
// in the driver, the salt read, the hash and the check count as the one login check.

#include "game/Senha.h"
#include "game/uPrincipalDados.h"
#include "platform/CodePage.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mysql.h>
#include <random>
#include <stdexcept>
#include <string>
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

// The statement text of a list of lines with each ":name" replaced by its value: a quoted,
// escaped string or plain digits.
class TStatement {
public:
    explicit TStatement(TLinhasSQL lines) : FText(Utf16ToUtf8(TextoFinal(lines))) {}
    std::string With(MYSQL* m, const std::map<std::string, std::string>& text,
                     const std::map<std::string, long>& numbers) const {
        std::string out;
        for (std::size_t i = 0; i < FText.size();) {
            if (FText[i] == ':' && i + 1 < FText.size() &&
                (std::isalpha(static_cast<unsigned char>(FText[i + 1])) || FText[i + 1] == '_')) {
                std::size_t j = i + 1;
                while (j < FText.size() &&
                       (std::isalnum(static_cast<unsigned char>(FText[j])) || FText[j] == '_'))
                    ++j;
                std::string name = FText.substr(i + 1, j - i - 1);
                for (char& c : name)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                if (auto t = text.find(name); t != text.end()) {
                    std::string esc(t->second.size() * 2 + 1, '\0');
                    esc.resize(mysql_real_escape_string(m, esc.data(), t->second.data(),
                                                        t->second.size()));
                    out += '\'' + esc + '\'';
                } else if (auto n = numbers.find(name); n != numbers.end()) {
                    out += std::to_string(n->second);
                } else {
                    throw std::runtime_error("no value for :" + name);
                }
                i = j;
            } else {
                out += FText[i++];
            }
        }
        return out;
    }

private:
    std::string FText;
};

struct TStatements {
    TStatement nameCheck{SqlVerificaConta()}, accountInsert{SqlInsereConta()}, login{SqlLogin()},
        salt{SqlSalConta()}, characterInsert{SqlInserePersonagem()}, experience{SqlExperiencia()},
        characterLoad{ConsultaArmazenada(u"qryPersonagem").SQL},
        opponent{ConsultaArmazenada(u"qryBuscaAdversario").SQL},
        ranking{ConsultaArmazenada(u"qryRanking").SQL},
        energy{ConsultaArmazenada(u"qryDescontaEnergia").SQL},
        audit{ConsultaArmazenada(u"qryLog").SQL}, fight{ConsultaArmazenada(u"qryRegistraLuta").SQL};
};

void Run(MYSQL* m, const std::string& sql) {
    if (mysql_real_query(m, sql.data(), sql.size()) != 0) throw std::runtime_error(mysql_error(m));
    if (MYSQL_RES* r = mysql_store_result(m))
        mysql_free_result(r);
    else if (mysql_field_count(m) != 0)
        throw std::runtime_error(mysql_error(m));
}

// The first row's columns of a SELECT (all rows are fetched, as a store does).
std::vector<std::string> Row(MYSQL* m, const std::string& sql, long* rows = nullptr) {
    if (mysql_real_query(m, sql.data(), sql.size()) != 0) throw std::runtime_error(mysql_error(m));
    MYSQL_RES* r = mysql_store_result(m);
    if (!r) throw std::runtime_error(mysql_error(m));
    std::vector<std::string> first;
    const unsigned n = mysql_num_fields(r);
    long count = 0;
    while (MYSQL_ROW row = mysql_fetch_row(r)) {
        const unsigned long* len = mysql_fetch_lengths(r);
        if (count++ == 0)
            for (unsigned i = 0; i < n; ++i)
                first.emplace_back(row[i] ? std::string(row[i], len[i]) : std::string());
        else
            for (unsigned i = 0; i < n; ++i)
                (void)len[i];
    }
    mysql_free_result(r);
    if (rows) *rows = count;
    return first;
}

void Write(MYSQL* m, const std::vector<std::string>& statements) {
    Run(m, "SET TRANSACTION ISOLATION LEVEL READ COMMITTED; BEGIN");
    while (mysql_next_result(m) == 0) {
    }
    for (const std::string& s : statements)
        Run(m, s);
    Run(m, "COMMIT");
}

long Client(const TOptions& o, const TStatements& st, int index) {
    MYSQL* m = mysql_init(nullptr);
    if (!mysql_real_connect(m, o.host.c_str(), o.user.c_str(), o.password.c_str(),
                            o.database.c_str(), o.port, nullptr, CLIENT_MULTI_STATEMENTS))
        throw std::runtime_error(mysql_error(m));
    mysql_set_character_set(m, "utf8mb4");
    std::mt19937 rng(static_cast<unsigned>(index) + 17);
    long statements = 0;
    for (int round = 0; round < o.rounds; ++round) {
        const std::string login =
            o.prefix + "-c" + std::to_string(index) + "-r" + std::to_string(round);
        const std::u16string senha = Utf8ToUtf16("senha-" + login);
        Row(m, st.nameCheck.With(m, {{"login", login}}, {}));
        const std::string nova = Utf16ToUtf8(SenhaProtegidaNova(senha, o.senhaIteracoes));
        Write(m, {st.accountInsert.With(m, {{"login", login}, {"senha", nova}}, {})});
        long rows = 0;
        const auto sal = Row(m, st.salt.With(m, {{"login", login}}, {}), &rows);
        const std::string valor =
            Utf16ToUtf8(SenhaProtegida(senha, rows == 1 ? Utf8ToUtf16(sal.at(0)) : u""));
        const long id = std::strtol(
            Row(m, st.login.With(m, {{"login", login}, {"senha", valor}}, {}), &rows).at(0).c_str(),
            nullptr, 10);
        Write(m, {st.characterInsert.With(m, {{"nome_personagem", "Herói " + login}},
                                          {{"id_conta", id},
                                           {"ataque", 5},
                                           {"defesa", 4},
                                           {"hp", 13},
                                           {"pontos_distribuir", 0}})});
        Write(m, {st.audit.With(m,
                                {{"tipo_log", "LOGIN"},
                                 {"descricao_log", login + " entrou"},
                                 {"ip_log", "127.0.0.1"},
                                 {"usuario_so_log", "load_mix_bench"},
                                 {"nome_estacao_log", "carga"},
                                 {"mac_log", "00-00-00-00-00-00"},
                                 {"versao_sistema_log", "1.0.0.0"},
                                 {"ip_internet_log", "127.0.0.1"}},
                                {{"id_conta", id}})});
        const auto ch = Row(m, st.characterLoad.With(m, {}, {{"id_conta", id}}));
        const long energia = std::strtol(ch.at(4).c_str(), nullptr, 10);
        const long nivel = std::strtol(ch.at(2).c_str(), nullptr, 10);
        Row(m, st.experience.With(m, {}, {{"nivel", nivel}}));
        Row(m, st.ranking.With(m, {}, {}));
        const auto adv = Row(m, st.opponent.With(m, {}, {{"id_conta", id}}));
        const long adversario = adv.empty() ? 0 : std::strtol(adv.at(0).c_str(), nullptr, 10);
        const bool won = std::uniform_int_distribution<int>(0, 1)(rng) == 1;
        auto fight = [&](long winner, long loser, long value) {
            std::vector<std::string> s;
            if (adversario > 0)
                s.push_back(st.fight.With(
                    m, {}, {{"id_conta_ganhadora", winner}, {"id_conta_perdedora", loser}}));
            s.push_back(st.energy.With(m, {}, {{"id_conta", id}, {"energia_atual", value}}));
            Write(m, s);
        };
        fight(won ? id : adversario, won ? adversario : id, energia - 1);
        fight(adversario, id, energia - 2);
        statements += 11;
    }
    mysql_close(m);
    return statements;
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
    std::vector<std::thread> threads;
    for (int i = 0; i < o.clients; ++i)
        threads.emplace_back([&, i] {
            mysql_thread_init();
            try {
                statements += Client(o, st, i);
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
    const long rounds = static_cast<long>(o.clients) * o.rounds;
    std::printf(
        "load_mix_bench: %d clients x %d rounds through Connector/C: %.2f s, %.1f rounds per s\n",
        o.clients, o.rounds, wall, static_cast<double>(rounds) / wall);
    std::printf("csv,%d,%ld,%.3f,%.1f\n", o.clients, rounds, wall,
                static_cast<double>(statements) / wall);
    return failed ? 1 : 0;
}
