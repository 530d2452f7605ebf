// The replay of fuzz targets: seeds and a fixed sequence of their mutations.
#include "kite_fuzz_test_support.h"

#include <gtest/gtest.h>

#include <vector>

namespace kite_test {

namespace {

// FuzzAdd is a plain function pointer, so the lambda given to a seeds function cannot capture
// anything; it reaches the list through this function.
std::vector<std::vector<uint8_t>>& seeds_of_run() {
    static std::vector<std::vector<uint8_t>> seeds;
    return seeds;
}

// A xorshift step: a non-zero state never becomes zero, so the sequence does not get stuck.
uint64_t next(uint64_t& s) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
}

}  // namespace

void fuzz_replay(FuzzSeeds seeds, int (*target)(const uint8_t* data, size_t size), int mutations) {
    std::vector<std::vector<uint8_t>>& all = seeds_of_run();
    // Drops the seeds of an earlier replay in the same process.
    all.clear();
    seeds([](const uint8_t* data, size_t size) { seeds_of_run().emplace_back(data, data + size); });
    // Returns before the splice below could take a remainder by zero.
    ASSERT_FALSE(all.empty());
    uint64_t state = 0x9E3779B97F4A7C15ull;
    for(const auto& seed : all) {
        target(seed.data(), seed.size());
        for(int i = 0; i < mutations; i++) {
            std::vector<uint8_t> m = seed;
            // One to four edits, each applied to the result of the one before.
            int edits = 1 + static_cast<int>(next(state) % 4);
            for(int e = 0; e < edits; e++) {
                uint64_t r = next(state);
                // Always a valid index unless the input is empty: with 10 bytes and r >> 8 equal
                // to 37, it is 7.
                size_t at = m.empty() ? 0 : static_cast<size_t>(r >> 8) % m.size();
                switch(r % 5) {
                    case 0:
                        if(!m.empty()) m[at] = static_cast<uint8_t>(r >> 40);
                        break;
                    case 1:
                        if(!m.empty()) m[at] ^= static_cast<uint8_t>(1u << ((r >> 32) % 8));
                        break;
                    // Keeps the first `at` bytes, so a non-empty input loses at least one and may
                    // become empty.
                    case 2: m.resize(at); break;
                    case 3: m.insert(m.begin() + static_cast<long>(at), static_cast<uint8_t>(r >> 48)); break;
                    default: {
                        const auto& other = all[static_cast<size_t>(r >> 16) % all.size()];
                        if(!other.empty()) {
                            // Inserts a proper prefix of the other seed: a 5-byte seed gives 0 to
                            // 4 bytes, never all of it.
                            m.insert(m.begin() + static_cast<long>(at), other.begin(),
                                     other.begin() + static_cast<long>((r >> 24) % other.size()));
                        }
                        break;
                    }
                }
            }
            // After edits m may have spare capacity, where a read past the end could go unnoticed.
            std::vector<uint8_t> input(m);  // exactly its size
            target(input.empty() ? nullptr : input.data(), input.size());
        }
    }
}

}  // namespace kite_test
