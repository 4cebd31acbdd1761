#pragma once
// Deterministic randomness for tests. A random source that replays: every draw continues one
// deterministic stream, restarted by replay(). Sealing draws its data key and nonces through it, so
// two seals after the same replay see the same draws and must give the same bytes.
#include <sodium.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace varnholt::test {

// Test content of n bytes that no two seeds share and nothing compresses.
inline std::string random_content(std::size_t n, unsigned seed) {
    std::mt19937_64 gen(seed);
    std::string b(n, '\0');
    for (auto& c : b) {
        c = static_cast<char>(gen());
    }
    return b;
}

struct ReplayedRandom {
    static inline unsigned char seed[randombytes_SEEDBYTES] = {};
    static inline std::uint64_t drawn = 0;

    static void buf(void* out, std::size_t n) {
        // The stream of one seed, cut at this draw's position: bytes [drawn, drawn + n).
        std::vector<unsigned char> all(drawn + n);
        randombytes_buf_deterministic(all.data(), all.size(), seed);
        std::memcpy(out, all.data() + drawn, n);
        drawn += n;
    }
    static std::uint32_t random() {
        std::uint32_t v = 0;
        buf(&v, sizeof v);
        return v;
    }
    static const char* name() { return "replayed"; }

    static void replay(unsigned char s) {
        std::memset(seed, s, sizeof seed);
        drawn = 0;
    }
};

// Installs the replayed source for its lifetime, then puts the system's back.
class ReplayedRandomScope {
  public:
    ReplayedRandomScope() {
        EXPECT_GE(sodium_init(), 0);
        static randombytes_implementation impl = {&ReplayedRandom::name,
                                                  &ReplayedRandom::random,
                                                  nullptr,
                                                  nullptr,
                                                  &ReplayedRandom::buf,
                                                  nullptr};
        randombytes_set_implementation(&impl);
        ReplayedRandom::replay(0);
    }
    ~ReplayedRandomScope() {
        randombytes_set_implementation(&randombytes_sysrandom_implementation);
    }
    ReplayedRandomScope(const ReplayedRandomScope&) = delete;
    ReplayedRandomScope& operator=(const ReplayedRandomScope&) = delete;
};

} // namespace varnholt::test
