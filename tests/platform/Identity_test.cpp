/*
 * Tests how the platform layer picks this machine's identity: a hardware address and a local IPv4
 * address chosen from lists of interfaces, the host name, name resolution and the effective user
 * name. The selection rules are checked on hand-built TInterfaceInfo lists made by the Interface
 * builder, so each rule can be shown by one entry that breaks it. The local address falls back in
 * a fixed order: an interface address first, then the resolver called with the host name, then
 * 127.0.0.1. The remaining tests read the running machine and compare with the kernel's host name
 * file and /etc/passwd.
 */
#include "platform/Identity.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <unistd.h>

namespace rivalon {
namespace {

// Fills every field so each test case can describe one interface on one line; the IPv4 list
// defaults to empty, which makes the interface offer no local address.
TInterfaceInfo Interface(std::string nome, bool ativa, bool loopback, std::vector<uint8_t> hw,
                         std::vector<std::array<uint8_t, 4>> ipv4 = {}) {
    TInterfaceInfo i;
    i.Nome = std::move(nome);
    i.Ativa = ativa;
    i.Loopback = loopback;
    i.Hardware = std::move(hw);
    i.EnderecosIPv4 = std::move(ipv4);
    return i;
}

TEST(IdentityTest, HardwareAddressIsTheFirstUpNonLoopbackNonZeroSixByteOne) {
    const std::vector<uint8_t> zero(6, 0);
    const std::vector<uint8_t> bom{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    // Each entry before eth1 breaks exactly one rule (loopback, down, all-zero, not six bytes,
    // empty), so eth1 must win, and eth2 shows that only the first good interface counts.
    const std::vector<TInterfaceInfo> lista{
        Interface("lo", true, true, {0, 0, 0, 0, 0, 1}),
        Interface("eth0", false, false, {1, 2, 3, 4, 5, 6}),        // down
        Interface("dummy0", true, false, zero),                     // all zero
        Interface("ib0", true, false, std::vector<uint8_t>(20, 7)), // not six bytes
        Interface("tun0", true, false, {}),                         // no link-layer address
        Interface("eth1", true, false, bom),
        Interface("eth2", true, false, {9, 9, 9, 9, 9, 9}),
    };
    const auto mac = PrimeiroEnderecoHardware(lista);
    ASSERT_TRUE(mac);
    EXPECT_EQ(std::vector<uint8_t>(mac->begin(), mac->end()), bom);

    EXPECT_FALSE(PrimeiroEnderecoHardware({}));
    // With only the five rejected entries, nothing qualifies and no address comes back.
    EXPECT_FALSE(PrimeiroEnderecoHardware({lista[0], lista[1], lista[2], lista[3], lista[4]}));
}

TEST(IdentityTest, LocalAddressIsTheFirstIPv4OfTheFirstUpNonLoopbackInterface) {
    const std::array<uint8_t, 4> a{192, 168, 1, 20};
    const std::array<uint8_t, 4> b{10, 0, 0, 5};
    // eth1 is up and not loopback but has no IPv4 address, so the search moves on to eth2 and
    // takes a, its first address, not b.
    const std::vector<TInterfaceInfo> lista{
        Interface("lo", true, true, {}, {{127, 0, 0, 1}}),
        Interface("eth0", false, false, {}, {{172, 16, 0, 1}}),
        Interface("eth1", true, false, {1, 2, 3, 4, 5, 6}),
        Interface("eth2", true, false, {}, {a, b}),
    };
    EXPECT_EQ(PrimeiroIPv4Interface(lista), a);
    EXPECT_FALSE(PrimeiroIPv4Interface({lista[0], lista[1], lista[2]}));
}

TEST(IdentityTest, LocalAddressFallsBackToTheHostNameThenToTheLoopback) {
    const std::array<uint8_t, 4> daInterface{192, 168, 1, 20};
    const std::array<uint8_t, 4> doNome{10, 1, 2, 3};
    const std::array<uint8_t, 4> loopback{127, 0, 0, 1};
    const std::vector<TInterfaceInfo> comEndereco{
        Interface("eth0", true, false, {}, {daInterface})};
    const std::vector<TInterfaceInfo> semEndereco{
        Interface("lo", true, true, {}, {loopback}),
        Interface("eth0", true, false, {1, 2, 3, 4, 5, 6})};
    // Records every name handed to a resolver, showing whether the host-name fallback ran and with
    // which name.
    std::vector<std::string> consultas;
    auto resolve = [&](const std::string& nome) -> std::optional<std::array<uint8_t, 4>> {
        consultas.push_back(nome);
        return doNome;
    };
    auto falha = [&](const std::string& nome) -> std::optional<std::array<uint8_t, 4>> {
        consultas.push_back(nome);
        return std::nullopt;
    };

    EXPECT_EQ(EscolherIPv4Local(comEndereco, "arena", resolve), daInterface);
    EXPECT_TRUE(consultas.empty());
    EXPECT_EQ(EscolherIPv4Local(semEndereco, "arena", resolve), doNome);
    EXPECT_EQ(consultas, std::vector<std::string>{"arena"});
    // Here consultas gains a second "arena" before it is cleared; a failed lookup gives 127.0.0.1.
    EXPECT_EQ(EscolherIPv4Local(semEndereco, "arena", falha), loopback);
    consultas.clear();
    // With no host name the resolver is never called, and an empty list still gives the loopback.
    EXPECT_EQ(EscolherIPv4Local({}, std::nullopt, resolve), loopback);
    EXPECT_TRUE(consultas.empty());
}

TEST(IdentityTest, InterfacesOfThisMachineHoldTheLoopback) {
    const auto lista = ListarInterfaces();
    const auto lo = std::find_if(lista.begin(), lista.end(),
                                 [](const TInterfaceInfo& i) { return i.Nome == "lo"; });
    ASSERT_NE(lo, lista.end());
    EXPECT_TRUE(lo->Loopback);
    EXPECT_TRUE(lo->Ativa);
    const std::array<uint8_t, 4> local{127, 0, 0, 1};
    EXPECT_NE(std::find(lo->EnderecosIPv4.begin(), lo->EnderecosIPv4.end(), local),
              lo->EnderecosIPv4.end());
    // One entry per name.
    for (size_t i = 0; i < lista.size(); ++i)
        for (size_t j = i + 1; j < lista.size(); ++j)
            EXPECT_NE(lista[i].Nome, lista[j].Nome);
}

TEST(IdentityTest, HostNameIsTheKernels) {
    std::ifstream arquivo("/proc/sys/kernel/hostname");
    std::string esperado;
    // Skipped where the kernel file is missing or empty.
    if (!std::getline(arquivo, esperado)) GTEST_SKIP() << "no /proc/sys/kernel/hostname";
    EXPECT_EQ(NomeDoHost(), esperado);
}

TEST(IdentityTest, NameResolution) {
    const auto local = IPv4DoNome("localhost");
    ASSERT_TRUE(local);
    EXPECT_EQ((*local)[0], 127);
    EXPECT_EQ(IPv4DoNome("127.0.0.9"), (std::array<uint8_t, 4>{127, 0, 0, 9}));
    EXPECT_FALSE(IPv4DoNome(""));
}

TEST(IdentityTest, EffectiveUserMatchesThePasswordFile) {
    const auto nome = NomeDoUsuarioEfetivo();
    ASSERT_TRUE(nome);
    EXPECT_FALSE(nome->empty());
    // Cross-check with /etc/passwd when the user is listed there.
    std::ifstream arquivo("/etc/passwd");
    std::string linha;
    // Only the passwd line whose third field equals the effective uid is compared; if no line
    // matches, the test rests on the checks above.
    const std::string uid = std::to_string(geteuid());
    while (std::getline(arquivo, linha)) {
        std::istringstream campos(linha);
        std::string login, senha, id;
        if (std::getline(campos, login, ':') && std::getline(campos, senha, ':') &&
            std::getline(campos, id, ':') && id == uid) {
            EXPECT_EQ(*nome, login);
            return;
        }
    }
}

} // namespace
} // namespace rivalon
