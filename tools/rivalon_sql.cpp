// A small command-line SQL client on the wire client's operation set, used like the mariadb
// client in batch mode (rivalon_sql --help lists the options).
//
// Statements come from -e or, without it, from standard input, separated by ';'. Comments are
// dropped before a statement is sent (--comments keeps them; the executable /*! */ and /*M! */
// ones always stay), and a piece holding nothing but comments is not sent. Each statement is
// cut from the script only after the previous one ran, so a quote's backslash escapes or not as
// the server's NO_BACKSLASH_ESCAPES status says at that point.
//
// Results: a line of column names (-N leaves it out) and the rows tab-separated, NULL as "NULL",
// with tab, newline, backslash and the zero byte escaped as \t \n \\ \0; a result without rows
// prints nothing. --table draws the boxed layout instead. An error prints
// "ERROR <code>: <message>" on standard error and ends the run with exit status 1; a bad command
// line exits with status 2.

#include "dac/mysql/MyCall.h"
#include "dac/mysql/MySqlApiDirect.h"
#include "dac/mysql/MySqlSession.h"
#include "platform/CodePage.h"
#include "platform/Exception.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

#ifndef RIVALON_VERSION
#define RIVALON_VERSION "0"
#endif

using namespace rivalon;

namespace {

struct TArgs {
    std::string host = "127.0.0.1";
    std::uint32_t port = 3306;
    std::string user;
    std::string password;
    bool askPassword = false;
    std::string database;
    std::optional<std::string> execute;
    bool compress = false;
    bool localInfile = false;
    bool columnNames = true;
    bool comments = false;
    bool table = false;
    std::optional<TMySqlSslMode> sslMode;
    std::string sslCa;
    std::string sslCert;
    std::string sslKey;
    bool secureAuth = true;
    bool getServerPublicKey = false;
    std::string serverPublicKeyPath;
    bool cleartextPlugin = false;
};

constexpr const char* kHelp =
    "Usage: rivalon_sql [OPTIONS] [database]\n"
    "\n"
    "Runs SQL statements against a MySQL or MariaDB server, from -e or from standard input,\n"
    "separated by ';', and prints their results.\n"
    "\n"
    "  -?, --help          Display this help and exit.\n"
    "  -I                  Synonym for -?\n"
    "  -V, --version       Output version information and exit.\n"
    "  -h, --host=name     Connect to host (default 127.0.0.1).\n"
    "  -P, --port=#        Port number to use for connection (default 3306).\n"
    "  -u, --user=name     User for login.\n"
    "  -p, --password[=name]\n"
    "                      Password to use when connecting to server. If password is\n"
    "                      not given it's asked from the tty.\n"
    "  -D, --database=name Database to use.\n"
    "  -e, --execute=name  Execute command and quit.\n"
    "  -B, --batch         Print results with a tab as separator, each row on new line\n"
    "                      (the default).\n"
    "  -t, --table         Output in table format.\n"
    "  -N, --skip-column-names\n"
    "                      Don't write column names in results.\n"
    "  --column-names      Write column names in results (the default).\n"
    "  -c, --comments      Preserve comments. Send comments to the server. The\n"
    "                      default is --skip-comments (discard comments), enable\n"
    "                      with --comments.\n"
    "  -C, --compress      Use compression in server/client protocol.\n"
    "  --local-infile      Enable LOAD DATA LOCAL INFILE.\n"
    "  --ssl-mode=name     DISABLED, PREFERRED, REQUIRED, VERIFY_CA or VERIFY_IDENTITY\n"
    "                      (default PREFERRED, or VERIFY_IDENTITY with --ssl-ca).\n"
    "  --ssl-ca=name       CA file in PEM format the server is verified against.\n"
    "  --ssl-cert=name     X509 cert in PEM format.\n"
    "  --ssl-key=name      X509 key in PEM format.\n"
    "  --secure-auth       Refuse client connecting to server if it uses old\n"
    "                      (pre-4.1.1) protocol (the default).\n"
    "  --skip-secure-auth  Allow the old (pre-4.1.1) password protocol.\n"
    "  --get-server-public-key\n"
    "                      Ask the server for its RSA public key over an unencrypted\n"
    "                      connection (sha256_password, caching_sha2_password).\n"
    "  --server-public-key-path=name\n"
    "                      File in PEM format holding the server's RSA public key.\n"
    "  --enable-cleartext-plugin\n"
    "                      Allow a password to cross an unencrypted connection in\n"
    "                      clear text (mysql_clear_password, dialog).\n";

[[noreturn]] void Usage(const std::string& why) {
    std::fprintf(stderr, "rivalon_sql: %s\n(rivalon_sql --help lists the options)\n", why.c_str());
    std::exit(2);
}

TArgs ParseArgs(int argc, char** argv) {
    TArgs a;
    bool positionalDatabase = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Short options take their value attached (-uroot) or as the next argument (-u root);
        // long ones as --name=value or --name value.
        auto value = [&](const std::string& shortName, const std::string& longName,
                         std::string& out) -> bool {
            if (!shortName.empty() && arg.rfind(shortName, 0) == 0) {
                if (arg.size() > shortName.size()) {
                    out = arg.substr(shortName.size());
                } else {
                    if (i + 1 >= argc) Usage("missing value after " + arg);
                    out = argv[++i];
                }
                return true;
            }
            if (arg == longName) {
                if (i + 1 >= argc) Usage("missing value after " + arg);
                out = argv[++i];
                return true;
            }
            if (arg.rfind(longName + "=", 0) == 0) {
                out = arg.substr(longName.size() + 1);
                return true;
            }
            return false;
        };
        std::string v;
        if (arg == "-?" || arg == "--help" || arg == "-I") {
            std::fputs(kHelp, stdout);
            std::exit(0);
        } else if (arg == "-V" || arg == "--version") {
            std::printf("rivalon_sql Ver %s\n", RIVALON_VERSION);
            std::exit(0);
        } else if (arg == "--compress" || arg == "-C") {
            a.compress = true;
        } else if (arg == "--local-infile" || arg == "--local-infile=1") {
            a.localInfile = true;
        } else if (arg == "-N" || arg == "--skip-column-names") {
            a.columnNames = false;
        } else if (arg == "--column-names") {
            a.columnNames = true;
        } else if (arg == "-c" || arg == "--comments") {
            a.comments = true;
        } else if (arg == "--skip-comments") {
            a.comments = false;
        } else if (arg == "-t" || arg == "--table") {
            a.table = true;
        } else if (arg == "-B" || arg == "--batch") {
            a.table = false;
        } else if (arg == "--secure-auth") {
            a.secureAuth = true;
        } else if (arg == "--skip-secure-auth") {
            a.secureAuth = false;
        } else if (arg == "--get-server-public-key") {
            a.getServerPublicKey = true;
        } else if (arg == "--enable-cleartext-plugin") {
            a.cleartextPlugin = true;
        } else if (arg == "-p" || arg == "--password") {
            // The value is optional and never the next argument: without one, ask.
            a.askPassword = true;
        } else if (arg.rfind("-p", 0) == 0 && arg.rfind("--", 0) != 0) {
            a.password = arg.substr(2);
            a.askPassword = false;
        } else if (arg.rfind("--password=", 0) == 0) {
            a.password = arg.substr(11);
            a.askPassword = false;
        } else if (value("-h", "--host", v)) {
            a.host = v;
        } else if (value("-P", "--port", v)) {
            try {
                const unsigned long p = std::stoul(v);
                if (p == 0 || p > 65535) throw std::out_of_range("port");
                a.port = static_cast<std::uint32_t>(p);
            } catch (const std::exception&) {
                Usage("bad port " + v);
            }
        } else if (value("-u", "--user", v)) {
            a.user = v;
        } else if (value("-D", "--database", v)) {
            a.database = v;
        } else if (value("-e", "--execute", v)) {
            a.execute = v;
        } else if (value("", "--ssl-mode", v)) {
            a.sslMode = SslModeByName(v);
            if (!a.sslMode) Usage("bad --ssl-mode " + v);
        } else if (value("", "--ssl-ca", v)) {
            a.sslCa = v;
        } else if (value("", "--ssl-cert", v)) {
            a.sslCert = v;
        } else if (value("", "--ssl-key", v)) {
            a.sslKey = v;
        } else if (value("", "--server-public-key-path", v)) {
            a.serverPublicKeyPath = v;
        } else if (!arg.empty() && arg[0] != '-' && !positionalDatabase) {
            a.database = arg;
            positionalDatabase = true;
        } else {
            Usage("unknown argument " + arg);
        }
    }
    return a;
}

// Asks for the password on the controlling terminal with echo off, as "Enter password: ".
// Returns nothing when there is no terminal to ask on.
std::optional<std::string> AskPassword() {
    const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct TtyGuard {
        int fd;
        termios saved{};
        bool restore = false;
        ~TtyGuard() {
            if (restore) ::tcsetattr(fd, TCSAFLUSH, &saved);
            ::close(fd);
        }
    } guard{fd};
    if (::tcgetattr(fd, &guard.saved) == 0) {
        termios quiet = guard.saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
        quiet.c_lflag |= ICANON;
        if (::tcsetattr(fd, TCSAFLUSH, &quiet) == 0) guard.restore = true;
    }
    static constexpr char kPrompt[] = "Enter password: ";
    if (::write(fd, kPrompt, sizeof kPrompt - 1) < 0) return std::nullopt;
    std::string pw;
    for (;;) {
        char c;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c == '\n' || c == '\r') break;
        pw += c;
    }
    // The typed newline was not echoed.
    if (::write(fd, "\n", 1) < 0) return pw;
    return pw;
}

// Hands out the statements of a script one at a time. Quotes, comments and the ';' that ends a
// statement are found from where the previous statement ended, with the backslash rule in force
// for this statement.
class TScript {
public:
    TScript(std::string text, bool keepComments)
        : FText(std::move(text)), FKeepComments(keepComments) {}

    // The next statement to send, trimmed; false at the end. Pieces with nothing but comments
    // and blanks are skipped.
    bool Next(bool backslashEscapes, std::string& statement) {
        while (FPos < FText.size()) {
            std::string cur;
            bool content = false;
            Cut(backslashEscapes, cur, content);
            if (!content) continue;
            const auto b = cur.find_first_not_of(" \t\r\n");
            statement = cur.substr(b, cur.find_last_not_of(" \t\r\n") - b + 1);
            return true;
        }
        return false;
    }

private:
    bool At(std::size_t i, std::string_view s) const { return FText.compare(i, s.size(), s) == 0; }

    // "--" starts a comment when a blank or control character (or the end) follows it.
    bool DashComment(std::size_t i) const {
        if (!At(i, "--")) return false;
        if (i + 2 >= FText.size()) return true;
        return static_cast<unsigned char>(FText[i + 2]) <= ' ';
    }

    void Cut(bool backslashEscapes, std::string& cur, bool& content) {
        const std::string& t = FText;
        std::size_t i = FPos;
        while (i < t.size()) {
            const char c = t[i];
            if (c == '\'' || c == '"' || c == '`') {
                const std::size_t start = i++;
                while (i < t.size() && t[i] != c) {
                    if (t[i] == '\\' && c != '`' && backslashEscapes && i + 1 < t.size()) ++i;
                    ++i;
                }
                if (i < t.size()) ++i;
                cur.append(t, start, i - start);
                content = true;
            } else if (c == '#' || DashComment(i)) {
                const std::size_t end = t.find('\n', i);
                const std::size_t stop = end == std::string::npos ? t.size() : end;
                if (FKeepComments) cur.append(t, i, stop - i);
                i = stop;
            } else if (At(i, "/*")) {
                const std::size_t end = t.find("*/", i + 2);
                const std::size_t stop = end == std::string::npos ? t.size() : end + 2;
                // The executable comments are statement text for the server.
                const bool executable = At(i, "/*!") || At(i, "/*M!");
                if (FKeepComments || executable) cur.append(t, i, stop - i);
                if (executable) content = true;
                i = stop;
            } else if (c == ';') {
                ++i;
                break;
            } else {
                if (c != ' ' && c != '\t' && c != '\r' && c != '\n') content = true;
                cur += c;
                ++i;
            }
        }
        FPos = i;
    }

    std::string FText;
    bool FKeepComments;
    std::size_t FPos = 0;
};

void PrintEscaped(std::string& line, const char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        switch (p[i]) {
        case '\t':
            line += "\\t";
            break;
        case '\n':
            line += "\\n";
            break;
        case '\\':
            line += "\\\\";
            break;
        case '\0':
            line += "\\0";
            break;
        default:
            line += p[i];
        }
    }
}

// Terminal cells a UTF-8 text takes: one per character, two for the East Asian wide ones.
std::size_t Cells(const std::string& s) {
    std::size_t cells = 0;
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t len = b < 0x80         ? 1
                          : (b >> 5) == 6  ? 2
                          : (b >> 4) == 14 ? 3
                          : (b >> 3) == 30 ? 4
                                           : 1;
        if (i + len > s.size()) len = 1;
        char32_t cp = len == 1 ? b : b & (0x7F >> len);
        for (std::size_t k = 1; k < len; ++k)
            cp = (cp << 6) | (s[i + k] & 0x3F);
        const bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
                          (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                          (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
                          (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x20000 && cp <= 0x3FFFD);
        cells += wide ? 2 : 1;
        i += len;
    }
    return cells;
}

// Column types printed right-aligned in the table layout: the numbers (and the NULL type).
bool IsNumeric(std::uint8_t type) {
    return (type <= 9 && type != 7) || type == 13 || type == 246;
}

constexpr std::uint32_t kNotNullFlag = 1;

class TClient {
public:
    explicit TClient(const TArgs& args) : FArgs(args), FApi(MyAPIDirect) {}
    ~TClient() {
        if (FHandle) FApi.mysql_close(FHandle);
    }

    bool Connect() {
        FApi.CheckMySQLLib();
        FHandle = FApi.mysql_init(nullptr);
        FApi.mysql_options(FHandle, MYSQL_OPT_CONNECT_TIMEOUT, 15);
        if (FArgs.localInfile) FApi.mysql_options(FHandle, MYSQL_OPT_LOCAL_INFILE, 1);
        // A CA given is a CA to check against; otherwise TLS is used when the server offers it.
        const TMySqlSslMode mode = FArgs.sslMode.value_or(
            FArgs.sslCa.empty() ? SSL_MODE_PREFERRED : SSL_MODE_VERIFY_IDENTITY);
        FApi.mysql_options(FHandle, MYSQL_OPT_SSL_MODE, static_cast<int>(mode));
        if (!FArgs.sslCa.empty())
            FApi.mysql_options(FHandle, MYSQL_OPT_SSL_CA, Utf8ToUtf16(FArgs.sslCa));
        if (!FArgs.sslCert.empty())
            FApi.mysql_options(FHandle, MYSQL_OPT_SSL_CERT, Utf8ToUtf16(FArgs.sslCert));
        if (!FArgs.sslKey.empty())
            FApi.mysql_options(FHandle, MYSQL_OPT_SSL_KEY, Utf8ToUtf16(FArgs.sslKey));
        // The risky authentication paths stay closed unless the command line opens them.
        FApi.mysql_options(FHandle, MYSQL_SECURE_AUTH, FArgs.secureAuth ? 1 : 0);
        if (FArgs.getServerPublicKey)
            FApi.mysql_options(FHandle, MYSQL_OPT_GET_SERVER_PUBLIC_KEY, 1);
        if (!FArgs.serverPublicKeyPath.empty())
            FApi.mysql_options(FHandle, MYSQL_SERVER_PUBLIC_KEY,
                               Utf8ToUtf16(FArgs.serverPublicKeyPath));
        if (FArgs.cleartextPlugin) FApi.mysql_options(FHandle, MYSQL_ENABLE_CLEARTEXT_PLUGIN, 1);
        // The terminal's bytes are UTF-8 whatever the locale says; tell the server so.
        FApi.mysql_options(FHandle, MYSQL_SET_CHARSET_NAME, std::u16string_view(u"utf8mb4"));
        MyAPIDirect.SetIsUTF8(FHandle, true);
        // CLIENT_FOUND_ROWS, and CLIENT_COMPRESS when asked.
        const std::uint32_t flags = 0x2u | (FArgs.compress ? 0x20u : 0u);
        if (!FApi.mysql_real_connect(FHandle, Utf8ToUtf16(FArgs.host), Utf8ToUtf16(FArgs.user),
                                     Utf8ToUtf16(FArgs.password), Utf8ToUtf16(FArgs.database),
                                     FArgs.port, u"", flags))
            return Error();
        return true;
    }

    // Whether a backslash escapes inside quotes now: the status of the server's last answer.
    bool BackslashEscapes() {
        return (MyAPIDirect.GetServerStatus(FHandle) & SERVER_STATUS_NO_BACKSLASH_ESCAPES) == 0;
    }

    bool Run(const std::string& sql) {
        if (FApi.mysql_real_query(FHandle, sql.data(), sql.size()) != 0) return Error();
        for (;;) {
            if (FApi.mysql_field_count(FHandle) > 0) {
                PMYSQL_RES r = FApi.mysql_use_result(FHandle);
                if (!r) return Error();
                const bool ok = FArgs.table ? PrintTable(r) : PrintRows(r);
                FApi.mysql_free_result(r);
                if (!ok) return Error();
            }
            if (!FApi.mysql_more_results(FHandle)) return true;
            const int next = FApi.mysql_next_result(FHandle);
            if (next > 0) return Error();
            if (next < 0) return true;
        }
    }

private:
    std::vector<TMYSQL_FIELD> Fields(PMYSQL_RES r) {
        std::vector<TMYSQL_FIELD> fields(FApi.mysql_num_fields(r));
        for (std::uint32_t i = 0; i < fields.size(); ++i)
            FApi._mysql_fetch_field_direct(r, i, fields[i], true);
        return fields;
    }

    // Tab-separated rows; the column names as they are, only once a row came.
    bool PrintRows(PMYSQL_RES r) {
        const std::uint32_t n = FApi.mysql_num_fields(r);
        std::string line;
        std::vector<std::uint32_t> lengths(n);
        bool first = true;
        while (PMYSQL_ROW row = FApi.mysql_fetch_row(r)) {
            line.clear();
            if (first && FArgs.columnNames) {
                const std::vector<TMYSQL_FIELD> fields = Fields(r);
                for (std::uint32_t i = 0; i < n; ++i) {
                    if (i) line += '\t';
                    line += fields[i].Name;
                }
                line += '\n';
            }
            first = false;
            FApi._mysql_fetch_lengths(r, lengths);
            for (std::uint32_t i = 0; i < n; ++i) {
                if (i) line += '\t';
                if (FApi._mysql_fetch_value_is_null(row, i)) {
                    line += "NULL";
                } else {
                    PrintEscaped(line, FApi._mysql_fetch_value_ptr(r, row, i), lengths[i]);
                }
            }
            line += '\n';
            std::fwrite(line.data(), 1, line.size(), stdout);
        }
        return FApi.mysql_errno(FHandle) == 0;
    }

    // The boxed layout: every row is read first, since the widths depend on all of them.
    bool PrintTable(PMYSQL_RES r) {
        const std::vector<TMYSQL_FIELD> fields = Fields(r);
        const std::size_t n = fields.size();
        std::vector<std::vector<std::optional<std::string>>> rows;
        std::vector<std::uint32_t> lengths(n);
        while (PMYSQL_ROW row = FApi.mysql_fetch_row(r)) {
            FApi._mysql_fetch_lengths(r, lengths);
            auto& cells = rows.emplace_back(n);
            for (std::size_t i = 0; i < n; ++i) {
                if (FApi._mysql_fetch_value_is_null(row, static_cast<std::uint32_t>(i))) continue;
                std::string v(FApi._mysql_fetch_value_ptr(r, row, static_cast<std::uint32_t>(i)),
                              lengths[i]);
                for (char& c : v)
                    if (c == '\0') c = ' ';
                cells[i] = std::move(v);
            }
        }
        if (FApi.mysql_errno(FHandle) != 0) return false;
        if (rows.empty()) return true;
        // Widths count bytes; padding counts cells.
        std::vector<std::size_t> width(n);
        for (std::size_t i = 0; i < n; ++i) {
            width[i] = FArgs.columnNames ? fields[i].Name.size() : 0;
            if (!(fields[i].Flags & kNotNullFlag) && width[i] < 4) width[i] = 4;
            for (const auto& row : rows)
                width[i] = std::max(width[i], row[i] ? row[i]->size() : std::size_t{4});
        }
        std::string border = "+";
        for (std::size_t w : width)
            border += std::string(w + 2, '-') + "+";
        border += '\n';
        std::string out = border;
        auto cell = [&](const std::string& text, std::size_t w, bool right) {
            const std::size_t used = Cells(text);
            const std::string pad(used < w ? w - used : 0, ' ');
            out += ' ';
            out += right ? pad + text : text + pad;
            out += " |";
        };
        if (FArgs.columnNames) {
            out += '|';
            for (std::size_t i = 0; i < n; ++i)
                cell(fields[i].Name, width[i], false);
            out += '\n';
            out += border;
        }
        for (const auto& row : rows) {
            out += '|';
            for (std::size_t i = 0; i < n; ++i)
                cell(row[i] ? *row[i] : "NULL", width[i], IsNumeric(fields[i].MyType));
            out += '\n';
        }
        out += border;
        std::fwrite(out.data(), 1, out.size(), stdout);
        return true;
    }

    bool Error() {
        std::fflush(stdout);
        std::fprintf(stderr, "ERROR %u: %s\n", FApi.mysql_errno(FHandle),
                     Utf16ToUtf8(FApi.mysql_error(FHandle)).c_str());
        return false;
    }

    const TArgs& FArgs;
    TMySQLAPI& FApi;
    PMYSQL_CON FHandle = nullptr;
};

} // namespace

int main(int argc, char** argv) {
    TArgs args = ParseArgs(argc, argv);
    if (args.askPassword) {
        std::optional<std::string> pw = AskPassword();
        if (!pw) {
            std::fprintf(stderr, "rivalon_sql: -p without a value asks on a terminal, and there "
                                 "is none; give the password as -pPASSWORD\n");
            return 1;
        }
        args.password = std::move(*pw);
    }
    try {
        TClient client(args);
        if (!client.Connect()) return 1;
        std::string text;
        if (args.execute) {
            text = *args.execute;
        } else {
            text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        }
        TScript script(std::move(text), args.comments);
        std::string sql;
        while (script.Next(client.BackslashEscapes(), sql))
            if (!client.Run(sql)) return 1;
        std::fflush(stdout);
        return 0;
    } catch (const Exception& e) {
        // Failures outside the MySQL errors (a channel or file error) have no number.
        std::fflush(stdout);
        std::fprintf(stderr, "ERROR 0: %s\n", e.what());
        return 1;
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "ERROR 0: %s\n", e.what());
        return 1;
    }
}
