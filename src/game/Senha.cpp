/*
 * Derives and checks the stored password value, a PBKDF2-HMAC-SHA256 key plus the salt and
 * iteration count that made it. A new account gets fresh random salt bytes; a login reuses the
 * salt parsed back from the stored prefix. Deriva rebuilds the full "scheme$iterations$salt$key"
 * text in both cases, so the two values can be compared as strings. LeSal is the single gate on a
 * stored salt, and SalValido and SalDe both go through it.
 */
#include "Senha.h"

#include "platform/CodePage.h"
#include "platform/Exception.h"

#include <array>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <vector>

namespace rivalon {

namespace {

// Sixteen bytes encode to 22 characters and the 32-byte key to 43, giving the 87-character stored
// form with 400000 iterations: 13 + 1 + 6 + 1 + 22 + 1 + 43.
constexpr size_t kBytesSal = 16;
constexpr size_t kBytesChave = 32;
// Salts from other tools may be shorter or longer; these are the lengths still worth a salt.
constexpr size_t kBytesSalMinimo = 8;
constexpr size_t kBytesSalMaximo = 64;

constexpr char kAlfabeto[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each 3-byte group yields 4 characters; a trailing 1 or 2 bytes yields 2 or 3 characters, with no
// padding.
std::string Base64(const uint8_t* p, size_t n) {
    std::string out;
    // Unpadded length: 16 bytes gives (64 + 2) / 3 = 22.
    out.reserve((n * 4 + 2) / 3);
    for (size_t i = 0; i < n; i += 3) {
        const uint32_t a = p[i];
        const uint32_t b = i + 1 < n ? p[i + 1] : 0;
        const uint32_t c = i + 2 < n ? p[i + 2] : 0;
        const uint32_t v = (a << 16) | (b << 8) | c;
        out += kAlfabeto[(v >> 18) & 63];
        out += kAlfabeto[(v >> 12) & 63];
        if (i + 1 < n) out += kAlfabeto[(v >> 6) & 63];
        if (i + 2 < n) out += kAlfabeto[v & 63];
    }
    return out;
}

// Unpadded base64, strictly: any other character or a dangling sextet gives nothing.
bool DeBase64(std::u16string_view s, std::vector<uint8_t>& out) {
    out.clear();
    // A remainder of one character carries only 6 bits, too few for a byte.
    if (s.size() % 4 == 1) return false;
    uint32_t acc = 0;
    int bits = 0;
    for (char16_t ch : s) {
        int v;
        if (ch >= u'A' && ch <= u'Z')
            v = ch - u'A';
        else if (ch >= u'a' && ch <= u'z')
            v = ch - u'a' + 26;
        else if (ch >= u'0' && ch <= u'9')
            v = ch - u'0' + 52;
        else if (ch == u'+')
            v = 62;
        else if (ch == u'/')
            v = 63;
        else
            return false;
        // Only the low bits of acc are ever read, so the high bits that shift out do not matter.
        // Bits left over below 8 at the end are dropped: 22 characters give 132 bits, which is 16
        // bytes with 4 bits unused.
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>((acc >> bits) & 0xFF));
        }
    }
    return true;
}

struct TSal {
    uint32_t Iteracoes = 0;
    std::vector<uint8_t> Bytes;
};

// "pbkdf2-sha256$N$salt" split and checked.
bool LeSal(std::u16string_view sal, TSal& r) {
    const std::u16string esquema = Utf8ToUtf16(kEsquemaSenha);
    if (sal.size() <= esquema.size() + 1 || sal.substr(0, esquema.size()) != esquema ||
        sal[esquema.size()] != u'$')
        return false;
    const std::u16string_view resto = sal.substr(esquema.size() + 1);
    const size_t sep = resto.find(u'$');
    // At most 8 digits, so the count cannot overflow before it is range-checked.
    if (sep == std::u16string_view::npos || sep == 0 || sep > 8) return false;
    uint64_t n = 0;
    for (char16_t ch : resto.substr(0, sep)) {
        if (ch < u'0' || ch > u'9') return false;
        n = n * 10 + static_cast<uint64_t>(ch - u'0');
    }
    // A leading zero is refused, so each count has exactly one spelling, the one Deriva writes
    // back.
    if (resto[0] == u'0' || n < kIteracoesSenhaMinimo || n > kIteracoesSenhaMaximo) return false;
    if (!DeBase64(resto.substr(sep + 1), r.Bytes)) return false;
    if (r.Bytes.size() < kBytesSalMinimo || r.Bytes.size() > kBytesSalMaximo) return false;
    r.Iteracoes = static_cast<uint32_t>(n);
    return true;
}

TSal SalNovo(uint32_t iteracoes) {
    TSal s;
    s.Iteracoes = iteracoes;
    s.Bytes.resize(kBytesSal);
    // RAND_bytes returns 1 only on success; any other result throws rather than using an unfilled
    // salt.
    if (RAND_bytes(s.Bytes.data(), static_cast<int>(s.Bytes.size())) != 1)
        throw Exception(u"Não foi possível gerar o sal da senha.");
    return s;
}

std::u16string Deriva(std::u16string_view senha, const TSal& sal) {
    // The password's UTF-8 bytes: the same for every copy of the game, whatever its code page.
    const std::string bytes = Utf16ToUtf8(senha);
    std::array<uint8_t, kBytesChave> chave{};
    if (PKCS5_PBKDF2_HMAC(bytes.data(), static_cast<int>(bytes.size()), sal.Bytes.data(),
                          static_cast<int>(sal.Bytes.size()), static_cast<int>(sal.Iteracoes),
                          EVP_sha256(), static_cast<int>(chave.size()), chave.data()) != 1)
        throw Exception(u"Não foi possível proteger a senha.");
    // Writes the count as plain decimal, the same form LeSal accepts, so SalDe of this value
    // yields a salt that LeSal parses back.
    std::string valor(kEsquemaSenha);
    valor += '$';
    valor += std::to_string(sal.Iteracoes);
    valor += '$';
    valor += Base64(sal.Bytes.data(), sal.Bytes.size());
    valor += '$';
    valor += Base64(chave.data(), chave.size());
    return Utf8ToUtf16(valor);
}

} // namespace

std::u16string SenhaProtegidaNova(std::u16string_view senha, uint32_t iteracoes) {
    // The bounds are checked before any random bytes are drawn.
    if (iteracoes < kIteracoesSenhaMinimo || iteracoes > kIteracoesSenhaMaximo)
        throw EArgumentException(u"Número de iterações da senha fora dos limites.");
    return Deriva(senha, SalNovo(iteracoes));
}

std::u16string SenhaProtegida(std::u16string_view senha, std::u16string_view sal) {
    TSal s;
    // An unusable salt gets a fresh one with the default count, so the derivation costs the same
    // and its result matches no stored value.
    if (!LeSal(sal, s)) s = SalNovo(kIteracoesSenha);
    return Deriva(senha, s);
}

bool SalValido(std::u16string_view sal) {
    TSal s;
    return LeSal(sal, s);
}

std::u16string SalDe(std::u16string_view valor) {
    // Cuts at the last '$', which drops the key: the 87-character default value gives its first 43
    // characters.
    const size_t fim = valor.rfind(u'$');
    if (fim == std::u16string_view::npos) return {};
    const std::u16string_view sal = valor.substr(0, fim);
    return SalValido(sal) ? std::u16string(sal) : std::u16string();
}

} // namespace rivalon
