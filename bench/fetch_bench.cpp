// Streams a large SELECT through our operation set and through MariaDB Connector/C in alternating
// rounds of one run, and compares client CPU time (user + sys of this process) and wall time.
// Also compares connect + authenticate and small round trips of the game's login check.
//
//   fetch_bench --port N [--host H] [--user U] [--password P] [--database D]
//               [--rows N] [--rounds N] [--connects N] [--roundtrips N] [--tls CAFILE]
//               [--only fetch|connect|trips] [--side ours|peer]
//
// With --tls both clients connect over TLS and verify the server against CAFILE (ours with
// VERIFY_IDENTITY, the peer with its server-certificate check), so every figure is over TLS.
//
// Expects the table rivalon_test.bench_rows (id INT, name VARCHAR(100), big BIGINT) to hold at
// least --rows rows and the game account to exist; scripts/bench.sh prepares both.

// Our headers come first: the peer's headers define CLIENT_* and *_FLAG as macros.
#include "dac/mysql/MyCall.h"
#include "dac/mysql/MySqlApiDirect.h"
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
#include <vector>

namespace {

// Run settings and the defaults used when a flag is absent. main fills them from the command line,
// and both clients keep a reference to this one instance, so it must outlive them.
struct TOptions {
    std::string host = "127.0.0.1";
    unsigned port = 3306;
    std::string user = "rivalon";
    std::string password = "rivalon-pw";
    std::string database = "rivalon_test";
    std::string gameUser = "talmorin";
    std::string gamePassword = "talmorin-local";
    // Goes into the LIMIT of the fetch query. The row count that gets printed comes from the
    // server's answer, so a smaller table prints fewer rows.
    long rows = 1000000;
    int rounds = 5;
    // connects and roundtrips are totals that main splits over five batches, so a value below five
    // still runs one per batch.
    int connects = 200;
    int roundtrips = 10000;
    std::string tlsCa; // empty: plain TCP
    std::string only;  // empty: every figure; "fetch", "connect" or "trips": that one alone
    std::string side;  // empty: both clients; "ours" or "peer": that one alone (for perf stat)
};

// One measured stretch of work, all in seconds. cpu and sys are differences of getrusage samples;
// wall comes from the steady clock.
struct TCost {
    double cpu = 0; // user + sys seconds of this process
    double sys = 0; // the kernel's part of it
    double wall = 0;
};

// Turns a timeval into seconds as a double; for example, 2 s and 250000 us give 2.25.
double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// Runs work once between two getrusage samples of the whole process, so CPU spent by any of its
// threads counts, library threads included. The wall clock is read inside the two samples, so
// neither getrusage call is in the wall time; cpu is user plus sys.
TCost Measure(const std::function<void()>& work) {
    rusage u0{}, u1{};
    getrusage(RUSAGE_SELF, &u0);
    const auto wall0 = std::chrono::steady_clock::now();
    work();
    TCost c;
    c.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    getrusage(RUSAGE_SELF, &u1);
    c.sys = Seconds(u1.ru_stime) - Seconds(u0.ru_stime);
    c.cpu = Seconds(u1.ru_utime) - Seconds(u0.ru_utime) + c.sys;
    return c;
}

// Prints the side, the server error number and the message to stderr, then ends the process with
// status 1 without closing anything first.
[[noreturn]] void Fail(const std::string& who, unsigned code, const std::string& message) {
    std::fprintf(stderr, "%s: ERROR %u: %s\n", who.c_str(), code, message.c_str());
    std::exit(1);
}

// What each round checks, so that neither side can skip the values.
struct TDigest {
    // rows counts fetched rows. bytes sums every value's length. firstBytes sums the first byte of
    // each non-NULL value, so each client has to touch the data itself. The defaulted == compares
    // all three.
    long rows = 0;
    std::uint64_t bytes = 0;
    std::uint64_t firstBytes = 0;
    bool operator==(const TDigest&) const = default;
};

// ---- our operation set ----------------------------------------------------------------------

class TOurs {
public:
    // Keeps only a reference to the options. Every method except Connect opens its own connection
    // through the direct API table and closes it before returning.
    explicit TOurs(const TOptions& o) : FOpt(o) {}

    // Opens a connection with a 15 second connect timeout. When a CA file is set, TLS with
    // identity verification is requested before connecting. On failure, the error number and text
    // are read before mysql_close, because the handle is gone afterwards, and then Fail ends the
    // process.
    rivalon::PMYSQL_CON Connect(const std::string& user, const std::string& password,
                                const std::string& database) {
        rivalon::TMySQLAPI& api = rivalon::MyAPIDirect;
        rivalon::PMYSQL_CON h = api.mysql_init(nullptr);
        api.mysql_options(h, rivalon::MYSQL_OPT_CONNECT_TIMEOUT, 15);
        if (!FOpt.tlsCa.empty()) {
            api.mysql_options(h, rivalon::MYSQL_OPT_SSL_MODE, rivalon::SSL_MODE_VERIFY_IDENTITY);
            api.mysql_options(h, rivalon::MYSQL_OPT_SSL_CA, rivalon::Utf8ToUtf16(FOpt.tlsCa));
        }
        if (!api.mysql_real_connect(h, rivalon::Utf8ToUtf16(FOpt.host), rivalon::Utf8ToUtf16(user),
                                    rivalon::Utf8ToUtf16(password), rivalon::Utf8ToUtf16(database),
                                    FOpt.port, u"", 2)) {
            const unsigned code = api.mysql_errno(h);
            const std::string text = rivalon::Utf16ToUtf8(api.mysql_error(h));
            api.mysql_close(h);
            Fail("ours", code, text);
        }
        return h;
    }

    // Streams the query with mysql_use_result, so rows arrive one at a time instead of being
    // buffered, and folds each value into a TDigest. A null row ends the loop both at the end of
    // the data and on a read error, so mysql_errno is checked after the loop to tell the two
    // apart.
    [[gnu::noinline]] TDigest Fetch(const std::string& sql) {
        rivalon::TMySQLAPI& api = rivalon::MyAPIDirect;
        rivalon::PMYSQL_CON h = Connect(FOpt.user, FOpt.password, FOpt.database);
        TDigest d;
        if (api.mysql_real_query(h, sql.data(), sql.size()) != 0)
            Fail("ours", api.mysql_errno(h), rivalon::Utf16ToUtf8(api.mysql_error(h)));
        rivalon::PMYSQL_RES r = api.mysql_use_result(h);
        if (!r) Fail("ours", api.mysql_errno(h), rivalon::Utf16ToUtf8(api.mysql_error(h)));
        const std::uint32_t n = api.mysql_num_fields(r);
        // One slot per column, sized once to the column count and handed to the lengths call for
        // every row.
        std::vector<std::uint32_t> lengths(n);
        while (rivalon::PMYSQL_ROW row = api.mysql_fetch_row(r)) {
            api._mysql_fetch_lengths(r, lengths);
            for (std::uint32_t i = 0; i < n; ++i) {
                d.bytes += lengths[i];
                // A null pointer stands for an SQL NULL, which adds nothing to firstBytes.
                if (const char* p = api._mysql_fetch_value_ptr(r, row, i))
                    d.firstBytes += static_cast<unsigned char>(*p);
            }
            ++d.rows;
        }
        if (api.mysql_errno(h) != 0)
            Fail("ours", api.mysql_errno(h), rivalon::Utf16ToUtf8(api.mysql_error(h)));
        api.mysql_free_result(r);
        api.mysql_close(h);
        return d;
    }

    // One full connect, authenticate and close with the bench account; main times batches of
    // these.
    [[gnu::noinline]] void ConnectClose() {
        rivalon::MyAPIDirect.mysql_close(Connect(FOpt.user, FOpt.password, FOpt.database));
    }

    // The first column of every row, joined.
    std::string Text(const std::string& sql) {
        rivalon::TMySQLAPI& api = rivalon::MyAPIDirect;
        rivalon::PMYSQL_CON h = Connect(FOpt.user, FOpt.password, FOpt.database);
        std::string out;
        // A failing query or result yields an empty string instead of ending the process, because
        // main only prints this text.
        if (api.mysql_real_query(h, sql.data(), sql.size()) == 0) {
            if (rivalon::PMYSQL_RES r = api.mysql_use_result(h)) {
                while (rivalon::PMYSQL_ROW row = api.mysql_fetch_row(r))
                    out += api._mysql_fetch_value_str(row, 0);
                api.mysql_free_result(r);
            }
        }
        api.mysql_close(h);
        return out;
    }

    // Reuses one connection, as the game account on its own database, for count queries. Each
    // result is read to its end and freed before the next query is sent. The return value is the
    // sum of rows over all queries; for example, 2000 queries finding one row each give 2000.
    [[gnu::noinline]] long RoundTrips(const std::string& sql, int count) {
        rivalon::TMySQLAPI& api = rivalon::MyAPIDirect;
        rivalon::PMYSQL_CON h = Connect(FOpt.gameUser, FOpt.gamePassword, "halcyra");
        long found = 0;
        for (int i = 0; i < count; ++i) {
            if (api.mysql_real_query(h, sql.data(), sql.size()) != 0)
                Fail("ours", api.mysql_errno(h), rivalon::Utf16ToUtf8(api.mysql_error(h)));
            rivalon::PMYSQL_RES r = api.mysql_use_result(h);
            while (api.mysql_fetch_row(r))
                ++found;
            api.mysql_free_result(r);
        }
        api.mysql_close(h);
        return found;
    }

private:
    const TOptions& FOpt;
};

// ---- the peer -------------------------------------------------------------------------------

class TPeer {
public:
    // Mirror of TOurs on the peer library, with the same connection lifetime per method, so both
    // sides pay the same setup.
    explicit TPeer(const TOptions& o) : FOpt(o) {}

    // The connect timeout is passed by pointer, as the peer's options take it. With a CA file,
    // mysql_ssl_set passes only the CA, and MYSQL_OPT_SSL_VERIFY_SERVER_CERT asks for the
    // certificate check. CLIENT_FOUND_ROWS is the only client flag.
    MYSQL* Connect(const std::string& user, const std::string& password,
                   const std::string& database) {
        MYSQL* h = mysql_init(nullptr);
        unsigned timeout = 15;
        mysql_options(h, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
        if (!FOpt.tlsCa.empty()) {
            mysql_ssl_set(h, nullptr, nullptr, FOpt.tlsCa.c_str(), nullptr, nullptr);
            my_bool verify = 1;
            mysql_options(h, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
        }
        if (!mysql_real_connect(h, FOpt.host.c_str(), user.c_str(), password.c_str(),
                                database.c_str(), FOpt.port, nullptr, CLIENT_FOUND_ROWS)) {
            const unsigned code = mysql_errno(h);
            // Copied into a std::string before mysql_close frees the handle that owns the message.
            const std::string text = mysql_error(h);
            mysql_close(h);
            Fail("peer", code, text);
        }
        return h;
    }

    // Builds the same digest as TOurs::Fetch over mysql_use_result. mysql_fetch_lengths gives the
    // current row's lengths, and a NULL value has row[i] null, so it adds no first byte.
    [[gnu::noinline]] TDigest Fetch(const std::string& sql) {
        MYSQL* h = Connect(FOpt.user, FOpt.password, FOpt.database);
        TDigest d;
        if (mysql_real_query(h, sql.data(), sql.size()) != 0)
            Fail("peer", mysql_errno(h), mysql_error(h));
        MYSQL_RES* r = mysql_use_result(h);
        if (!r) Fail("peer", mysql_errno(h), mysql_error(h));
        const unsigned n = mysql_num_fields(r);
        while (MYSQL_ROW row = mysql_fetch_row(r)) {
            const unsigned long* lengths = mysql_fetch_lengths(r);
            for (unsigned i = 0; i < n; ++i) {
                d.bytes += lengths[i];
                if (row[i]) d.firstBytes += static_cast<unsigned char>(*row[i]);
            }
            ++d.rows;
        }
        // mysql_fetch_row returns null both at the end and on error, so the error number decides
        // which one happened.
        if (mysql_errno(h) != 0) Fail("peer", mysql_errno(h), mysql_error(h));
        mysql_free_result(r);
        mysql_close(h);
        return d;
    }

    [[gnu::noinline]] void ConnectClose() {
        mysql_close(Connect(FOpt.user, FOpt.password, FOpt.database));
    }

    std::string Text(const std::string& sql) {
        MYSQL* h = Connect(FOpt.user, FOpt.password, FOpt.database);
        std::string out;
        if (mysql_real_query(h, sql.data(), sql.size()) == 0) {
            if (MYSQL_RES* r = mysql_use_result(h)) {
                while (MYSQL_ROW row = mysql_fetch_row(r))
                    out += row[0] ? row[0] : "";
                mysql_free_result(r);
            }
        }
        mysql_close(h);
        return out;
    }

    // Same loop as TOurs::RoundTrips: one connection and count queries, returning the total rows
    // found for main to compare.
    [[gnu::noinline]] long RoundTrips(const std::string& sql, int count) {
        MYSQL* h = Connect(FOpt.gameUser, FOpt.gamePassword, "halcyra");
        long found = 0;
        for (int i = 0; i < count; ++i) {
            if (mysql_real_query(h, sql.data(), sql.size()) != 0)
                Fail("peer", mysql_errno(h), mysql_error(h));
            MYSQL_RES* r = mysql_use_result(h);
            while (mysql_fetch_row(r))
                ++found;
            mysql_free_result(r);
        }
        mysql_close(h);
        return found;
    }

private:
    const TOptions& FOpt;
};

// Takes the vector by value, so sorting leaves the caller's series unchanged. An even count
// averages the two middle values, so {4, 1, 3, 2} gives 2.5. An empty series gives 0, as happens
// when that side was not run.
double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Samples of one side, one per measurement, kept apart by kind so Report can take the median of
// each.
struct TSeries {
    std::vector<double> cpu, sys, wall;
    void Add(const TCost& c) {
        cpu.push_back(c.cpu);
        sys.push_back(c.sys);
        wall.push_back(c.wall);
    }
};

// Prints the median client CPU, its sys part and the wall time for both sides, each multiplied by
// per to reach the unit shown. For a fetch of 500000 rows per is 2, so a 0.4 s median prints as
// 0.800 s per million. The ratio is ours over peer, or 0 when the peer median is 0, as with --side
// ours.
void Report(const char* what, const TSeries& ours, const TSeries& peer, double per,
            const char* unit) {
    const double oc = Median(ours.cpu), pc = Median(peer.cpu);
    const double ow = Median(ours.wall), pw = Median(peer.wall);
    std::printf("%-28s client CPU ours %9.3f %s  peer %9.3f %s  ratio %.2f\n", what, oc * per, unit,
                pc * per, unit, pc > 0 ? oc / pc : 0.0);
    const double os = Median(ours.sys), ps = Median(peer.sys);
    std::printf("%-28s  of it sys  ours %9.3f %s  peer %9.3f %s\n", "", os * per, unit, ps * per,
                unit);
    std::printf("%-28s wall       ours %9.3f %s  peer %9.3f %s  ratio %.2f\n", "", ow * per, unit,
                pw * per, unit, pw > 0 ? ow / pw : 0.0);
}

} // namespace

// Parses the flags and checks that both clients agree on the rows. It then times fetch, connect
// and round trips in that order, skipping each one that --only does not name.
int main(int argc, char** argv) {
    TOptions o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Returns the value after a flag and moves i past it. A flag at the end of the line ends
        // the program with status 2. A non-numeric value for a numeric flag makes std::stoul,
        // std::stol or std::stoi throw, and nothing catches it.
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
        else if (a == "--rows")
            o.rows = std::stol(next());
        else if (a == "--rounds")
            o.rounds = std::stoi(next());
        else if (a == "--connects")
            o.connects = std::stoi(next());
        else if (a == "--roundtrips")
            o.roundtrips = std::stoi(next());
        else if (a == "--tls")
            o.tlsCa = next();
        else if (a == "--only")
            o.only = next();
        else if (a == "--side")
            o.side = next();
        else {
            std::fprintf(stderr, "unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    rivalon::MyAPIDirect.CheckMySQLLib();
    // The peer library is initialized once, before either client connects, and ended at the close
    // of main once every connection is closed.
    mysql_library_init(0, nullptr, nullptr);
    TOurs ours(o);
    TPeer peer(o);

    // ORDER BY id together with LIMIT makes both clients read the same rows; the digest sums
    // themselves do not depend on row order.
    const std::string fetchSql =
        "SELECT id, name, big FROM bench_rows ORDER BY id LIMIT " + std::to_string(o.rows);
    // Warm the server's cache and check both clients see the same rows.
    const TDigest expect = peer.Fetch(fetchSql);
    // The peer's digest is the reference. A mismatch ends the run before anything is timed.
    if (!(ours.Fetch(fetchSql) == expect)) {
        std::fprintf(stderr, "ours and peer disagree on the rows\n");
        return 1;
    }
    if (!o.tlsCa.empty()) {
        // Both sides really run over TLS: the server says so for each.
        const std::string sql =
            "SELECT CONCAT(VARIABLE_VALUE, ' ') FROM information_schema.SESSION_STATUS "
            "WHERE VARIABLE_NAME IN ('SSL_VERSION', 'SSL_CIPHER') ORDER BY VARIABLE_NAME DESC";
        // CONCAT adds a space after each value, and the descending order puts SSL_VERSION before
        // SSL_CIPHER. Each side therefore prints its version, then its cipher, then the slash from
        // the format.
        std::printf("over TLS: ours %s/ peer %s\n", ours.Text(sql).c_str(), peer.Text(sql).c_str());
    }
    // expect.rows is what the server returned, which can be fewer than --rows when the table is
    // smaller.
    std::printf("fetch%s: %ld rows x 3 columns (INT, VARCHAR(100) of 20, BIGINT), %d rounds each\n",
                o.tlsCa.empty() ? "" : " over TLS", expect.rows, o.rounds);

    // An empty --only selects every figure; an unknown value selects none.
    const auto wanted = [&](const char* figure) { return o.only.empty() || o.only == figure; };
    // --side ours or --side peer picks one client. Any other value, or none, runs both.
    const bool runOurs = o.side != "peer", runPeer = o.side != "ours";
    TSeries fo, fp;
    // Within each round ours runs before the peer, so slow drift of the server or the machine
    // falls on both series. Each digest is checked again, and a mismatch ends the run with status
    // 1 and no message.
    for (int r = 0; wanted("fetch") && r < o.rounds; ++r) {
        TDigest d;
        if (runOurs) {
            fo.Add(Measure([&] { d = ours.Fetch(fetchSql); }));
            if (!(d == expect)) return 1;
        }
        if (runPeer) {
            fp.Add(Measure([&] { d = peer.Fetch(fetchSql); }));
            if (!(d == expect)) return 1;
        }
    }
    // Scales seconds per fetch to seconds per million rows: 1000000 rows give 1, and 250000 give
    // 4. The max with 1 keeps an empty result from dividing by zero.
    const double perMillion = 1e6 / static_cast<double>(std::max(expect.rows, 1L));
    if (wanted("fetch")) Report("fetch (per million rows)", fo, fp, perMillion, "s ");

    TSeries co, cp;
    // Five batches per figure; the medians are taken over these.
    const int batches = 5;
    // At least one connect per batch: 200 gives 40, while 3 gives 0 by integer division and is
    // raised to 1.
    const int perBatch = std::max(1, o.connects / batches);
    for (int b = 0; wanted("connect") && b < batches; ++b) {
        if (runOurs)
            co.Add(Measure([&] {
                for (int i = 0; i < perBatch; ++i)
                    ours.ConnectClose();
            }));
        if (runPeer)
            cp.Add(Measure([&] {
                for (int i = 0; i < perBatch; ++i)
                    peer.ConnectClose();
            }));
    }
    // 1e6 / perBatch turns batch seconds into microseconds per connect, so 40 connects in 0.2 s
    // print as 5000 us.
    if (wanted("connect")) Report("connect + authenticate", co, cp, 1e6 / perBatch, "us");

    const std::string loginSql =
        "select id_conta from usuarios where login = 'bench_player' and senha = 'bench-secret';";
    TSeries ro, rp;
    // 10000 round trips become 2000 per batch.
    const int perRound = std::max(1, o.roundtrips / batches);
    for (int b = 0; wanted("trips") && b < batches; ++b) {
        // Reset every batch, so only this batch's counts are compared.
        long fo1 = 0, fp1 = 0;
        if (runOurs) ro.Add(Measure([&] { fo1 = ours.RoundTrips(loginSql, perRound); }));
        if (runPeer) rp.Add(Measure([&] { fp1 = peer.RoundTrips(loginSql, perRound); }));
        // Compared only when both sides ran; otherwise the skipped side's count stays 0.
        if (runOurs && runPeer && fo1 != fp1) {
            std::fprintf(stderr, "ours and peer disagree on the login check\n");
            return 1;
        }
    }
    if (wanted("trips")) Report("login check round trip", ro, rp, 1e6 / perRound, "us");
    mysql_library_end();
    return 0;
}
