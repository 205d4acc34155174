// Load driver: N client threads, each with its own connection component, play the game's
// statement sequence round after round against a server (or a list of servers), with the
// statement texts, stored parameters and fields of the game's own components. It prints
// throughput and p50/p99 latency per statement, then checks the database: every write whose
// commit was acknowledged is there exactly once, none that was rolled back left a row, and one
// whose commit got no answer is there at most once. Exit status 1 on any mismatch.
//
//   rivalon_load [-h HOST[,HOST:PORT...]] [-P PORT] [-u USER] [-p PASSWORD] [-D DB]
//                --clients N --rounds M [--check-user U] [--check-password P] [--spread]
//                [--prefix TEXT] [--retry-seconds S] [--pause-ms MS] [--csv] [--conflicts K]
//                [--senha-iteracoes N]
//
// --csv adds the line "csv,CLIENTS,ROUNDS DONE,SECONDS,STATEMENTS PER SECOND,CPU SECONDS" (a
// statement is a timed step of the table; the CPU time is the process's, user and system, over
// the same span as the seconds), which scripts/bench-load.sh reads.
//
// Passwords go as the window sends them: the account insert stores a salted hash and the login
// reads the account's salt before its check (the login check's time includes the salt read and
// the hash). --senha-iteracoes N sets the new accounts' iteration count (default the game's);
// tests pass a small one, as the statements are the same and the derivation is client CPU only.
//
// --conflicts K (with two servers or more): after the run, K times two sessions on the first two
// servers lower the same character's energy in transactions that overlap; a multi-primary
// cluster must refuse one of them at its commit (a certification conflict, raised to the handler
// and rolled back), and the final check holds the value of the one that was acknowledged.
#include "components/MySQLUniProvider.h"
#include "components/Uni.h"
#include "dac/common/DBAccess.h"
#include "game/FluxoJogo.h"
#include "game/Senha.h"
#include "game/uPrincipalDados.h"
#include "platform/CodePage.h"
#include "platform/Exception.h"
#include "platform/IntegerText.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <thread>
#include <vector>

using namespace rivalon;
using Clock = std::chrono::steady_clock;

namespace {

struct TOptions {
    std::string Host = "127.0.0.1";
    int Port = 3306;
    std::string User = "talmorin";
    std::string Password;
    std::string Database = "halcyra";
    std::string CheckUser;
    std::string CheckPassword;
    bool CheckPasswordGiven = false;
    int Clients = 1;
    int Rounds = 1;
    bool Spread = false;
    std::string Prefix;
    int RetrySeconds = 60;
    int PauseMs = 0;
    bool Csv = false;
    int Conflicts = 0;
    int SenhaIteracoes = static_cast<int>(kIteracoesSenha);
};

// The statements of one round, in the order a player meets them.
enum TStatement : int {
    stNameCheck,
    stAccountInsert,
    stLoginCheck,
    stCharacterInsert,
    stAuditInsert,
    stCharacterLoad,
    stExperience,
    stRanking,
    stOpponent,
    stFight,
    stFlight,
    stConnect,
    kStatementCount
};
constexpr const char* kStatementNames[kStatementCount] = {
    "account name check", "account insert", "login check",
    "character insert",   "audit insert",   "character load",
    "experience lookup",  "ranking",        "opponent pick",
    "recorded fight",     "flight",         "connect"};

enum class TOutcome { Committed, RolledBack, Unknown };

// One write transaction as the client saw it end.
struct TWrite {
    enum Kind { Account, Character, Audit, Fight, Energy } kind;
    std::string key; // login (account, character, energy) or audit description
    int32_t a = 0;   // fight: winner; energy: value written
    int32_t b = 0;   // fight: loser
    TOutcome outcome = TOutcome::RolledBack;
};

struct TClientResult {
    std::vector<std::vector<double>> latencies = std::vector<std::vector<double>>(kStatementCount);
    long failures[kStatementCount] = {};
    std::vector<TWrite> writes;
    std::vector<std::string> firstErrors; // a few, for the report
    long roundsDone = 0;
    long roundsAbandoned = 0;
    bool gaveUp = false;
};

std::u16string U16(const std::string& s) {
    return Utf8ToUtf16(s);
}
std::string U8(const std::u16string& s) {
    return Utf16ToUtf8(s);
}

[[noreturn]] void Usage(const char* why) {
    std::fprintf(
        stderr,
        "rivalon_load: %s\n"
        "usage: rivalon_load [-h HOST[,HOST:PORT...]] [-P PORT] [-u USER] [-p PASSWORD] [-D DB]\n"
        "                    --clients N --rounds M [--check-user U] [--check-password P]\n"
        "                    [--spread] [--prefix TEXT] [--retry-seconds S] [--pause-ms MS] "
        "[--csv]\n"
        "                    [--conflicts K] [--senha-iteracoes N]\n",
        why);
    std::exit(2);
}

int ToInt(const std::string& s, const char* what, int min) {
    // Blanks before the number are allowed, as a shell may pass them; nothing after it.
    std::string_view t = s;
    while (!t.empty() && (t.front() == ' ' || (t.front() >= '\t' && t.front() <= '\r')))
        t.remove_prefix(1);
    const std::optional<int64_t> v = ParseInt64(t);
    if (!v || *v < min || *v > 1000000) Usage(what);
    return static_cast<int>(*v);
}

TOptions ParseArgs(int argc, char** argv) {
    TOptions o;
    auto value = [&](int& i, const char* name) -> std::string {
        if (i + 1 >= argc) Usage(name);
        return argv[++i];
    };
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h")
            o.Host = value(i, "-h needs a host");
        else if (a == "-P")
            o.Port = ToInt(value(i, "-P needs a port"), "bad port", 1);
        else if (a == "-u")
            o.User = value(i, "-u needs a user");
        else if (a == "-p")
            o.Password = value(i, "-p needs a password");
        else if (a.rfind("-p", 0) == 0 && a.size() > 2 && a[2] != '-')
            o.Password = a.substr(2);
        else if (a == "-D")
            o.Database = value(i, "-D needs a database");
        else if (a == "--clients")
            o.Clients = ToInt(value(i, "--clients needs N"), "bad --clients", 1);
        else if (a == "--rounds")
            o.Rounds = ToInt(value(i, "--rounds needs M"), "bad --rounds", 1);
        else if (a == "--check-user")
            o.CheckUser = value(i, "--check-user needs a user");
        else if (a == "--check-password") {
            o.CheckPassword = value(i, "--check-password needs a password");
            o.CheckPasswordGiven = true;
        } else if (a == "--spread")
            o.Spread = true;
        else if (a == "--prefix")
            o.Prefix = value(i, "--prefix needs a text");
        else if (a == "--retry-seconds")
            o.RetrySeconds = ToInt(value(i, "--retry-seconds needs S"), "bad --retry-seconds", 0);
        else if (a == "--pause-ms")
            o.PauseMs = ToInt(value(i, "--pause-ms needs MS"), "bad --pause-ms", 0);
        else if (a == "--csv")
            o.Csv = true;
        else if (a == "--conflicts")
            o.Conflicts = ToInt(value(i, "--conflicts needs K"), "bad --conflicts", 0);
        else if (a == "--senha-iteracoes")
            o.SenhaIteracoes = ToInt(value(i, "--senha-iteracoes needs N"), "bad --senha-iteracoes",
                                     static_cast<int>(kIteracoesSenhaMinimo));
        else
            Usage(("unknown argument " + a).c_str());
    }
    if (o.CheckUser.empty()) o.CheckUser = o.User;
    if (!o.CheckPasswordGiven) o.CheckPassword = o.Password;
    if (o.Prefix.empty()) {
        // Unique per run, so that runs against the same database check only their own rows.
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        char buf[32];
        std::snprintf(buf, sizeof buf, "ld%llx",
                      static_cast<unsigned long long>(
                          std::chrono::duration_cast<std::chrono::milliseconds>(now).count()));
        o.Prefix = buf;
    }
    return o;
}

// The server list as the client of number `index` is given it: with --spread each client starts
// on a different entry and keeps the others, in order, behind it.
std::u16string ServersFor(const TOptions& o, int index) {
    std::vector<std::string> entries;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = o.Host.find(',', start);
        entries.push_back(o.Host.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    const std::size_t n = entries.size();
    const std::size_t first = o.Spread ? static_cast<std::size_t>(index) % n : 0;
    std::string list;
    for (std::size_t i = 0; i < n; ++i) {
        if (i) list += ',';
        list += entries[(first + i) % n];
    }
    return U16(list);
}

std::string MessageOf(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const EDAError& x) {
        return std::to_string(x.ErrorCode()) + " " + x.what();
    } catch (const std::exception& x) {
        return x.what();
    } catch (...) {
        return "unknown exception";
    }
}

// A commit that failed because the answer never came may or may not have been applied; one the
// server refused (a deadlock, a certification conflict) was not.
bool AnswerLost(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const EDAError& x) {
        return x.ErrorCode() >= 2000 || x.ErrorCode() == 0 || x.IsFatalError();
    } catch (...) {
        return true;
    }
}

// The game's components on one connection: qryAux for the run-time statements and the stored
// queries with their stored parameters and fields, built as the window builds them.
class TGameSession {
public:
    TGameSession(const TOptions& o, int index) {
        conexao.SetName(u"conexao");
        conexao.SetProviderName(u"mySQL");
        conexao.SetPort(o.Port);
        conexao.SetDatabase(U16(o.Database));
        conexao.SetUsername(U16(o.User));
        conexao.SetPassword(U16(o.Password));
        conexao.SetServer(ServersFor(o, index));
        conexao.SetLoginPrompt(false);
        for (const TConsultaArmazenada& d : ConsultasArmazenadas())
            FQueries[std::u16string(d.Name)] = CriaConsulta(conexao, d);
        FFluxo = std::make_unique<TFluxoJogo>(
            TComponentesJogo{conexao, Query(u"qryAux"), Query(u"qryPersonagem"),
                             Query(u"qryBuscaAdversario"), Query(u"qryRanking"),
                             Query(u"qryDescontaEnergia"), Query(u"qryLog"),
                             Query(u"qryRegistraLuta"), Query(u"qryTravaPersonagens")},
            TOpcoesSenha{false, static_cast<uint32_t>(o.SenhaIteracoes)});
    }
    ~TGameSession() {
        for (auto& [name, q] : FQueries) {
            try {
                q->Close();
            } catch (...) {
            }
        }
        try {
            conexao.Disconnect();
        } catch (...) {
        }
    }

    TUniQuery& Query(std::u16string_view name) { return *FQueries.at(std::u16string(name)); }

    // The game's flows on these components, passwords bound as the window binds them.
    TFluxoJogo& Fluxo() { return *FFluxo; }

    TUniConnection conexao;

private:
    std::map<std::u16string, std::unique_ptr<TUniQuery>> FQueries;
    std::unique_ptr<TFluxoJogo> FFluxo;
};

class TClient {
public:
    TClient(const TOptions& o, int index, TClientResult& r)
        : O(o), Index(index), R(r), Rng(std::random_device{}() + index) {}

    void Run() {
        TGameSession s(O, Index);
        for (int round = 0; round < O.Rounds; ++round) {
            if (!EnsureConnected(s)) {
                R.gaveUp = true;
                return;
            }
            if (PlayRound(s, round))
                ++R.roundsDone;
            else
                ++R.roundsAbandoned;
            if (O.PauseMs) std::this_thread::sleep_for(std::chrono::milliseconds(O.PauseMs));
        }
    }

private:
    // A lost server is an ordinary evening: keep trying (the next server of the list, or the
    // same one back from a restart) for the retry period.
    bool EnsureConnected(TGameSession& s) {
        const auto deadline = Clock::now() + std::chrono::seconds(O.RetrySeconds);
        for (;;) {
            if (s.conexao.Connected()) return true;
            const auto start = Clock::now();
            try {
                s.conexao.Connect();
                Record(stConnect, start);
                return true;
            } catch (...) {
                Fail(stConnect, std::current_exception());
            }
            if (Clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }

    void Record(TStatement st, Clock::time_point start) {
        R.latencies[st].push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }

    void Fail(TStatement st, const std::exception_ptr& e) {
        ++R.failures[st];
        if (R.firstErrors.size() < 5)
            R.firstErrors.push_back(std::string(kStatementNames[st]) + ": " + MessageOf(e));
    }

    // A read; false when it failed.
    template <class F> bool Read(TStatement st, F&& body) {
        const auto start = Clock::now();
        try {
            body();
            Record(st, start);
            return true;
        } catch (...) {
            Fail(st, std::current_exception());
            return false;
        }
    }

    // A write of the game's flow (its transaction and rollback are the flow's), timed; `body`
    // returns false when the flow had nothing to write. The outcome is what the check expects.
    template <class F> TOutcome Write(TGameSession& s, TStatement st, F&& body) {
        const auto start = Clock::now();
        try {
            if (body()) Record(st, start);
            return TOutcome::Committed;
        } catch (...) {
            const std::exception_ptr e = std::current_exception();
            Fail(st, e);
            return s.Fluxo().FalhaNoCommit() && AnswerLost(e) ? TOutcome::Unknown
                                                              : TOutcome::RolledBack;
        }
    }

    // The round is a player's evening in the window's order: registering, the first login (no
    // character yet), the character's creation and the management page; a later login (the
    // audit entry and the management page again); "Lutar!" and the fight, then a fresh pick and
    // the flight from it. Between the two picks the round skips the management refresh that
    // leaving the fight page makes: it would only repeat the reads measured before.
    bool PlayRound(TGameSession& s, int round) {
        TFluxoJogo& f = s.Fluxo();
        const std::string login =
            O.Prefix + "-c" + std::to_string(Index) + "-r" + std::to_string(round);
        const std::u16string login16 = U16(login);
        const std::u16string senha = U16("senha-" + login);
        bool livre = false;
        if (!Read(stNameCheck, [&] { livre = f.LoginDisponivel(login16); })) return false;
        if (!livre) return false;

        TOutcome outcome = Write(s, stAccountInsert, [&] {
            f.CriaConta(login16, senha);
            return true;
        });
        R.writes.push_back({TWrite::Account, login, 0, 0, outcome});
        if (outcome != TOutcome::Committed) return false;

        int32_t id = 0;
        // btnLoginClick: the check, then the account's character.
        auto logIn = [&](bool comPersonagem) {
            if (!Read(stLoginCheck, [&] {
                    const std::optional<int32_t> conta = f.Entra(login16, senha);
                    if (!conta) throw Exception(u"login check found no single account");
                    id = *conta;
                }))
                return false;
            return Read(stCharacterLoad, [&] {
                if (f.TemPersonagem(id) != comPersonagem)
                    throw Exception(comPersonagem ? u"character load found no row"
                                                  : u"a new account has a character");
            });
        };
        int32_t energia = 0;
        int32_t nivel = 0;
        // procCarregaPersonagem: the character, then its level's experience figure.
        auto load = [&] {
            if (!Read(stCharacterLoad, [&] {
                    if (!f.TemPersonagem(id)) throw Exception(u"character load found no row");
                    const TPersonagem p = f.PersonagemLido();
                    energia = p.Energia;
                    nivel = p.Nivel;
                }))
                return false;
            return Read(stExperience, [&] { (void)f.ExperienciaDoNivel(nivel); });
        };
        // procAtualizaGerenciamento: the character and the ranking.
        auto management = [&] {
            if (!load()) return false;
            return Read(stRanking, [&] {
                f.AtualizaRanking();
                TUniQuery& q = s.Query(u"qryRanking");
                for (q.First(); !q.Eof(); q.Next())
                    (void)q.FieldByName(u"qtd_vitorias").AsLargeInt();
            });
        };
        if (!logIn(false)) return false;

        outcome = Write(s, stCharacterInsert, [&] {
            // The ten points spent as a player may: 1 + 4, 1 + 3, 10 + 3.
            f.CriaPersonagem(id, [&] { return TNovoPersonagem{u"Herói " + login16, 5, 4, 13, 0}; });
            return true;
        });
        R.writes.push_back({TWrite::Character, login, 0, 0, outcome});
        if (outcome != TOutcome::Committed || !management()) return false;

        // The player comes back: a login that finds the character writes the audit entry. Its
        // description names the round's login, so that the check finds this run's rows; where it
        // comes from is the driver's own.
        if (!logIn(true)) return false;
        const std::string descricao = login + " entrou";
        outcome = Write(s, stAuditInsert, [&] {
            f.RegistraLog(id, {U16(descricao), u"LOGIN", u"127.0.0.1", u"rivalon_load", u"carga",
                               u"00-00-00-00-00-00", u"1.0.0.0", u"127.0.0.1"});
            return true;
        });
        R.writes.push_back({TWrite::Audit, descricao, 0, 0, outcome});
        if (outcome != TOutcome::Committed || !management()) return false;

        // "Lutar!" (btnLutarClick): the character read again, for the energy the server holds
        // now, then the opponent pick of the fight page.
        int32_t adversario = 0;
        auto pick = [&] {
            if (!load()) return false;
            return Read(stOpponent, [&] { adversario = f.BuscaAdversario(id).IdConta; });
        };
        // The flow's fight or flight of a fresh pick: both characters' rows locked and the energy
        // read, the fight row and the point of energy in one transaction (an empty pick's fight
        // records nothing).
        auto record = [&](TStatement st, bool flight, bool won) -> bool {
            TSituacaoEscolha situacao = TSituacaoEscolha::sePendente;
            const int32_t winner = won ? id : adversario;
            const int32_t loser = won ? adversario : id;
            bool escreveu = true;
            const TOutcome o = Write(s, st, [&] {
                if (flight) {
                    f.RegistraFuga(situacao, id, adversario);
                } else {
                    f.RegistraLuta(situacao, id, adversario,
                                   won ? TResultadoCombate::rcVitoria
                                       : TResultadoCombate::rcDerrota);
                    escreveu = situacao != TSituacaoEscolha::sePendente;
                }
                return escreveu;
            });
            if (!escreveu) return true;
            // The value written is the one computed from the server's energy.
            const int32_t nova = f.EnergiaGravada().value_or(energia > 0 ? energia - 1 : energia);
            R.writes.push_back({TWrite::Energy, login, nova, 0, o});
            // The fight row shares the transaction's outcome.
            if (adversario > 0) R.writes.push_back({TWrite::Fight, login, winner, loser, o});
            if (o != TOutcome::Committed) return false;
            energia = nova;
            return true;
        };
        if (!pick()) return false;
        const bool won = std::uniform_int_distribution<int>(0, 1)(Rng) == 1;
        if (!record(stFight, false, won)) return false;
        // A flight after the recorded fight would cost nothing; the player picks a new opponent
        // and flees from that one: a point of energy and the opponent's win.
        if (!pick()) return false;
        return record(stFlight, true, false);
    }

    const TOptions& O;
    const int Index;
    TClientResult& R;
    std::mt19937 Rng;
};

// Runs a statement and hands every row to `row`.
template <class F> void ForEachRow(TUniConnection& c, const std::u16string& sql, F&& row) {
    TUniQuery q;
    q.SetConnection(&c);
    q.SQL().Add(sql);
    q.Open();
    for (q.First(); !q.Eof(); q.Next())
        row(q);
    q.Close();
}

// Overlapping writes of one row from two servers; the writes join the check as one more client.
void Conflicts(const TOptions& o, std::vector<TClientResult>& results) {
    // On one server the second writer would wait for the first one's row lock instead.
    if (o.Host.find(',') == std::string::npos) {
        std::printf("conflicts: skipped, they need two servers\n");
        return;
    }
    std::string login;
    for (const TClientResult& r : results)
        for (const TWrite& w : r.writes)
            if (login.empty() && w.kind == TWrite::Character && w.outcome == TOutcome::Committed)
                login = w.key;
    if (login.empty()) {
        std::printf("conflicts: no committed character to write\n");
        return;
    }
    TOptions spread = o;
    spread.Spread = true;
    TGameSession a(spread, 0), b(spread, 1);
    a.conexao.Connect();
    b.conexao.Connect();
    // A cluster node that has just come back refuses statements (1047) until it has caught up; a
    // pair sent to it then would be refused for that, not for a certification conflict.
    for (TGameSession* s : {&a, &b}) {
        for (int tries = 0; tries < 240; ++tries) {
            bool ready = true;
            ForEachRow(s->conexao, u"show status like 'wsrep_ready'",
                       [&](TUniQuery& q) { ready = q.Fields(1).AsString() == u"ON"; });
            if (ready) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
    }
    const int32_t id = a.Fluxo().Entra(U16(login), U16("senha-" + login)).value_or(0);
    TClientResult& r = results.emplace_back();
    int refused = 0, both = 0, lost = 0;
    std::string first;
    auto lower = [&](TGameSession& s, int32_t value) {
        s.conexao.StartTransaction();
        TUniQuery& e = s.Query(u"qryDescontaEnergia");
        e.Close();
        e.ParamByName(u"id_conta").SetAsInteger(id);
        e.ParamByName(u"energia_atual").SetAsInteger(value);
        e.ExecSQL();
    };
    for (int k = 0; k < o.Conflicts; ++k) {
        // Two different values within the character's energy range (the server refuses others).
        const int32_t va = (2 * k) % 10, vb = va + 1;
        TWrite wa{TWrite::Energy, login, va}, wb{TWrite::Energy, login, vb};
        bool aStarted = false, bStarted = false;
        try {
            lower(a, va);
            aStarted = true;
            lower(b, vb);
            bStarted = true;
        } catch (...) {
            if (first.empty()) first = MessageOf(std::current_exception());
        }
        auto commit = [&](TGameSession& s, TWrite& w, bool started) -> bool {
            if (!started) {
                w.outcome = TOutcome::RolledBack;
                try {
                    if (s.conexao.InTransaction()) s.conexao.Rollback();
                } catch (...) {
                }
                return false;
            }
            try {
                s.conexao.Commit();
                w.outcome = TOutcome::Committed;
                return true;
            } catch (...) {
                const std::exception_ptr e = std::current_exception();
                w.outcome = AnswerLost(e) ? TOutcome::Unknown : TOutcome::RolledBack;
                if (first.empty()) first = MessageOf(e);
                try {
                    if (s.conexao.InTransaction()) s.conexao.Rollback();
                } catch (...) {
                }
                return false;
            }
        };
        const bool okA = commit(a, wa, aStarted);
        const bool okB = commit(b, wb, bStarted);
        r.writes.push_back(wa);
        r.writes.push_back(wb);
        if (okA && okB)
            ++both;
        else if (okA != okB)
            ++refused;
        else
            ++lost;
        if (wa.outcome == TOutcome::Unknown || wb.outcome == TOutcome::Unknown) break;
    }
    std::printf("conflicts: %d overlapping pairs on character %d: %d refused one side with an "
                "error and a rollback, "
                "%d committed both in turn, %d lost both%s%s\n",
                o.Conflicts, id, refused, both, lost,
                first.empty() ? "" : "; first error: ", first.c_str());
}

// The process's CPU time (user and system, every thread) so far, in seconds.
double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double Percentile(std::vector<double>& v, double p) {
    if (v.empty()) return 0;
    const std::size_t k =
        std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return v[k];
}

// Runs a check query on the admin connection and hands each row's fields to `row`.

// The database against what the clients saw. Returns the number of mismatches.
int Check(const TOptions& o, const std::vector<TClientResult>& results) {
    TUniConnection c;
    c.SetProviderName(u"mySQL");
    c.SetPort(o.Port);
    c.SetDatabase(U16(o.Database));
    c.SetUsername(U16(o.CheckUser));
    c.SetPassword(U16(o.CheckPassword));
    c.SetServer(U16(o.Host));
    c.SetLoginPrompt(false);
    // The check may follow a server's return: give it the retry period too.
    const auto deadline = Clock::now() + std::chrono::seconds(std::max(o.RetrySeconds, 1));
    for (;;) {
        try {
            c.Connect();
            break;
        } catch (...) {
            if (Clock::now() >= deadline) {
                std::fprintf(stderr, "check: cannot connect: %s\n",
                             MessageOf(std::current_exception()).c_str());
                return 1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
    const std::u16string like = U16("'" + o.Prefix + "-%'");
    std::map<std::string, long> accounts, characters, audits;
    std::map<std::string, int32_t> energy;
    std::map<std::pair<int32_t, int32_t>, long> fights;
    ForEachRow(
        c,
        u"select login, count(*) as n from usuarios where login like " + like + u" group by login",
        [&](TUniQuery& q) { accounts[U8(q.Fields(0).AsString())] = q.Fields(1).AsInteger(); });
    ForEachRow(c,
               u"select u.login, p.energia_atual, count(*) as n from personagens p join usuarios u "
               u"on u.id_conta = p.id_conta where u.login like " +
                   like + u" group by u.login, p.energia_atual",
               [&](TUniQuery& q) {
                   const std::string login = U8(q.Fields(0).AsString());
                   characters[login] += q.Fields(2).AsInteger();
                   energy[login] = q.Fields(1).AsInteger();
               });
    ForEachRow(c,
               u"select descricao_log, count(*) as n from log where descricao_log like " + like +
                   u" group by descricao_log",
               [&](TUniQuery& q) { audits[U8(q.Fields(0).AsString())] = q.Fields(1).AsInteger(); });
    ForEachRow(
        c,
        u"select l.id_conta_ganhadora, l.id_conta_perdedora, count(*) as n from luta l where "
        u"exists (select 1 from usuarios u where u.login like " +
            like +
            u" and u.id_conta in (l.id_conta_ganhadora, l.id_conta_perdedora)) group by 1, 2",
        [&](TUniQuery& q) {
            fights[{q.Fields(0).AsInteger(), q.Fields(1).AsInteger()}] = q.Fields(2).AsInteger();
        });

    int mismatches = 0;
    auto mismatch = [&](const std::string& what) {
        if (++mismatches <= 20) std::fprintf(stderr, "check: %s\n", what.c_str());
    };
    struct TExpect {
        long committed = 0, unknown = 0, rolledBack = 0;
    };
    std::map<std::string, TExpect> expAccounts, expCharacters, expAudits;
    std::map<std::pair<int32_t, int32_t>, TExpect> expFights;
    // Per login: the energy values that may be there (the last committed one, 10 before any,
    // and a value whose commit got no answer).
    std::map<std::string, std::set<int32_t>> expEnergy;
    long committed = 0, unknown = 0, rolledBack = 0;
    for (const TClientResult& r : results) {
        std::map<std::string, int32_t> lastEnergy;
        std::map<std::string, std::optional<int32_t>> openEnergy;
        for (const TWrite& w : r.writes) {
            TExpect* e = nullptr;
            switch (w.kind) {
            case TWrite::Account:
                e = &expAccounts[w.key];
                break;
            case TWrite::Character:
                e = &expCharacters[w.key];
                break;
            case TWrite::Audit:
                e = &expAudits[w.key];
                break;
            case TWrite::Fight:
                e = &expFights[{w.a, w.b}];
                break;
            case TWrite::Energy:
                if (!lastEnergy.count(w.key)) lastEnergy[w.key] = 10;
                if (w.outcome == TOutcome::Committed) lastEnergy[w.key] = w.a;
                if (w.outcome == TOutcome::Unknown) openEnergy[w.key] = w.a;
                break;
            }
            if (w.kind == TWrite::Energy) continue;
            switch (w.outcome) {
            case TOutcome::Committed:
                ++e->committed;
                ++committed;
                break;
            case TOutcome::Unknown:
                ++e->unknown;
                ++unknown;
                break;
            case TOutcome::RolledBack:
                ++e->rolledBack;
                ++rolledBack;
                break;
            }
        }
        for (const auto& [login, v] : lastEnergy) {
            expEnergy[login].insert(v);
            if (openEnergy[login]) expEnergy[login].insert(*openEnergy[login]);
        }
    }
    // A character whose energy nobody lowered still has the 10 it was created with.
    for (const auto& [login, e] : expCharacters)
        if (!expEnergy.count(login)) expEnergy[login].insert(10);
    auto compare = [&](const char* what, const auto& expected, const auto& actual, auto keyText) {
        for (const auto& [key, e] : expected) {
            const auto it = actual.find(key);
            const long n = it == actual.end() ? 0 : it->second;
            if (n < e.committed || n > e.committed + e.unknown)
                mismatch(std::string(what) + " " + keyText(key) + ": " + std::to_string(n) +
                         " rows, " + std::to_string(e.committed) + " committed, " +
                         std::to_string(e.unknown) + " without answer, " +
                         std::to_string(e.rolledBack) + " rolled back");
        }
        for (const auto& [key, n] : actual)
            if (!expected.count(key))
                mismatch(std::string(what) + " " + keyText(key) + ": " + std::to_string(n) +
                         " rows nobody wrote");
    };
    auto text = [](const std::string& k) { return k; };
    compare("account", expAccounts, accounts, text);
    compare("character", expCharacters, characters, text);
    compare("audit", expAudits, audits, text);
    compare("fight", expFights, fights, [](const std::pair<int32_t, int32_t>& k) {
        return std::to_string(k.first) + "->" + std::to_string(k.second);
    });
    for (const auto& [login, values] : expEnergy) {
        const auto it = energy.find(login);
        if (it == energy.end()) continue; // no character: counted above
        if (!values.count(it->second))
            mismatch("energy of " + login + ": " + std::to_string(it->second) +
                     ", expected one of the values written");
    }
    std::printf("check: %ld writes committed, %ld rolled back, %ld without answer; %zu accounts, "
                "%zu characters, "
                "%zu audit rows, %zu fight pairs in the database; %d mismatches\n",
                committed, rolledBack, unknown, accounts.size(), characters.size(), audits.size(),
                fights.size(), mismatches);
    return mismatches;
}

} // namespace

// The run; `step` names what it is doing, for the message of a failure nobody expected.
int RunLoad(int argc, char** argv, const char*& step) {
    const TOptions o = ParseArgs(argc, argv);
    step = "registering the provider";
    RegisterMySQLUniProvider();
    step = "running the clients";

    std::vector<TClientResult> results(static_cast<std::size_t>(o.Clients));
    const auto start = Clock::now();
    const double cpuStart = CpuSeconds();
    {
        std::vector<std::thread> threads;
        for (int i = 0; i < o.Clients; ++i)
            threads.emplace_back([&o, &results, i] {
                try {
                    TClient(o, i, results[static_cast<std::size_t>(i)]).Run();
                } catch (...) {
                    results[static_cast<std::size_t>(i)].gaveUp = true;
                    results[static_cast<std::size_t>(i)].firstErrors.push_back(
                        "client: " + MessageOf(std::current_exception()));
                }
            });
        for (auto& t : threads)
            t.join();
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = CpuSeconds() - cpuStart;

    long rounds = 0, abandoned = 0, gaveUp = 0, statements = 0;
    std::vector<double> all[kStatementCount];
    long failures[kStatementCount] = {};
    for (TClientResult& r : results) {
        rounds += r.roundsDone;
        abandoned += r.roundsAbandoned;
        gaveUp += r.gaveUp ? 1 : 0;
        for (int st = 0; st < kStatementCount; ++st) {
            all[st].insert(all[st].end(), r.latencies[st].begin(), r.latencies[st].end());
            failures[st] += r.failures[st];
        }
    }
    std::printf("rivalon_load: %d clients x %d rounds on %s, prefix %s: %.2f s, %ld rounds done, "
                "%ld abandoned, %ld clients gave up\n",
                o.Clients, o.Rounds, o.Host.c_str(), o.Prefix.c_str(), wall, rounds, abandoned,
                gaveUp);
    std::printf("%-20s %8s %7s %10s %9s %9s\n", "statement", "ok", "failed", "per s", "p50 ms",
                "p99 ms");
    for (int st = 0; st < kStatementCount; ++st) {
        statements += static_cast<long>(all[st].size());
        if (all[st].empty() && failures[st] == 0) continue;
        const double n = static_cast<double>(all[st].size());
        std::printf("%-20s %8zu %7ld %10.1f %9.3f %9.3f\n", kStatementNames[st], all[st].size(),
                    failures[st], n / wall, Percentile(all[st], 0.50) / 1000.0,
                    Percentile(all[st], 0.99) / 1000.0);
    }
    std::printf("%-20s %8ld %7s %10.1f   (rounds per s %.1f)\n", "all", statements, "",
                static_cast<double>(statements) / wall, static_cast<double>(rounds) / wall);
    if (o.Csv)
        std::printf("csv,%d,%ld,%.3f,%.1f,%.3f\n", o.Clients, rounds, wall,
                    static_cast<double>(statements) / wall, cpu);
    for (const TClientResult& r : results)
        for (const std::string& e : r.firstErrors)
            std::fprintf(stderr, "error: %s\n", e.c_str());

    step = "the conflict pairs";
    if (o.Conflicts > 0) {
        try {
            Conflicts(o, results);
        } catch (...) {
            std::fprintf(stderr, "conflicts: %s\n", MessageOf(std::current_exception()).c_str());
        }
    }
    step = "the final check";
    const int mismatches = Check(o, results);
    return mismatches == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        std::printf("rivalon_load %s\n", RIVALON_VERSION);
        return 0;
    }
    const char* step = "reading the command line";
    try {
        return RunLoad(argc, argv, step);
    } catch (...) {
        std::fflush(stdout);
        std::fprintf(stderr, "rivalon_load: %s failed: %s\n", step,
                     MessageOf(std::current_exception()).c_str());
        return 1;
    }
}
