// The whole data path against MariaDB Connector/C, in alternating rounds of one run:
// - a large result opened through TUniQuery into the record store with every field read, against
//   mysql_store_result with every value read: client CPU and peak memory (each round in a child
//   process of its own, so that one side's heap does not count for the other);
// - a TEXT column of about 100 MB (1,000,000 rows of 100 bytes) the same way: memos in the
//   record store's blob objects against mysql_store_result;
// - the game's login check through the components (qryAux with its text, parameters set by name,
//   open, record count, field read), against mysql_real_escape_string, the query, store and
//   fetch: client CPU per trip.
//
//   fullstack_bench --port N [--host H] [--rows N] [--rounds N] [--trips N]
//
// Expects rivalon_test.bench_rows, rivalon_test.bench_texts and the game account's bench_player;
// scripts/bench.sh prepares them.

// Our headers come first: the peer's headers define CLIENT_* and *_FLAG as macros.
#include "components/MySQLUniProvider.h"
#include "components/Uni.h"
#include "game/uPrincipalDados.h"
#include "platform/CodePage.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mysql.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace rivalon;

namespace {

// Connection and size settings. The bench account reads the bench tables in rivalon_test, and the
// game account runs the login check on its own database.
struct TOptions {
    std::string host = "127.0.0.1";
    unsigned port = 3306;
    std::string user = "rivalon";
    std::string password = "rivalon-pw";
    std::string gameUser = "talmorin";
    std::string gamePassword = "talmorin-local";
    long rows = 1000000;
    int rounds = 3;
    int trips = 10000;
};

// Whole-process user plus sys CPU in seconds. The microsecond parts are added before dividing, so
// 0.6 s and 0.7 s make 1.3 s with no carry needed.
double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Sorts a copy and takes the element at size/2, so an even count gives the upper middle: {1, 2, 3,
// 4} gives 3. An empty series gives 0.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// What the parent learns about one child. ok stays false unless the child reported finishing its
// work and exited normally.
struct TChildResult {
    double cpu = 0;    // seconds of the measured work alone
    long maxRssKb = 0; // peak resident memory of the child process
    // The value the child's work returned; main compares it between the two sides.
    std::uint64_t digest = 0;
    bool ok = false;
};

// Runs `work` in a child process; `work` returns a digest of what it read.
TChildResult InChild(const std::function<std::uint64_t()>& work) {
    // The pipe is made before fork so both processes share it. The child writes two doubles and
    // the digest, and the parent reads them in that order.
    int fds[2];
    if (pipe(fds) != 0) return {};
    std::fflush(stdout);
    const pid_t pid = fork();
    // In the child, times[0] is the CPU of the work alone, measured after the fork. times[1] is
    // set to 1 only when the work returned, so an exception leaves both at zero and the parent
    // sees a failure.
    if (pid == 0) {
        close(fds[0]);
        double times[2] = {0, 0};
        std::uint64_t digest = 0;
        try {
            const double c0 = CpuSeconds();
            digest = work();
            times[0] = CpuSeconds() - c0;
            times[1] = 1;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "child: %s\n", e.what());
        }
        // A write that comes up short shows up as a short read in the parent, which then marks the
        // result not ok.
        [[maybe_unused]] ssize_t n = write(fds[1], times, sizeof times);
        n = write(fds[1], &digest, sizeof digest);
        // _exit ends the child without running atexit handlers or flushing the stdio buffers
        // copied from the parent.
        _exit(0);
    }
    // Closing the parent's write end means a child that dies before writing gives the parent end
    // of file instead of a blocked read.
    close(fds[1]);
    TChildResult r;
    double times[2] = {0, 0};
    const bool got = read(fds[0], times, sizeof times) == sizeof times &&
                     read(fds[0], &r.digest, sizeof r.digest) == sizeof r.digest;
    close(fds[0]);
    int status = 0;
    rusage u{};
    // wait4 reaps the child and returns the child's own resource use. ru_maxrss is its peak
    // resident size in kilobytes on Linux, so each side's heap is measured apart from the parent
    // and from the other side.
    wait4(pid, &status, 0, &u);
    r.cpu = times[0];
    r.maxRssKb = u.ru_maxrss;
    // Requires both reads to be complete, the work to have returned and the child to have exited
    // normally; the exit status value itself is not checked.
    r.ok = got && times[1] == 1 && WIFEXITED(status);
    return r;
}

// The components' connection with one query bound to it. The constructor sets the provider and
// login properties and then connects, so constructing it includes the connect. c is declared
// before q, so q is destroyed first.
class TOurs {
public:
    TOurs(const TOptions& o, const std::string& user, const std::string& password, const char* db) {
        RegisterMySQLUniProvider();
        c.SetProviderName(u"mySQL");
        c.SetServer(Utf8ToUtf16(o.host));
        c.SetPort(static_cast<int32_t>(o.port));
        c.SetUsername(Utf8ToUtf16(user));
        c.SetPassword(Utf8ToUtf16(password));
        c.SetDatabase(Utf8ToUtf16(db));
        c.SetLoginPrompt(false);
        c.Connect();
        q.SetConnection(&c);
    }
    TUniConnection c;
    TUniQuery q;
};

// A peer connection opened with no client flags and switched to utf8mb4 after connecting; the
// destructor closes it.
class TPeer {
public:
    TPeer(const TOptions& o, const std::string& user, const std::string& password, const char* db) {
        m = mysql_init(nullptr);
        // On failure the constructor throws the peer's error text.
        if (!mysql_real_connect(m, o.host.c_str(), user.c_str(), password.c_str(), db, o.port,
                                nullptr, 0))
            throw std::runtime_error(mysql_error(m));
        mysql_set_character_set(m, "utf8mb4");
    }
    ~TPeer() { mysql_close(m); }
    MYSQL* m = nullptr;
};

// Folds one value into the running digest by xor and a multiply, so the result depends on the
// order of the values as well as on the values themselves.
std::uint64_t Mix(std::uint64_t h, std::uint64_t v) {
    return (h ^ v) * 1099511628211ULL;
}

// Every field of every row through the record store, as the game reads fields.
std::uint64_t OursStore(const TOptions& o, const std::string& sql) {
    // Runs inside a child: it connects, opens the whole result into the record store, then walks
    // it. The three TField references are taken once after Open and read on every row.
    TOurs ours(o, o.user, o.password, "rivalon_test");
    TUniQuery& q = ours.q;
    q.SQL().Add(Utf8ToUtf16(sql));
    q.Open();
    std::uint64_t h = 1469598103934665603ULL;
    TField& id = q.Fields(0);
    TField& name = q.Fields(1);
    TField& big = q.Fields(2);
    for (q.First(); !q.Eof(); q.Next()) {
        h = Mix(h, static_cast<std::uint64_t>(id.AsInteger()));
        const std::u16string s = name.AsString();
        // For the name, adds its length in UTF-16 units plus its last unit. For ASCII names this
        // equals PeerStore's byte length and last byte, so the two digests can match.
        h = Mix(h, s.size() + (s.empty() ? 0 : s.back()));
        h = Mix(h, static_cast<std::uint64_t>(big.AsLargeInt()));
    }
    q.Close();
    return h;
}

// Buffers the whole result with mysql_store_result, the peer's counterpart of opening into a
// store; that buffer is what the peak memory figure compares. id and big are parsed from text,
// with row[0] and row[2] read as non-NULL.
std::uint64_t PeerStore(const TOptions& o, const std::string& sql) {
    TPeer peer(o, o.user, o.password, "rivalon_test");
    if (mysql_real_query(peer.m, sql.data(), sql.size()) != 0)
        throw std::runtime_error(mysql_error(peer.m));
    MYSQL_RES* r = mysql_store_result(peer.m);
    if (!r) throw std::runtime_error(mysql_error(peer.m));
    // Same start value as OursStore, so equal data gives equal digests.
    std::uint64_t h = 1469598103934665603ULL;
    while (MYSQL_ROW row = mysql_fetch_row(r)) {
        const unsigned long* len = mysql_fetch_lengths(r);
        h = Mix(h, static_cast<std::uint64_t>(std::strtol(row[0], nullptr, 10)));
        // The name as a program keeps a text: its own copy.
        const std::string s(row[1], len[1]);
        h = Mix(h, s.size() + (s.empty() ? 0 : static_cast<unsigned char>(s.back())));
        h = Mix(h, static_cast<std::uint64_t>(std::strtoll(row[2], nullptr, 10)));
    }
    mysql_free_result(r);
    return h;
}

// The TEXT table: every memo of every row read as text.
std::uint64_t OursTexts(const TOptions& o, const std::string& sql) {
    // Same walk as OursStore over id and the TEXT body, with each body read as a UTF-16 string.
    TOurs ours(o, o.user, o.password, "rivalon_test");
    TUniQuery& q = ours.q;
    q.SQL().Add(Utf8ToUtf16(sql));
    q.Open();
    std::uint64_t h = 1469598103934665603ULL;
    TField& id = q.Fields(0);
    TField& body = q.Fields(1);
    for (q.First(); !q.Eof(); q.Next()) {
        h = Mix(h, static_cast<std::uint64_t>(id.AsInteger()));
        const std::u16string s = body.AsString();
        h = Mix(h, s.size() + (s.empty() ? 0 : s.back()));
    }
    q.Close();
    return h;
}

std::uint64_t PeerTexts(const TOptions& o, const std::string& sql) {
    // Same as PeerStore for two columns. Each body is copied into a std::string before its length
    // and last byte go into the digest.
    TPeer peer(o, o.user, o.password, "rivalon_test");
    if (mysql_real_query(peer.m, sql.data(), sql.size()) != 0)
        throw std::runtime_error(mysql_error(peer.m));
    MYSQL_RES* r = mysql_store_result(peer.m);
    if (!r) throw std::runtime_error(mysql_error(peer.m));
    std::uint64_t h = 1469598103934665603ULL;
    while (MYSQL_ROW row = mysql_fetch_row(r)) {
        const unsigned long* len = mysql_fetch_lengths(r);
        h = Mix(h, static_cast<std::uint64_t>(std::strtol(row[0], nullptr, 10)));
        const std::string s(row[1], len[1]);
        h = Mix(h, s.size() + (s.empty() ? 0 : static_cast<unsigned char>(s.back())));
    }
    mysql_free_result(r);
    return h;
}

// Prints one figure for both sides multiplied by scale, plus ours over peer, or 0 when the peer
// value is 0.
void Report(const char* what, double ours, double peer, const char* unit, double scale) {
    std::printf("  %-44s ours %10.3f %s  peer %10.3f %s  ours/peer %.2f\n", what, ours * scale,
                unit, peer * scale, unit, peer > 0 ? ours / peer : 0.0);
}

} // namespace

// Runs the record store, the TEXT column and the login check in that order. The first two fork one
// child per side per round; the login check runs in this process.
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
        else if (a == "--rows")
            o.rows = std::stol(next());
        else if (a == "--rounds")
            o.rounds = std::stoi(next());
        else if (a == "--trips")
            o.trips = std::stoi(next());
        else {
            std::fprintf(stderr, "unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    // Initialized in the parent before any fork, so every child inherits the initialized library.
    mysql_library_init(0, nullptr, nullptr);

    // 1. A large result into the record store.
    const std::string sql =
        "SELECT id, name, big FROM bench_rows ORDER BY id LIMIT " + std::to_string(o.rows);
    std::vector<double> cpuO, cpuP, rssO, rssP;
    std::uint64_t digestO = 0, digestP = 0;
    // Ours then peer in each round, each in a fresh child. A failed child on either side ends the
    // run with status 1.
    for (int r = 0; r < o.rounds; ++r) {
        const TChildResult a = InChild([&] { return OursStore(o, sql); });
        const TChildResult b = InChild([&] { return PeerStore(o, sql); });
        if (!a.ok || !b.ok) {
            std::fprintf(stderr, "store round %d failed\n", r);
            return 1;
        }
        // Only the last round's digests are kept, and they alone decide the DIGESTS DIFFER mark.
        digestO = a.digest;
        digestP = b.digest;
        cpuO.push_back(a.cpu);
        cpuP.push_back(b.cpu);
        rssO.push_back(static_cast<double>(a.maxRssKb));
        rssP.push_back(static_cast<double>(b.maxRssKb));
    }
    std::printf(
        "record store: %ld rows x 3 columns opened and every field read, %d rounds each%s\n",
        o.rows, o.rounds, digestO == digestP ? "" : " (DIGESTS DIFFER)");
    // Scales seconds per run to seconds per million rows; with 500000 rows the scale is 2.
    Report("client CPU (per million rows)", Median(cpuO), Median(cpuP), "s ",
           1e6 / static_cast<double>(o.rows));
    // Kilobytes to megabytes, so a median of 204800 KB prints as 200 MB.
    Report("peak memory of the process", Median(rssO), Median(rssP), "MB", 1.0 / 1024);

    // 2. A TEXT column (about 100 MB of values) into the record store's blob objects.
    const std::string textSql =
        "SELECT id, body FROM bench_texts ORDER BY id LIMIT " + std::to_string(o.rows);
    // The comma operator clears all four series for the second figure.
    cpuO.clear(), cpuP.clear(), rssO.clear(), rssP.clear();
    for (int r = 0; r < o.rounds; ++r) {
        const TChildResult a = InChild([&] { return OursTexts(o, textSql); });
        const TChildResult b = InChild([&] { return PeerTexts(o, textSql); });
        if (!a.ok || !b.ok) {
            std::fprintf(stderr, "text round %d failed\n", r);
            return 1;
        }
        digestO = a.digest;
        digestP = b.digest;
        cpuO.push_back(a.cpu);
        cpuP.push_back(b.cpu);
        rssO.push_back(static_cast<double>(a.maxRssKb));
        rssP.push_back(static_cast<double>(b.maxRssKb));
    }
    std::printf("TEXT column: %ld rows (id, 100-byte TEXT) opened and every memo read, %d rounds "
                "each%s\n",
                o.rows, o.rounds, digestO == digestP ? "" : " (DIGESTS DIFFER)");
    Report("client CPU (per million rows)", Median(cpuO), Median(cpuP), "s ",
           1e6 / static_cast<double>(o.rows));
    Report("peak memory of the process", Median(rssO), Median(rssP), "MB", 1.0 / 1024);

    // 3. The login check, 10,000 times.
    TOurs ours(o, o.gameUser, o.gamePassword, "halcyra");
    // Both login connections are made once in this process with the game account, and every trip
    // reuses them.
    TPeer peer(o, o.gameUser, o.gamePassword, "halcyra");
    const std::u16string login = u"bench_player";
    const std::u16string senha = u"bench-secret";
    // Used only for the printed line after the timing; an empty statement text prints as empty.
    const std::string loginText =
        TextoFinal(SqlLogin()).empty() ? "" : Utf16ToUtf8(TextoFinal(SqlLogin()));
    // Each trip closes the query, reloads its lines, sets both parameters by name and opens it.
    // Anything other than exactly one record throws, and main does not catch that.
    auto oursTrip = [&]() -> int32_t {
        TUniQuery& q = ours.q;
        q.Close();
        q.SQL().Clear();
        for (std::u16string_view line : SqlLogin())
            q.SQL().Add(std::u16string(line));
        q.ParamByName(u"login").SetAsString(login);
        q.ParamByName(u"senha").SetAsString(senha);
        q.Open();
        if (q.RecordCount() != 1) throw std::runtime_error("login check: no row");
        return q.FieldByName(u"id_conta").AsInteger();
    };
    // The peer's equivalent: escape both values, build the same query text, store the result and
    // read the one id.
    auto peerTrip = [&]() -> int32_t {
        const std::string l = "bench_player", s = "bench-secret";
        // 25 bytes each: both values are 12 characters, escaping can double each byte, and one
        // more byte holds the terminating zero.
        char el[2 * 12 + 1], es[2 * 12 + 1];
        mysql_real_escape_string(peer.m, el, l.data(), l.size());
        mysql_real_escape_string(peer.m, es, s.data(), s.size());
        const std::string q = std::string("select id_conta from usuarios where login = '") + el +
                              "' and senha = '" + es + "';";
        if (mysql_real_query(peer.m, q.data(), q.size()) != 0)
            throw std::runtime_error(mysql_error(peer.m));
        MYSQL_RES* r = mysql_store_result(peer.m);
        // mysql_num_rows gives the exact count here because the result was stored.
        if (!r || mysql_num_rows(r) != 1) throw std::runtime_error("peer login check: no row");
        MYSQL_ROW row = mysql_fetch_row(r);
        const auto id = static_cast<int32_t>(std::strtol(row[0], nullptr, 10));
        mysql_free_result(r);
        return id;
    };
    // One check before timing that both sides find the same account id.
    if (oursTrip() != peerTrip()) {
        std::fprintf(stderr, "login check: ours and peer disagree\n");
        return 1;
    }
    std::vector<double> tripO, tripP;
    const int batches = 5;
    // 10000 trips become 2000 per batch; a total below 5 still runs one per batch.
    const int perBatch = std::max(1, o.trips / batches);
    for (int b = 0; b < batches; ++b) {
        // Whole-process CPU around each batch. Dividing by perBatch gives seconds per trip; for
        // example, 0.1 s over 2000 trips prints as 50 us after Report's scale of 1e6.
        double c0 = CpuSeconds();
        for (int i = 0; i < perBatch; ++i)
            oursTrip();
        tripO.push_back((CpuSeconds() - c0) / perBatch);
        c0 = CpuSeconds();
        for (int i = 0; i < perBatch; ++i)
            peerTrip();
        tripP.push_back((CpuSeconds() - c0) / perBatch);
    }
    // The printed count is perBatch times batches, so a request for 10003 trips prints as 10000.
    std::printf("login check through the components: %d trips each (%s)\n", perBatch * batches,
                loginText.c_str());
    Report("client CPU per trip", Median(tripO), Median(tripP), "us", 1e6);
    return 0;
}
