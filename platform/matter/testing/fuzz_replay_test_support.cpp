// Replays a fuzz target without libFuzzer: every seed, then a fixed sequence of
// mutations of each (byte changes, truncations, insertions, splices) from a
// seeded generator, so a run is the same every time and fits in CI. Under the
// sanitizer build this finds what libFuzzer would find first: reads past the
// input, overflows, crashes.
#include <gtest/gtest.h>

#include "kite_fuzz_test_support.h"
#include "testing/fuzz_target.h"

namespace {

TEST(FuzzReplay, SeedsAndTheirMutationsAreHandled) { kite_test::fuzz_replay(MatterFuzzSeeds, LLVMFuzzerTestOneInput); }

}  // namespace
