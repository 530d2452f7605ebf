/* The event loop's B+ tree: compared against a reference map, with the node invariants checked
 * after every change. It allocates from the firmware heap, so it runs in a kite thread. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "kite_event_loop_test_support.h"
#include "kite_event_loop_tree.h"
#include "kite_memmgr.h"

namespace {

using kite_event_loop_test::run;

// Runs the same operations on the tree and on a std::map and compares the two. In the random and
// fill tests, check_tree runs after every step: it compares size and lookups with the map, then
// hands the root to check_node, which recurses with the key range each child may hold. Keys lie
// eight apart and rise with their number, so the order of the numbers is the order in the tree.
// The fill test also watches the free heap, and the last test covers duplicate and absent keys.
uintptr_t key_of(int n) { return 0x20000000u + static_cast<uintptr_t>(n) * 8; }
// The added one keeps the value for zero from being null, which insertion rejects because find and
// remove return null for an absent key.
void* value_of(int n) { return reinterpret_cast<void*>(static_cast<uintptr_t>(n) * 16 + 1); }

/** Checks one subtree whose keys must lie in [low, high); returns its number of values. */
size_t check_node(const KiteEventLoopTreeNode* node, uintptr_t low, uintptr_t high, bool is_root, int depth,
                  int* leaf_depth) {
    EXPECT_LE(node->count, KITE_EVENT_LOOP_TREE_MAX_KEYS);
    // The root may hold a single key, as it does right after a root split; at zero keys removal
    // replaces it.
    EXPECT_GE(node->count, is_root ? 1 : KITE_EVENT_LOOP_TREE_MIN_KEYS);
    for(int i = 0; i < node->count; i++) {
        EXPECT_GE(node->keys[i], low);
        EXPECT_LT(node->keys[i], high);
        if(i > 0) {
            EXPECT_LT(node->keys[i - 1], node->keys[i]);
        }
    }
    if(node->leaf) {
        // The first leaf reached turns -1 into the depth that later leaves must match.
        if(*leaf_depth < 0) *leaf_depth = depth;
        EXPECT_EQ(*leaf_depth, depth) << "leaves at different depths";
        return node->count;
    }
    size_t values = 0;
    for(int i = 0; i <= node->count; i++) {
        // With separators 10 and 20 in the range [0, 100), the children get [0, 10), [10, 20) and
        // [20, 100), so a key equal to a separator belongs to its right.
        uintptr_t child_low = i == 0 ? low : node->keys[i - 1];
        uintptr_t child_high = i == node->count ? high : node->keys[i];
        values += check_node(node->children[i], child_low, child_high, false, depth + 1, leaf_depth);
    }
    return values;
}

void check_tree(const KiteEventLoopTree& tree, const std::map<uintptr_t, void*>& reference) {
    // A failing ASSERT leaves only this function, so a caller's loop goes on unless it looks for
    // failures itself.
    ASSERT_EQ(kite_event_loop_tree_size(&tree), reference.size());
    if(tree.root == nullptr) {
        EXPECT_TRUE(reference.empty());
        return;
    }
    int leaf_depth = -1;
    // The upper bound is exclusive, so a key of UINTPTR_MAX would fail here; key_of stays far
    // below it.
    EXPECT_EQ(check_node(tree.root, 0, UINTPTR_MAX, true, 0, &leaf_depth), reference.size());
    for(const auto& [key, value] : reference) EXPECT_EQ(kite_event_loop_tree_find(&tree, key), value);
}

TEST(KiteEventLoopTree, MatchesReferenceMapUnderRandomOperations) {
    run([] {
        KiteEventLoopTree tree;
        kite_event_loop_tree_init(&tree);
        std::map<uintptr_t, void*> reference;
        std::mt19937 random(12345);
        for(int step = 0; step < 4000 && !::testing::Test::HasFailure(); step++) {
            int n = static_cast<int>(random() % 150);
            uintptr_t key = key_of(n);
            bool present = reference.count(key) != 0;
            // Insertions are slightly favoured, so the tree settles near 55 percent of the 150
            // keys, about 82, and keeps both growing and shrinking.
            if(random() % 100 < 55) {
                // The value follows the step, not the key, so a duplicate insertion that overwrote
                // the stored value would show up against the map.
                void* value = value_of(step);
                EXPECT_EQ(kite_event_loop_tree_insert(&tree, key, value), !present);
                if(!present) reference[key] = value;
            } else {
                EXPECT_EQ(kite_event_loop_tree_remove(&tree, key), present ? reference[key] : nullptr);
                reference.erase(key);
            }
            // Looks up a neighbour of the changed key, which may be present or absent; key_of(150)
            // is never inserted.
            EXPECT_EQ(kite_event_loop_tree_find(&tree, key_of(n + 1)),
                      reference.count(key_of(n + 1)) ? reference[key_of(n + 1)] : nullptr);
            check_tree(tree, reference);
        }
        kite_event_loop_tree_clear(&tree);
        EXPECT_EQ(tree.root, nullptr);
        EXPECT_EQ(kite_event_loop_tree_size(&tree), 0u);
    });
}

enum class Order { Ascending, Descending, Shuffled };

struct FillCase {
    const char* name;
    Order insert;
    Order remove;
};
void PrintTo(const FillCase& param, std::ostream* os) { *os << param.name; }

class KiteEventLoopTreeFill : public ::testing::TestWithParam<FillCase> {};

// For a count of 4, Descending gives 3, 2, 1, 0. The seed matters only for Shuffled and makes the
// order repeatable.
std::vector<int> ordered(Order order, int count, unsigned seed) {
    std::vector<int> numbers(count);
    for(int i = 0; i < count; i++) numbers[i] = i;
    if(order == Order::Descending) std::reverse(numbers.begin(), numbers.end());
    if(order == Order::Shuffled) std::shuffle(numbers.begin(), numbers.end(), std::mt19937(seed));
    return numbers;
}

/* Sequential fills split always the same edge of the tree, and emptying it merges every level down to
 * nothing; the heap must get every node back. */
TEST_P(KiteEventLoopTreeFill, FillsAndEmptiesWithoutLeaks) {
    const FillCase& param = GetParam();
    run([&param] {
        constexpr int kCount = 200;
        size_t heap_before = memmgr_get_free_heap();
        KiteEventLoopTree tree;
        kite_event_loop_tree_init(&tree);
        std::map<uintptr_t, void*> reference;
        // An ascending fill splits at the fifth key: 0 to 4 become leaves of 0, 1 and 2, 3, 4
        // under separator 2.
        for(int n : ordered(param.insert, kCount, 1)) {
            ASSERT_TRUE(kite_event_loop_tree_insert(&tree, key_of(n), value_of(n)));
            reference[key_of(n)] = value_of(n);
            check_tree(tree, reference);
        }
        // Shows that the counter reacts to allocations; without this, the equality at the end
        // could hold for a counter that never moves.
        EXPECT_LT(memmgr_get_free_heap(), heap_before);
        // Seed 2 differs from the fill's seed, so a shuffled removal does not replay the insertion
        // order.
        for(int n : ordered(param.remove, kCount, 2)) {
            ASSERT_EQ(kite_event_loop_tree_remove(&tree, key_of(n)), value_of(n));
            reference.erase(key_of(n));
            check_tree(tree, reference);
        }
        EXPECT_EQ(tree.root, nullptr);
        // By now the loops' vectors are gone and the map has been erased key by key, so neither
        // holds memory that would upset the comparison.
        EXPECT_EQ(memmgr_get_free_heap(), heap_before);
    });
}

// The orders reach different repairs. After an ascending fill, removing 0 leaves one key beside a
// leaf of two, which forces a merge; after a descending fill the neighbour holds 2, 3, 4 and lends
// its 2.
INSTANTIATE_TEST_SUITE_P(Orders, KiteEventLoopTreeFill,
                         ::testing::Values(FillCase{"AscendingAscending", Order::Ascending, Order::Ascending},
                                           FillCase{"AscendingDescending", Order::Ascending, Order::Descending},
                                           FillCase{"DescendingAscending", Order::Descending, Order::Ascending},
                                           FillCase{"ShuffledShuffled", Order::Shuffled, Order::Shuffled}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KiteEventLoopTree, DuplicateAndAbsentKeysChangeNothing) {
    run([] {
        KiteEventLoopTree tree;
        kite_event_loop_tree_init(&tree);
        EXPECT_EQ(kite_event_loop_tree_find(&tree, key_of(1)), nullptr);
        EXPECT_EQ(kite_event_loop_tree_remove(&tree, key_of(1)), nullptr);

        for(int n = 0; n < 20; n += 2) ASSERT_TRUE(kite_event_loop_tree_insert(&tree, key_of(n), value_of(n)));
        EXPECT_FALSE(kite_event_loop_tree_insert(&tree, key_of(4), value_of(99)));
        EXPECT_EQ(kite_event_loop_tree_find(&tree, key_of(4)), value_of(4));
        // Key 5 would lie between the stored 4 and 6, so the search ends at a neighbour and must
        // compare keys before removing.
        EXPECT_EQ(kite_event_loop_tree_remove(&tree, key_of(5)), nullptr);
        EXPECT_EQ(kite_event_loop_tree_find(&tree, key_of(5)), nullptr);
        EXPECT_EQ(kite_event_loop_tree_size(&tree), 10u);
        kite_event_loop_tree_clear(&tree);
    });
}

}  // namespace
