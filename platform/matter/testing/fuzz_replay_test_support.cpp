// Replays a fuzz target without libFuzzer: every seed, then a fixed sequence of
// mutations of each (byte changes, truncations, insertions, splices) from a
// seeded generator, so a run is the same every time and fits in CI. Under the
// sanitizer build this finds what libFuzzer would find first: reads past the
// input, overflows, crashes.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "testing/fuzz_target.h"

namespace {

std::vector<std::vector<uint8_t>>& Seeds() {
    static std::vector<std::vector<uint8_t>> seeds;
    return seeds;
}

uint64_t Next(uint64_t& s) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
}

TEST(FuzzReplay, SeedsAndTheirMutationsAreHandled) {
    MatterFuzzSeeds([](const uint8_t* data, size_t size) { Seeds().emplace_back(data, data + size); });
    ASSERT_FALSE(Seeds().empty());
    uint64_t state = 0x9E3779B97F4A7C15ull;
    for(const auto& seed : Seeds()) {
        LLVMFuzzerTestOneInput(seed.data(), seed.size());
        for(int i = 0; i < 4000; i++) {
            std::vector<uint8_t> m = seed;
            int edits = 1 + (int)(Next(state) % 4);
            for(int e = 0; e < edits; e++) {
                uint64_t r = Next(state);
                size_t at = m.empty() ? 0 : (size_t)(r >> 8) % m.size();
                switch(r % 5) {
                    case 0:
                        if(!m.empty()) m[at] = (uint8_t)(r >> 40);
                        break;
                    case 1:
                        if(!m.empty()) m[at] ^= (uint8_t)(1u << ((r >> 32) % 8));
                        break;
                    case 2: m.resize(at); break;
                    case 3: m.insert(m.begin() + (long)at, (uint8_t)(r >> 48)); break;
                    default: {
                        const auto& other = Seeds()[(size_t)(r >> 16) % Seeds().size()];
                        if(!other.empty())
                            m.insert(m.begin() + (long)at, other.begin(),
                                     other.begin() + (long)((r >> 24) % other.size()));
                        break;
                    }
                }
            }
            // An exact-size heap copy, so the sanitizer sees any read past the input.
            std::vector<uint8_t> input(m);
            LLVMFuzzerTestOneInput(input.empty() ? nullptr : input.data(), input.size());
        }
    }
}

}  // namespace
