/*
 * Runs property_value_out on a simulated thread with a callback that collects each emitted
 * property, then compares the collection once the thread reports that it is done. One context is
 * reused for four calls, covering plain and formatted values, a changed separator and an empty
 * key.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kite_test_support.h"
#include "property.h"

namespace {

struct Emitted {
    std::string key;
    std::string value;
    bool last;
    void* context;
};

// Global because the callback is a plain function. It is not cleared, so another test using
// `record` would have to empty it first.
std::vector<Emitted> g_emitted;

void record(const char* key, const char* value, bool last, void* context) {
    // Building the strings copies the text, which is needed because the next call reuses the
    // scratch key.
    g_emitted.push_back({key, value, last, context});
}

TEST(PropertyTest, BuildsKeysAndValues) {
    static int marker;
    bool done = false;
    kite_test::boot_thread([&] {
        PropertyValueContext ctx = {kite_string_alloc(), kite_string_alloc(), record, '.', false, &marker};
        property_value_out(&ctx, nullptr, 2, "hardware", "version", "3");
        property_value_out(&ctx, "%lu.%02X", 3, "firmware", "build", "id", 42ul, 0xAu);
        ctx.sep = '_';
        ctx.last = true;
        property_value_out(&ctx, "%s", 1, "single", "a value longer than the inline buffer");
        // With no key parts, the first variable argument is already the value.
        property_value_out(&ctx, nullptr, 0, "");
        kite_string_free(ctx.key);
        kite_string_free(ctx.value);
        done = true;
    });
    ASSERT_EQ(kite_test::run_until([&] { return done; }), sim::RunResult::Done);
    // Must stop the test on a mismatch, since the lines below index four elements.
    ASSERT_EQ(g_emitted.size(), 4u);
    EXPECT_EQ(g_emitted[0].key, "hardware.version");
    EXPECT_EQ(g_emitted[0].value, "3");
    EXPECT_FALSE(g_emitted[0].last);
    EXPECT_EQ(g_emitted[0].context, &marker);
    EXPECT_EQ(g_emitted[1].key, "firmware.build.id");
    EXPECT_EQ(g_emitted[1].value, "42.0A");
    EXPECT_EQ(g_emitted[2].key, "single");  // no separator after the only part
    EXPECT_EQ(g_emitted[2].value, "a value longer than the inline buffer");
    EXPECT_TRUE(g_emitted[2].last);
    EXPECT_EQ(g_emitted[3].key, "");
    EXPECT_EQ(g_emitted[3].value, "");
}

}  // namespace
