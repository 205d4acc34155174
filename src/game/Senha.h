#pragma once
// The value the game stores and compares in usuarios.senha: never the password itself but a
// slow, salted PBKDF2-HMAC-SHA256 of it, so that whoever reads the table (every copy of the game
// carries the game account's credentials) holds no player's password and pays the full cost of
// the derivation for every guess, account by account.
//
// Stored form (ASCII, 87 characters with the defaults):
//   pbkdf2-sha256$<iterations>$<salt>$<key>
// salt: 16 random bytes, key: 32 bytes, both base64 without padding. The part before the last
// "$" is the account's salt as the database hands it back (column usuarios.sal): a login reads it
// by the login name, so the server's own comparison of logins (case and accents ignored) finds
// the account's salt, whatever case the player typed.
//
// Free of Qt: the window and the load driver compute the same values.
#include <cstdint>
#include <string>
#include <string_view>

namespace rivalon {

// Iterations of a new account's derivation: about 100 ms of one core per attempt on the
// project's build machine (bench/senha_bench.cpp measures it).
inline constexpr uint32_t kIteracoesSenha = 400000;
// Bounds a stored salt must keep to be used at all: a row forged with a huge count must not
// hold the window for hours.
inline constexpr uint32_t kIteracoesSenhaMinimo = 1000;
inline constexpr uint32_t kIteracoesSenhaMaximo = 10000000;

inline constexpr std::string_view kEsquemaSenha = "pbkdf2-sha256";

// The value for a new account: a fresh random salt and the derivation of senha with it.
std::u16string SenhaProtegidaNova(std::u16string_view senha, uint32_t iteracoes = kIteracoesSenha);

// The value a login compares: the derivation of senha with the salt read from the account
// (usuarios.sal). An empty or unusable salt (no such login, a row from before the conversion)
// gives a value with a fresh salt, which matches no account, after the same work, so that a
// wrong login costs as much as a wrong password.
std::u16string SenhaProtegida(std::u16string_view senha, std::u16string_view sal);

// Whether a salt as stored is one this program can use (scheme, iteration bounds, salt length).
bool SalValido(std::u16string_view sal);

// The salt part of a stored value ("pbkdf2-sha256$N$salt"), empty when it is not one.
std::u16string SalDe(std::u16string_view valor);

} // namespace rivalon
