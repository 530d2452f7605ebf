/*
 * Exercises the pipe from inside kite threads: kite_test::run_thread plays one party, and a
 * spawned thread plays the other when both must be active at once. Objects that both threads or a
 * plain C callback need are static locals, so lambdas without captures can reach them. Waits are
 * measured in kernel ticks, which lets the tests pin how long a blocking call takes to notice a
 * break. The event loop tests subscribe a side, run the loop for a bounded time and compare what
 * the callbacks recorded. The misuse table at the end expects its bodies to stop the system at a
 * named check in pipe.cpp.
 */
#include "pipe.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "firmware_libc.h"
#include "kite_event_loop.h"
#include "kite_kernel.h"
#include "kite_memmgr.h"
#include "kite_test_support.h"
#include "kite_thread.h"

namespace {

int32_t spawned_body(void* context) {
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(context));
    (*body)();
    return 0;
}

/** A second party in its own kite thread (never freed: the process ends with the test). */
void spawn(const char* name, std::function<void()> body) {
    // The thread entry takes only a plain function and a void pointer, so the body travels as a
    // heap object that spawned_body deletes. It has to outlive this call, which may return before
    // the thread has run.
    KiteThread* thread = kite_thread_alloc_ex(name, 4096, spawned_body, new std::function<void()>(std::move(body)));
    kite_thread_start(thread);
}

/** Runs `loop` for `ticks`, then stops it. */
void run_loop_for(KiteEventLoop* loop, uint32_t ticks) {
    // The stop comes from a one-shot timer on the loop itself, because kite_event_loop_run blocks
    // this thread until then. The timer is freed after the run has returned, not from within its
    // own callback.
    KiteEventLoopTimer* timer = kite_event_loop_timer_alloc(
        loop, [](void* context) { kite_event_loop_stop(static_cast<KiteEventLoop*>(context)); },
        KiteEventLoopTimerTypeOnce, loop);
    kite_event_loop_timer_start(timer, ticks);
    kite_event_loop_run(loop);
    kite_event_loop_timer_free(timer);
}

}  // namespace

TEST(Pipe, CarriesBytesInOrderBothWays) {
    kite_test::run_thread([] {
        // Capacity below the message size: both sends must block and resume.
        static PipeSideBundle pipe = pipe_alloc(8, 1);
        static char bob_got[21];
        EXPECT_EQ(pipe_role(pipe.alices_side), PipeRoleAlice);
        EXPECT_EQ(pipe_role(pipe.bobs_side), PipeRoleBob);
        spawn("Bob", [] {
            EXPECT_EQ(pipe_receive(pipe.bobs_side, bob_got, 20), 20u);
            EXPECT_EQ(pipe_send(pipe.bobs_side, "pong-pong-pong", 14), 14u);
        });
        // With 8 bytes of capacity the 20 bytes need at least three fills, such as 8, 8 and 4, so
        // this returns only after Bob has taken at least 12.
        EXPECT_EQ(pipe_send(pipe.alices_side, "abcdefghijklmnopqrst", 20), 20u);
        char reply[15] = {};
        // Bob replies only after his own receive has finished, so having the reply also means that
        // bob_got is complete and can be compared without further synchronization.
        EXPECT_EQ(pipe_receive(pipe.alices_side, reply, 14), 14u);
        EXPECT_STREQ(bob_got, "abcdefghijklmnopqrst");
        EXPECT_STREQ(reply, "pong-pong-pong");
        EXPECT_EQ(pipe_state(pipe.alices_side), PipeStateOpen);
        EXPECT_EQ(pipe_bytes_available(pipe.alices_side), 0u);
        EXPECT_EQ(pipe_spaces_available(pipe.alices_side), 8u);
    });
}

TEST(Pipe, AvailabilityIsPerDirection) {
    kite_test::run_thread([] {
        PipeSideReceiveSettings alice = {4, 1};
        PipeSideReceiveSettings bob = {16, 1};
        PipeSideBundle pipe = pipe_alloc_ex(alice, bob);
        // Alice sends into Bob's receive buffer (16 bytes), Bob into Alice's (4 bytes).
        EXPECT_EQ(pipe_spaces_available(pipe.alices_side), 16u);
        EXPECT_EQ(pipe_spaces_available(pipe.bobs_side), 4u);
        // Five bytes fit in the 16 of Bob's buffer, so the send returns with no reader running and
        // leaves 16 - 5 = 11 free.
        EXPECT_EQ(pipe_send(pipe.alices_side, "12345", 5), 5u);
        EXPECT_EQ(pipe_bytes_available(pipe.bobs_side), 5u);
        EXPECT_EQ(pipe_bytes_available(pipe.alices_side), 0u);
        EXPECT_EQ(pipe_spaces_available(pipe.alices_side), 11u);
        pipe_free(pipe.alices_side);
        pipe_free(pipe.bobs_side);
    });
}

struct BreakCase {
    const char* name;
    KiteWait state_check_period;  // 0: keep the default
    uint32_t expected_wait;
};

void PrintTo(const BreakCase& c, std::ostream* os) { *os << c.name; }

class PipeBreak : public testing::TestWithParam<BreakCase> {};

TEST_P(PipeBreak, ReceiverDrainsWhatWasSentThenSeesTheBreak) {
    static BreakCase c;
    // Assigned apart from the declaration, since a static initializer runs only once per process
    // while each parameter needs its own value.
    c = GetParam();
    kite_test::run_thread([] {
        PipeSideBundle pipe = pipe_alloc(32, 1);
        if(c.state_check_period) pipe_set_state_check_period(pipe.bobs_side, c.state_check_period);
        ASSERT_EQ(pipe_send(pipe.alices_side, "0123456789", 10), 10u);
        pipe_free(pipe.alices_side);
        EXPECT_EQ(pipe_state(pipe.bobs_side), PipeStateBroken);

        char buffer[20] = {};
        uint32_t start = kite_get_tick();
        // The first 10 bytes are there at once; the request for 10 more then waits one full period
        // on the empty buffer before the broken state ends the call, giving 100 or 25 ticks in
        // total.
        EXPECT_EQ(pipe_receive(pipe.bobs_side, buffer, sizeof(buffer)), 10u);
        EXPECT_EQ(kite_get_tick() - start, c.expected_wait);  // one empty step
        EXPECT_EQ(std::string(buffer, 10), "0123456789");

        start = kite_get_tick();
        EXPECT_EQ(pipe_receive(pipe.bobs_side, buffer, 0), 0u);
        EXPECT_EQ(kite_get_tick(), start);
        pipe_free(pipe.bobs_side);
    });
}

INSTANTIATE_TEST_SUITE_P(Periods, PipeBreak, testing::Values(BreakCase{"Default", 0, 100}, BreakCase{"Short", 25, 25}),
                         [](const testing::TestParamInfo<BreakCase>& info) { return std::string(info.param.name); });

TEST(Pipe, BlockedReceiverNoticesABreakWithinOnePeriod) {
    kite_test::run_thread([] {
        static PipeSideBundle pipe = pipe_alloc(32, 1);
        spawn("Alice", [] {
            kite_delay_tick(30);
            pipe_send(pipe.alices_side, "ab", 2);
            kite_delay_tick(30);
            pipe_free(pipe.alices_side);
        });
        char buffer[8];
        uint32_t start = kite_get_tick();
        EXPECT_EQ(pipe_receive(pipe.bobs_side, buffer, sizeof(buffer)), 2u);
        uint32_t waited = kite_get_tick() - start;
        // Alice breaks the pipe about 60 ticks in. The step that began when "ab" arrived at about
        // 30 lasts at most 100 ticks, so the break is seen by about 130; the extra 1 allows for a
        // tick boundary.
        EXPECT_GE(waited, 60u);
        EXPECT_LE(waited, 30u + 100u + 1u);
        pipe_free(pipe.bobs_side);
    });
}

TEST(Pipe, SenderOnBrokenPipeFillsTheBufferThenStops) {
    kite_test::run_thread([] {
        PipeSideBundle pipe = pipe_alloc(8, 1);
        pipe_free(pipe.bobs_side);
        uint32_t start = kite_get_tick();
        // Eight bytes fill the empty buffer at once; the other 8 wait one period for room that
        // nobody is left to free, then the broken state ends the send with a short count.
        EXPECT_EQ(pipe_send(pipe.alices_side, "abcdefghijklmnop", 16), 8u);
        EXPECT_EQ(kite_get_tick() - start, 100u);
        EXPECT_EQ(pipe_state(pipe.alices_side), PipeStateBroken);
        pipe_free(pipe.alices_side);
    });
}

class PipeFreeOrder : public testing::TestWithParam<bool> {};

TEST_P(PipeFreeOrder, FreeingBothSidesReleasesEverything) {
    static bool alice_first;
    alice_first = GetParam();
    kite_test::run_thread([] {
        // Baseline for the exact comparison at the end, which holds only if both buffers and the
        // pipe's own records are given back. The check after the allocation makes sure that the
        // pipe really draws on this heap.
        size_t before = memmgr_get_free_heap();
        PipeSideBundle pipe = pipe_alloc(1024, 1);
        EXPECT_LT(memmgr_get_free_heap(), before);
        PipeSide* first = alice_first ? pipe.alices_side : pipe.bobs_side;
        PipeSide* second = alice_first ? pipe.bobs_side : pipe.alices_side;
        pipe_free(first);
        // The survivor's record stays usable after the other side is gone.
        EXPECT_EQ(pipe_state(second), PipeStateBroken);
        EXPECT_EQ(pipe_role(second), alice_first ? PipeRoleBob : PipeRoleAlice);
        pipe_free(second);
        EXPECT_EQ(memmgr_get_free_heap(), before);
    });
}

INSTANTIATE_TEST_SUITE_P(Orders, PipeFreeOrder, testing::Bool(), [](const testing::TestParamInfo<bool>& info) {
    return std::string(info.param ? "AliceFirst" : "BobFirst");
});

TEST(PipeEventLoop, EdgeBrokenCallbackFiresOnceWhenTheOtherSideIsFreed) {
    kite_test::run_thread([] {
        static PipeSideBundle pipe = pipe_alloc(16, 1);
        static int broken_calls = 0;
        KiteEventLoop* loop = kite_event_loop_alloc();
        pipe_attach_to_event_loop(pipe.bobs_side, loop);
        pipe_set_callback_context(pipe.bobs_side, &broken_calls);
        pipe_set_broken_callback(
            pipe.bobs_side,
            [](PipeSide* side, void* context) {
                EXPECT_EQ(side, pipe.bobs_side);
                EXPECT_EQ(pipe_state(side), PipeStateBroken);
                ++*static_cast<int*>(context);
            },
            KiteEventLoopEventFlagEdge);
        spawn("Alice", [] {
            kite_delay_tick(50);
            pipe_free(pipe.alices_side);
        });
        // Alice frees her end about 50 ticks in, leaving some 250 ticks in which a repeated call
        // would show. The pipe stays broken all that time, so a count of 1 depends on the Edge
        // flag.
        run_loop_for(loop, 300);
        EXPECT_EQ(broken_calls, 1);
        // The order matters: a side must be detached before it is freed, and the loop goes last so
        // that detaching still has a valid loop to unsubscribe from.
        pipe_detach_from_event_loop(pipe.bobs_side);
        pipe_free(pipe.bobs_side);
        kite_event_loop_free(loop);
    });
}

TEST(PipeEventLoop, DataArrivedAndSpaceFreedCallbacks) {
    kite_test::run_thread([] {
        static PipeSideBundle pipe = pipe_alloc(4, 1);
        static std::string bob_got;
        static int space_calls = 0;
        KiteEventLoop* loop = kite_event_loop_alloc();
        pipe_attach_to_event_loop(pipe.bobs_side, loop);

        // Level-triggered: the callback reads one byte at a time and is called until all is read.
        pipe_set_data_arrived_callback(
            pipe.bobs_side,
            [](PipeSide* side, void*) {
                char c;
                // The callback runs because at least one byte is waiting, so a read of one byte
                // does not block the loop.
                ASSERT_EQ(pipe_receive(side, &c, 1), 1u);
                bob_got.push_back(c);
            },
            static_cast<KiteEventLoopEvent>(0));
        // Bob's own sending buffer is full; the callback fires when Alice reads from it.
        ASSERT_EQ(pipe_send(pipe.bobs_side, "wxyz", 4), 4u);
        pipe_set_space_freed_callback(
            pipe.bobs_side, [](PipeSide*, void*) { ++space_calls; }, KiteEventLoopEventFlagEdge);

        spawn("Alice", [] {
            pipe_send(pipe.alices_side, "hel", 3);
            kite_delay_tick(20);
            pipe_send(pipe.alices_side, "lo", 2);
            char out[2];
            kite_delay_tick(20);
            // Room in the full buffer goes from 0 to 2 in one read about 40 ticks in, well inside
            // the 100 the loop runs, which gives the single edge counted below.
            pipe_receive(pipe.alices_side, out, 2);
        });
        run_loop_for(loop, 100);
        EXPECT_EQ(bob_got, "hello");
        EXPECT_EQ(space_calls, 1);

        // A null callback removes the subscription: later data stays unread.
        pipe_set_data_arrived_callback(pipe.bobs_side, nullptr, static_cast<KiteEventLoopEvent>(0));
        spawn("Alice2", [] { pipe_send(pipe.alices_side, "!", 1); });
        run_loop_for(loop, 20);
        EXPECT_EQ(bob_got, "hello");
        EXPECT_EQ(pipe_bytes_available(pipe.bobs_side), 1u);

        pipe_detach_from_event_loop(pipe.bobs_side);
        pipe_free(pipe.bobs_side);
        pipe_free(pipe.alices_side);
        kite_event_loop_free(loop);
    });
}

TEST(PipeEventLoop, DetachRemovesEverySubscriptionSoTheSideCanMoveLoops) {
    kite_test::run_thread([] {
        static PipeSideBundle pipe = pipe_alloc(4, 1);
        static int data_calls = 0;
        static int broken_calls = 0;
        auto subscribe_all = [](KiteEventLoop* loop) {
            pipe_attach_to_event_loop(pipe.bobs_side, loop);
            pipe_set_data_arrived_callback(
                pipe.bobs_side, [](PipeSide*, void*) { ++data_calls; }, KiteEventLoopEventFlagEdge);
            pipe_set_space_freed_callback(
                pipe.bobs_side, [](PipeSide*, void*) {}, KiteEventLoopEventFlagEdge);
            pipe_set_broken_callback(
                pipe.bobs_side, [](PipeSide*, void*) { ++broken_calls; }, KiteEventLoopEventFlagEdge);
        };
        KiteEventLoop* first = kite_event_loop_alloc();
        subscribe_all(first);
        pipe_detach_from_event_loop(pipe.bobs_side);
        // An object has one In and one Out subscriber across all loops: this only works if
        // the detach removed all three.
        KiteEventLoop* second = kite_event_loop_alloc();
        subscribe_all(second);
        spawn("Alice", [] {
            // One byte, then the break: each produces one event on the second loop. The callback
            // never reads the byte, so the Edge flag is what keeps data_calls at 1.
            pipe_send(pipe.alices_side, "x", 1);
            pipe_free(pipe.alices_side);
        });
        run_loop_for(second, 50);
        EXPECT_EQ(data_calls, 1);
        EXPECT_EQ(broken_calls, 1);
        pipe_detach_from_event_loop(pipe.bobs_side);
        pipe_free(pipe.bobs_side);  // frees the buffers, which must no longer be watched
        kite_event_loop_free(first);
        kite_event_loop_free(second);
    });
}

TEST(Pipe, InstalledAsStdioCarriesPrintfAndReadsIgnoringTheTimeout) {
    kite_test::run_thread([] {
        static PipeSideBundle pipe = pipe_alloc(64, 1);
        static size_t shell_read = 0;
        static char shell_in[4] = {};
        spawn("Shell", [] {
            pipe_install_as_stdio(pipe.bobs_side);
            kite_fw_printf("value %d\n", 42);
            // Timeout 0 would not block a console read; the pipe waits for all bytes.
            shell_read = kite_thread_stdin_read(shell_in, 3, 0);
            EXPECT_EQ(kite_fw_getchar(), 'z');
        });
        char line[9] = {};
        EXPECT_EQ(pipe_receive(pipe.alices_side, line, 9), 9u);
        EXPECT_EQ(std::string(line, 9), "value 42\n");
        pipe_send(pipe.alices_side, "a", 1);
        kite_delay_tick(50);
        // shell_read is set only when the read returns, so 0 after 50 ticks with one of three
        // bytes delivered shows that the read is still blocked.
        EXPECT_EQ(shell_read, 0u);
        // The bytes "b" and "c" complete the three-byte read and "z" stays in the pipe for
        // kite_fw_getchar. The one-tick delay lets Shell run before the results are checked.
        pipe_send(pipe.alices_side, "bcz", 3);
        kite_delay_tick(1);
        EXPECT_EQ(shell_read, 3u);
        EXPECT_EQ(std::string(shell_in, 3), "abc");
    });
}

// The condition text tells apart checks within one function, such as "loop" and "side->event_loop
// == NULL" in the attach call. The body is a plain function pointer, so a case cannot capture
// anything.
struct MisuseCase {
    const char* name;
    void (*body)();
    const char* condition;  // of the check in pipe.cpp that fires
};

const MisuseCase kMisuseCases[] = {
    {"DataArrivedWithInFlag",
     [] {
         PipeSideBundle pipe = pipe_alloc(4, 1);
         pipe_attach_to_event_loop(pipe.bobs_side, kite_event_loop_alloc());
         // The setter accepts flag bits only, so an event bit is refused even when it is the very
         // event this subscription watches.
         pipe_set_data_arrived_callback(
             pipe.bobs_side, [](PipeSide*, void*) {}, KiteEventLoopEventIn);
     },
     "((uint32_t)flags & (uint32_t)KiteEventLoopEventMask) == 0"},
    {"SpaceFreedWithOutFlag",
     [] {
         PipeSideBundle pipe = pipe_alloc(4, 1);
         pipe_attach_to_event_loop(pipe.bobs_side, kite_event_loop_alloc());
         pipe_set_space_freed_callback(
             pipe.bobs_side, [](PipeSide*, void*) {}, KiteEventLoopEventOut);
     },
     "((uint32_t)flags & (uint32_t)KiteEventLoopEventMask) == 0"},
    {"CallbackWhileDetached",
     [] {
         PipeSideBundle pipe = pipe_alloc(4, 1);
         pipe_set_broken_callback(
             pipe.bobs_side, [](PipeSide*, void*) {}, static_cast<KiteEventLoopEvent>(0));
     },
     "side->event_loop"},
    {"AttachTwice",
     [] {
         PipeSideBundle pipe = pipe_alloc(4, 1);
         KiteEventLoop* loop = kite_event_loop_alloc();
         pipe_attach_to_event_loop(pipe.bobs_side, loop);
         pipe_attach_to_event_loop(pipe.bobs_side, loop);
     },
     "side->event_loop == NULL"},
    {"AttachToNullLoop", [] { pipe_attach_to_event_loop(pipe_alloc(4, 1).bobs_side, nullptr); }, "loop"},
    {"DetachWhileDetached", [] { pipe_detach_from_event_loop(pipe_alloc(4, 1).alices_side); }, "side->event_loop"},
    {"FreeWhileAttached",
     [] {
         PipeSideBundle pipe = pipe_alloc(4, 1);
         pipe_attach_to_event_loop(pipe.alices_side, kite_event_loop_alloc());
         pipe_free(pipe.alices_side);
     },
     "side->event_loop == NULL"},
    {"NullSide", [] { pipe_state(nullptr); }, "side"},
};

void PrintTo(const MisuseCase& c, std::ostream* os) { *os << c.name; }

class PipeMisuse : public testing::TestWithParam<MisuseCase> {};

TEST_P(PipeMisuse, StopsTheSystem) {
    // The halt cuts the body off in mid-call. The second expectation then narrows it down to the
    // check named in the row, and prints the log on a mismatch.
    kite_test::expect_halt(GetParam().body, "kite_check failed");
    EXPECT_TRUE(kite_test::crashed_at("pipe.cpp", GetParam().condition)) << kite_test::log();
}

INSTANTIATE_TEST_SUITE_P(Cases, PipeMisuse, testing::ValuesIn(kMisuseCases),
                         [](const testing::TestParamInfo<MisuseCase>& info) { return std::string(info.param.name); });
