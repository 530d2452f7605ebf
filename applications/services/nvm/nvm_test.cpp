// The NVM store service on the simulated chip: start-up order through the
// records, the operations' results, the hook run twice.
#include "nvm.h"

#include <gtest/gtest.h>

#include <cstring>

#include "kite_kernel.h"
#include "kite_log.h"
#include "kite_record.h"
#include "kite_test_support.h"
#include "kite_thread.h"

namespace {

// Only the address matters: it gives the "wifi" record non-null data, and no test reads the value.
int wifi_stand_in;

// The hook as "Init" runs it, once the radio processor's record exists.
Nvm* start_store() {
    // Has to come first: the hook opens "wifi" on this same thread and would wait there for a
    // record nobody else creates.
    kite_record_create("wifi", &wifi_stand_in);
    nvm_on_system_start();
    return (Nvm*)kite_record_open("nvm");
}

// The threads start in the reverse of the order in which they can finish. "User" blocks on "nvm"
// and "Init" blocks on "wifi"; creating "wifi" lets the hook run on and publish "nvm", which in
// turn releases "User".
TEST(NvmTest, UsersWaitForTheStoreWhichWaitsForTheRadio) {
    // Static because the thread bodies are passed as plain function pointers, so their lambdas
    // cannot capture a local.
    static bool opened = false;
    kite_test::run_thread([] {
        KiteThread* user = kite_thread_alloc_ex(
            "User", 2048,
            [](void*) -> int32_t {
                Nvm* nvm = (Nvm*)kite_record_open("nvm");
                opened = nvm != nullptr && nvm_write_counter(nvm, 1, 1);
                kite_record_close("nvm");
                return 0;
            },
            nullptr);
        kite_thread_start(user);
        KiteThread* init = kite_thread_alloc_ex(
            "Init", 2048,
            [](void*) -> int32_t {
                nvm_on_system_start();
                return 0;
            },
            nullptr);
        kite_thread_start(init);
        // Gives both threads time to reach their waits; without it the two checks below could pass
        // merely because neither had run yet.
        kite_delay_ms(500);
        EXPECT_FALSE(opened);
        EXPECT_FALSE(kite_test::log_contains("Init OK"));
        kite_record_create("wifi", &wifi_stand_in);
        kite_thread_join(init);
        kite_thread_join(user);
        EXPECT_TRUE(opened);
        EXPECT_TRUE(kite_test::log_contains("[I][Nvm] "));
        kite_thread_free(init);
        kite_thread_free(user);
    });
}

TEST(NvmTest, OperationsReportTheStoresAnswer) {
    kite_test::run_thread([] {
        Nvm* nvm = start_store();
        uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8}, out[8] = {};
        uint32_t value = 0;
        size_t len = 0;
        ASSERT_TRUE(nvm_write(nvm, 0x10, data, sizeof(data)));
        ASSERT_TRUE(nvm_write_counter(nvm, 0x11, 5));
        // The calls run while the array is being initialised, in the order written; the loop only
        // compares stored results. Object 0x10 has 8 bytes, so a partial read at offset 6 fits
        // with length 2 (6 + 2 = 8) but not with 3.
        struct Case {
            const char* what;
            bool result;
            bool expected;
        } cases[] = {
            {"exists, null len", nvm_exists(nvm, 0x10, nullptr), true},
            {"exists, absent", nvm_exists(nvm, 0x12, &len), false},
            {"read, other size", nvm_read(nvm, 0x10, out, 7), false},
            {"read, exact size", nvm_read(nvm, 0x10, out, 8), true},
            {"read partial", nvm_read_partial(nvm, 0x10, out, 6, 2), true},
            {"read partial past end", nvm_read_partial(nvm, 0x10, out, 6, 3), false},
            {"increment data", nvm_increment_counter(nvm, 0x10, &value), false},
            {"increment counter", nvm_increment_counter(nvm, 0x11, &value), true},
            {"key above 20 bits", nvm_write(nvm, 0x100010, data, 1), false},
            {"delete absent", nvm_delete(nvm, 0x12), false},
        };
        for(const auto& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
        // The counter was written as 5 and incremented successfully once.
        EXPECT_EQ(value, 6u);
        EXPECT_TRUE(nvm_exists(nvm, 0x11, &len));
        EXPECT_EQ(len, 4u);
        // Aliasing would make key 0x100010 land on 0x10.
        EXPECT_TRUE(nvm_read(nvm, 0x10, out, 8));
        EXPECT_EQ(std::memcmp(out, data, 8), 0);
        ASSERT_TRUE(nvm_erase_all(nvm));
        EXPECT_FALSE(nvm_exists(nvm, 0x10, nullptr));
        EXPECT_FALSE(nvm_exists(nvm, 0x11, nullptr));
    });
}

// The first run leaves the lock allocated, so the second gets past the existing "wifi" record and
// halts on the check that the lock is still null.
TEST(NvmTest, SecondRunOfTheHookStopsTheSystem) {
    kite_test::expect_halt(
        [] {
            start_store();
            nvm_on_system_start();
        },
        "kite_check failed");
}

}  // namespace
