#include "game/Senha.h"
#include "platform/CodePage.h"
#include "platform/Exception.h"

#include <gtest/gtest.h>
#include <set>
#include <string>

namespace rivalon {
namespace {

// Values computed independently (Python's hashlib.pbkdf2_hmac) for the salt bytes 0 .. 15 and
// 1,000 iterations: the derivation, the UTF-8 bytes of the password and the encoding all agree
// with the conversion script's.
constexpr std::u16string_view kSal = u"pbkdf2-sha256$1000$AAECAwQFBgcICQoLDA0ODw";

TEST(Senha, KnownValuesForAFixedSalt) {
    const struct {
        std::u16string_view senha;
        std::u16string_view valor;
    } casos[] = {
        {u"segredo", u"pbkdf2-sha256$1000$AAECAwQFBgcICQoLDA0ODw$SWB/"
                     u"NOlGjRYwtNRdYiSSHpsAyVtewmbRJEaiMhMtNyc"},
        {u"çãé \U0001F642", u"pbkdf2-sha256$1000$AAECAwQFBgcICQoLDA0ODw$0s+W6BUcsD1I+"
                            u"ME95k0aUW5wmmsynKVFaOWUH6+c+uk"},
        {u"", u"pbkdf2-sha256$1000$AAECAwQFBgcICQoLDA0ODw$xbMBsf1hvO1j8AZCojBOxnRRn7182DxLyD2v4XQ/"
              u"mFU"},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(SenhaProtegida(c.senha, kSal), c.valor);
        EXPECT_EQ(SalDe(c.valor), kSal);
    }
}

TEST(Senha, NewValuesAreSaltedAndCheckAgainstThemselves) {
    std::set<std::u16string> valores;
    for (int i = 0; i < 4; ++i) {
        const std::u16string v = SenhaProtegidaNova(u"segredo", kIteracoesSenhaMinimo);
        EXPECT_EQ(v.find(u"segredo"), std::u16string::npos);
        EXPECT_EQ(v.rfind(u"pbkdf2-sha256$1000$", 0), 0u);
        EXPECT_LE(v.size(), 100u) << "longer than the column";
        EXPECT_EQ(SenhaProtegida(u"segredo", SalDe(v)), v);
        EXPECT_NE(SenhaProtegida(u"Segredo", SalDe(v)), v);
        valores.insert(v);
    }
    EXPECT_EQ(valores.size(), 4u) << "the same password gave the same value twice";
    // The game's own count fits the column too.
    EXPECT_LE(SenhaProtegidaNova(u"x").size(), 100u);
    EXPECT_THROW(SenhaProtegidaNova(u"x", kIteracoesSenhaMinimo - 1), EArgumentException);
    EXPECT_THROW(SenhaProtegidaNova(u"x", kIteracoesSenhaMaximo + 1), EArgumentException);
}

TEST(Senha, UnusableSaltsMatchNothing) {
    // No account, a row from before the hash, a forged or damaged salt: a fresh salt with the
    // game's count, so the value matches no stored one (and costs what a real check costs).
    const std::u16string_view ruins[] = {
        u"",
        u"segredo",
        u"pbkdf2-sha256$1000$",
        u"pbkdf2-sha256$999$AAECAwQFBgcICQoLDA0ODw",      // below the minimum count
        u"pbkdf2-sha256$10000001$AAECAwQFBgcICQoLDA0ODw", // above the maximum
        u"pbkdf2-sha256$01000$AAECAwQFBgcICQoLDA0ODw",    // a leading zero
        u"pbkdf2-sha256$1000$AAECAwQFBg",                 // 8 bytes minus one
        u"pbkdf2-sha256$1000$AAECAwQFBgcICQoLDA0OD!",     // not base64
        u"pbkdf2-sha256$1000$AAECAwQFBgcICQoLDA0OD",      // a dangling sextet
        u"pbkdf2-sha1$1000$AAECAwQFBgcICQoLDA0ODw",       // another scheme
        u"pbkdf2-sha256$1e3$AAECAwQFBgcICQoLDA0ODw",      // not a count
    };
    for (std::u16string_view sal : ruins) {
        EXPECT_FALSE(SalValido(sal)) << Utf16ToUtf8(sal);
        const std::u16string v = SenhaProtegida(u"segredo", sal);
        EXPECT_EQ(
            v.rfind(u"pbkdf2-sha256$" + Utf8ToUtf16(std::to_string(kIteracoesSenha)) + u"$", 0),
            0u);
        EXPECT_NE(SalDe(v), sal);
    }
    EXPECT_TRUE(SalValido(kSal));
    EXPECT_EQ(SalDe(u"segredo"), u"");
    EXPECT_EQ(SalDe(u"a$b$c$d"), u"");
}

} // namespace
} // namespace rivalon
