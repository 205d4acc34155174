#include "game/uPrincipalDados.h"

#include "game/BuildConfig.h"
#include "platform/CodePage.h"

#include <iterator>

namespace rivalon {

namespace {

// An ASCII text of the build's settings as UTF-16, made at compile time.
template <size_t N> struct TTextoAscii {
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
constexpr TTextoAscii<Comprimento(build::kDbEncryptedPassword)>
    kSenhaCifrada(build::kDbEncryptedPassword);

// The provider's names of the TLS modes, at their MYSQL_OPT_SSL_MODE values (DISABLED is 1).
constexpr std::u16string_view kModosTls[] = {u"smDefault",  u"smDisabled", u"smPreferred",
                                             u"smRequired", u"smVerifyCA", u"smVerifyIdentity"};
static_assert(build::kDbSslModeValue >= 1 && build::kDbSslModeValue < int(std::size(kModosTls)));

} // namespace

const TConexaoArmazenada& ConexaoArmazenada() {
    // The CA file is a path of the build machine's, in UTF-8.
    static const std::u16string ca = Utf8ToUtf16(build::kDbSslCa);
    static const TConexaoArmazenada conexao = {
        u"conexao",
        u"mySQL",
        build::kDbPort,
        u"halcyra",
        u"talmorin",
        kServidor.View(),
        kSenhaCifrada.View(),
        true,
        false,
        kModosTls[build::kDbSslModeValue],
        ca,
    };
    return conexao;
}

} // namespace rivalon
