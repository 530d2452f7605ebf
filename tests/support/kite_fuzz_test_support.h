/**
 * @file kite_fuzz_test_support.h
 * Fuzz targets of the tree: a target defines libFuzzer's entry point and a seeds
 * function (well-formed inputs that mutations start from). The same target runs
 * under libFuzzer (scripts/fuzz.sh) and as a deterministic replay test here.
 */
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace kite_test {

using FuzzAdd = void (*)(const uint8_t* data, size_t size);
using FuzzSeeds = void (*)(FuzzAdd add);

/**
 * Runs `target` over every seed, then over `mutations` mutations of each (byte
 * changes, bit flips, truncations, insertions, splices of other seeds) from a
 * fixed generator: the same inputs every run, each in a heap block of exactly its
 * size, so that the sanitizers see a read past it. Fails the test without seeds.
 */
void fuzz_replay(FuzzSeeds seeds, int (*target)(const uint8_t* data, size_t size), int mutations = 4000);

}  // namespace kite_test
