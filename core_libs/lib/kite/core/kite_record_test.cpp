/*
 * Checks that openers and creators of a named record may come in either order, that names match by
 * text, and that opens and closes are counted. Threads of high priority play the openers that
 * arrive early; they block inside open until the test thread creates the record. The fatal tests
 * each break one rule and expect kite_check to halt.
 */
#include "kite_record.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "kite_kernel.h"
#include "kite_sync_test_support.h"
#include "kite_test_support.h"

using kite_sync_test::spawn;

TEST(KiteRecord, OpenBeforeCreateWaitsForTheCreator) {
    kite_test::run_thread([] {
        static int service = 42;
        static void* opened[3] = {};
        static int returned = 0;
        for(int i = 0; i < 3; i++) {
            static int index;
            // One static passes the number to all three openers. This works because each outranks
            // this thread and copies it to `mine` before the loop goes on.
            index = i;
            spawn("Opener", KiteThreadPriorityHigh, [] {
                int mine = index;
                opened[mine] = kite_record_open("svc");
                returned++;
            });
        }
        kite_delay_tick(50);
        EXPECT_EQ(returned, 0);

        // The openers wake while create still holds the registry lock; they can finish because
        // open reads the data without taking it again.
        kite_record_create("svc", &service);
        EXPECT_EQ(returned, 3);  // every waiter outranks this thread and ran before create returned
        for(void* pointer : opened) EXPECT_EQ(pointer, &service);

        // Later opens return at once; a close balances each open.
        EXPECT_EQ(kite_record_open("svc"), &service);
        // Three closes are for the openers and one for the open just above.
        for(int i = 0; i < 4; i++) kite_record_close("svc");
    });
}

TEST(KiteRecord, NullDataRecordIsReady) {
    kite_test::run_thread([] {
        kite_record_create("signal", nullptr);
        uint32_t start = kite_get_tick();
        EXPECT_EQ(kite_record_open("signal"), nullptr);
        // An unchanged tick shows that open did not wait: readiness comes from the event flag, not
        // from a non-null pointer.
        EXPECT_EQ(kite_get_tick(), start);
        // A second create of a record without data is not a conflict.
        kite_record_create("signal", nullptr);
    });
}

TEST(KiteRecord, NamesMatchByContent) {
    kite_test::run_thread([] {
        // Enough names to make the dictionary grow several times.
        static char names[100][16];
        static int values[100];
        for(int i = 0; i < 100; i++) {
            // The registry keeps this pointer, not a copy, so each name has its own static
            // storage.
            std::snprintf(names[i], sizeof(names[i]), "record_%d", i);
            kite_record_create(names[i], &values[i]);
        }
        for(int i = 0; i < 100; i++) {
            // A key that dies after each round is fine here, because open finds the existing entry
            // and does not keep the new pointer.
            std::string key = "record_" + std::to_string(i);  // another pointer, same text
            EXPECT_EQ(kite_record_open(key.c_str()), &values[i]) << key;
            kite_record_close(key.c_str());
        }
    });
}

TEST(KiteRecord, CloseOfAnOpenThatStillWaitsIsAccepted) {
    kite_test::run_thread([] {
        static bool opened = false;
        spawn("Opener", KiteThreadPriorityHigh, [] {
            kite_record_open("later");
            opened = true;
        });
        // The waiting open has already made the entry and counted itself, so close succeeds. It
        // does not wake the opener.
        kite_record_close("later");
        EXPECT_FALSE(opened);
    });
}

TEST(KiteRecordFatal, SecondCreateWithData) {
    kite_test::expect_halt(
        [] {
            static int a, b;
            kite_record_create("twice", &a);
            kite_record_create("twice", &b);
        },
        "kite_check failed");
}

TEST(KiteRecordFatal, CloseOfUnknownName) {
    kite_test::expect_halt([] { kite_record_close("nobody"); }, "kite_check failed");
}

TEST(KiteRecordFatal, NullName) {
    kite_test::expect_halt([] { kite_record_open(nullptr); }, "kite_check failed");
}

TEST(KiteRecordFatal, MoreClosesThanOpens) {
    kite_test::expect_halt(
        [] {
            kite_record_create("once", nullptr);
            kite_record_open("once");
            kite_record_close("once");
            // The count went up to 1 and back to 0, so this close fails the check for a holder.
            kite_record_close("once");
        },
        "kite_check failed");
}
