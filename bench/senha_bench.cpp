// The cost of one login attempt's password hash (PBKDF2-HMAC-SHA256 at the game's iteration
// count): the CPU time of the calling thread per derivation, median and spread over a number of
// runs, with the wall time beside it (on a busy machine the wall time also holds the waits for a
// core). This is the work every guess costs whoever reads the stored values.
//
//   senha_bench [--runs N] [--iteracoes N]
#include "game/Senha.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

using namespace rivalon;

namespace {

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
    return v[i];
}

} // namespace

int main(int argc, char** argv) {
    int runs = 20;
    uint32_t iteracoes = kIteracoesSenha;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--iteracoes" && i + 1 < argc)
            iteracoes = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        else {
            std::fprintf(stderr, "usage: senha_bench [--runs N] [--iteracoes N]\n");
            return 2;
        }
    }
    // The salt a login reads, then the derivation it compares, as the window makes it.
    const std::u16string sal = SalDe(SenhaProtegidaNova(u"aquecimento", iteracoes));
    std::vector<double> cpu, wall;
    for (int i = 0; i < runs; ++i) {
        const double c0 = ThreadCpuSeconds();
        const auto w0 = std::chrono::steady_clock::now();
        const std::u16string v = SenhaProtegida(u"senha do jogador", sal);
        wall.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count());
        cpu.push_back(ThreadCpuSeconds() - c0);
        if (v.empty()) return 1;
    }
    std::printf("password hash: PBKDF2-HMAC-SHA256, %u iterations, %d runs\n", iteracoes, runs);
    std::printf("  CPU per attempt:  median %.1f ms  (min %.1f, p90 %.1f)\n",
                Percentile(cpu, 0.5) * 1e3, Percentile(cpu, 0.0) * 1e3, Percentile(cpu, 0.9) * 1e3);
    std::printf("  wall per attempt: median %.1f ms  (min %.1f, p90 %.1f)\n",
                Percentile(wall, 0.5) * 1e3, Percentile(wall, 0.0) * 1e3,
                Percentile(wall, 0.9) * 1e3);
    return 0;
}
