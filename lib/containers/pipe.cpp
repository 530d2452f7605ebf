/**
 * @file pipe.cpp
 * Two stream buffers, one per direction, and a record shared by both ends. The
 * pipe's state is the count of two one-count semaphores (one per role, so that
 * each side's event loop can watch its own): both start at 1 and are taken by
 * the first free, which makes the pipe Broken and wakes any broken-callback
 * subscriber through the semaphore's Out event.
 */
#include "pipe.h"

#include <stdlib.h>

#include "kite_check.h"
#include "kite_kernel.h"
#include "kite_mutex.h"
#include "kite_semaphore.h"
#include "kite_stream_buffer.h"
#include "kite_thread.h"

// Both counts are 1 while the pipe is open and 0 once one side has been freed; the mutex keeps
// them changing together. The record outlives the first free and goes with the second.
typedef struct {
    KiteSemaphore* instance_count;      /* watched by Alice's loop */
    KiteSemaphore* bobs_instance_count; /* watched by Bob's loop */
    KiteMutex* state_transition;        /* serialises the two frees */
} PipeShared;

// The two sides hold the same two buffers crosswise: what one sends into, the other receives from.
// The loop pointer is set only between attach and detach, and subscribing requires it.
struct PipeSide {
    PipeRole role;
    PipeShared* shared;
    KiteStreamBuffer* sending;
    KiteStreamBuffer* receiving;
    KiteEventLoop* event_loop;
    void* callback_context;
    PipeSideDataArrivedCallback on_data_arrived;
    PipeSideSpaceFreedCallback on_space_freed;
    PipeSideBrokenCallback on_pipe_broken;
    KiteWait state_check_period;
};

static PipeSide* pipe_side_alloc(PipeRole role, PipeShared* shared, KiteStreamBuffer* sending,
                                 KiteStreamBuffer* receiving) {
    PipeSide* side = (PipeSide*)malloc(sizeof(PipeSide));
    side->role = role;
    side->shared = shared;
    side->sending = sending;
    side->receiving = receiving;
    // A blocked transfer looks at the pipe state each time this wait ends without data moving, so
    // by default it notices a break after about 100 ms.
    side->state_check_period = kite_ms_to_ticks(100);
    return side;
}

PipeSideBundle pipe_alloc(size_t capacity, size_t trigger_level) {
    PipeSideReceiveSettings settings = {capacity, trigger_level};
    return pipe_alloc_ex(settings, settings);
}

// The settings describe what each side receives, so they size the buffer the other side writes to.
// With a capacity of 64 for Alice and 256 for Bob, Alice sends into the 256-byte buffer.
PipeSideBundle pipe_alloc_ex(PipeSideReceiveSettings alice, PipeSideReceiveSettings bob) {
    KiteStreamBuffer* alice_to_bob = kite_stream_buffer_alloc(bob.capacity, bob.trigger_level);
    KiteStreamBuffer* bob_to_alice = kite_stream_buffer_alloc(alice.capacity, alice.trigger_level);

    PipeShared* shared = (PipeShared*)malloc(sizeof(PipeShared));
    shared->instance_count = kite_semaphore_alloc(1, 1);
    shared->bobs_instance_count = kite_semaphore_alloc(1, 1);
    shared->state_transition = kite_mutex_alloc(KiteMutexTypeNormal);

    PipeSideBundle bundle;
    bundle.alices_side = pipe_side_alloc(PipeRoleAlice, shared, alice_to_bob, bob_to_alice);
    bundle.bobs_side = pipe_side_alloc(PipeRoleBob, shared, bob_to_alice, alice_to_bob);
    return bundle;
}

void pipe_free(PipeSide* side) {
    kite_check(side);
    // A side must be detached from its event loop first, since the loop's subscriptions refer to
    // this side and to the shared objects.
    kite_check(side->event_loop == NULL);
    PipeShared* shared = side->shared;
    // Makes taking the two semaphores one step. Without it, two frees at the same time could take
    // one each, and the equality check below would fail.
    kite_check(kite_mutex_acquire(shared->state_transition, KiteWaitForever) == KiteStatusOk);

    // The zero timeout turns the take into a test: success means this is the first free, failure
    // means the other side has already gone.
    bool alice_taken = kite_semaphore_acquire(shared->instance_count, 0) == KiteStatusOk;
    bool bob_taken = kite_semaphore_acquire(shared->bobs_instance_count, 0) == KiteStatusOk;
    kite_check(alice_taken == bob_taken);

    kite_check(kite_mutex_release(shared->state_transition) == KiteStatusOk);
    if(!alice_taken) {
        /* The other side is gone already: nobody else can reach the shared parts. */
        kite_stream_buffer_free(side->sending);
        kite_stream_buffer_free(side->receiving);
        kite_semaphore_free(shared->instance_count);
        kite_semaphore_free(shared->bobs_instance_count);
        kite_mutex_free(shared->state_transition);
        free(shared);
    }
    // The side goes on either free. After the first one the buffers stay, so the remaining side
    // can still read the bytes already sent to it.
    free(side);
}

PipeState pipe_state(PipeSide* side) {
    kite_check(side);
    // Reading one semaphore is enough for both roles, because a free takes the two together.
    return kite_semaphore_get_count(side->shared->instance_count) == 1 ? PipeStateOpen : PipeStateBroken;
}

PipeRole pipe_role(PipeSide* side) {
    kite_check(side);
    return side->role;
}

// The period bounds each single wait, not the whole transfer. With 0, a transfer that cannot move
// data polls in a loop until it can or the pipe breaks.
void pipe_set_state_check_period(PipeSide* side, KiteWait period) {
    kite_check(side);
    side->state_check_period = period;
}

// Blocks until all bytes are in the buffer and returns fewer only when the pipe is broken. If 6 of
// 10 bytes fit and the other side is then freed without reading, the result is 6.
size_t pipe_send(PipeSide* side, const void* data, size_t length) {
    kite_check(side);
    kite_check(data || length == 0);
    const uint8_t* cursor = (const uint8_t*)data;
    size_t sent = 0;
    while(sent < length) {
        size_t moved = kite_stream_buffer_send(side->sending, cursor + sent, length - sent, side->state_check_period);
        sent += moved;
        if(moved == 0 && pipe_state(side) == PipeStateBroken) break;
    }
    return sent;
}

size_t pipe_receive(PipeSide* side, void* data, size_t length) {
    kite_check(side);
    kite_check(data || length == 0);
    uint8_t* cursor = (uint8_t*)data;
    size_t received = 0;
    while(received < length) {
        size_t moved =
            kite_stream_buffer_receive(side->receiving, cursor + received, length - received, side->state_check_period);
        received += moved;
        // The state counts only when nothing moved, so bytes left in the buffer are still
        // delivered after the other side is freed. A result below the requested length therefore
        // means that the pipe is broken and drained.
        if(moved == 0 && pipe_state(side) == PipeStateBroken) break;
    }
    return received;
}

size_t pipe_bytes_available(PipeSide* side) {
    kite_check(side);
    return kite_stream_buffer_bytes_available(side->receiving);
}

size_t pipe_spaces_available(PipeSide* side) {
    kite_check(side);
    return kite_stream_buffer_spaces_available(side->sending);
}

/* ---- Standard input and output ------------------------------------------- */

static void pipe_stdout_cb(const char* data, size_t size, void* context) { pipe_send((PipeSide*)context, data, size); }

static size_t pipe_stdin_cb(char* data, size_t size, KiteWait timeout, void* context) {
    (void)timeout; /* a shell reads whole lines; it waits for the writer or the break */
    // Waits until the whole requested size has arrived, so a reader that wants single characters
    // must ask for one byte at a time.
    return pipe_receive((PipeSide*)context, data, size);
}

// Both callbacks get the side as their context, so it must stay allocated for as long as they are
// installed.
void pipe_install_as_stdio(PipeSide* side) {
    kite_check(side);
    kite_thread_set_stdout_callback(pipe_stdout_cb, side);
    kite_thread_set_stdin_callback(pipe_stdin_cb, side);
}

/* ---- Event loop ------------------------------------------------------------ */

static KiteSemaphore* pipe_side_instance_semaphore(PipeSide* side) {
    return side->role == PipeRoleAlice ? side->shared->instance_count : side->shared->bobs_instance_count;
}

// The check lets detach and the setters run whether or not a callback was installed before. The
// side must still be attached to its loop.
static void pipe_unsubscribe_if_subscribed(PipeSide* side, KiteEventLoopObject* object) {
    if(kite_event_loop_is_subscribed(side->event_loop, object)) kite_event_loop_unsubscribe(side->event_loop, object);
}

// Stands between the loop and the user's callback, like the two functions below. Callback and
// context are read from the side when the event fires, so a changed context applies to existing
// subscriptions as well.
static void pipe_receiving_buffer_callback(KiteEventLoopObject* object, void* context) {
    (void)object;
    PipeSide* side = (PipeSide*)context;
    if(side->on_data_arrived) side->on_data_arrived(side, side->callback_context);
}

static void pipe_sending_buffer_callback(KiteEventLoopObject* object, void* context) {
    (void)object;
    PipeSide* side = (PipeSide*)context;
    if(side->on_space_freed) side->on_space_freed(side, side->callback_context);
}

static void pipe_semaphore_callback(KiteEventLoopObject* object, void* context) {
    (void)object;
    PipeSide* side = (PipeSide*)context;
    if(side->on_pipe_broken) side->on_pipe_broken(side, side->callback_context);
}

void pipe_attach_to_event_loop(PipeSide* side, KiteEventLoop* loop) {
    kite_check(side);
    kite_check(loop);
    // A side belongs to one loop at a time, and moving it to another needs a detach first.
    kite_check(side->event_loop == NULL);
    side->event_loop = loop;
}

void pipe_detach_from_event_loop(PipeSide* side) {
    kite_check(side);
    kite_check(side->event_loop);
    // The subscriptions must go before the loop pointer is cleared, as they are removed through
    // it. Attaching again does not restore them, so the callbacks have to be set anew.
    pipe_unsubscribe_if_subscribed(side, side->receiving);
    pipe_unsubscribe_if_subscribed(side, side->sending);
    pipe_unsubscribe_if_subscribed(side, pipe_side_instance_semaphore(side));
    side->event_loop = NULL;
}

void pipe_set_callback_context(PipeSide* side, void* context) {
    kite_check(side);
    side->callback_context = context;
}

static void pipe_check_subscription_flags(PipeSide* side, KiteEventLoopEvent flags) {
    kite_check(side);
    kite_check(side->event_loop);
    // The caller may pass only option flags. The event direction is added by each setter, and a
    // direction given here would mix with it.
    kite_check(((uint32_t)flags & (uint32_t)KiteEventLoopEventMask) == 0);
}

void pipe_set_data_arrived_callback(PipeSide* side, PipeSideDataArrivedCallback callback, KiteEventLoopEvent flags) {
    pipe_check_subscription_flags(side, flags);
    // The old subscription is removed before the callback changes, so the buffer is not subscribed
    // twice. A null callback stops here and leaves the event unwatched.
    pipe_unsubscribe_if_subscribed(side, side->receiving);
    side->on_data_arrived = callback;
    if(callback) {
        kite_event_loop_subscribe_stream_buffer(side->event_loop, side->receiving,
                                                (KiteEventLoopEvent)(flags | KiteEventLoopEventIn),
                                                pipe_receiving_buffer_callback, side);
    }
}

void pipe_set_space_freed_callback(PipeSide* side, PipeSideSpaceFreedCallback callback, KiteEventLoopEvent flags) {
    pipe_check_subscription_flags(side, flags);
    pipe_unsubscribe_if_subscribed(side, side->sending);
    side->on_space_freed = callback;
    if(callback) {
        // The Out event on the sending buffer reports room to write, which appears when the other
        // side reads.
        kite_event_loop_subscribe_stream_buffer(side->event_loop, side->sending,
                                                (KiteEventLoopEvent)(flags | KiteEventLoopEventOut),
                                                pipe_sending_buffer_callback, side);
    }
}

void pipe_set_broken_callback(PipeSide* side, PipeSideBrokenCallback callback, KiteEventLoopEvent flags) {
    pipe_check_subscription_flags(side, flags);
    KiteSemaphore* instance = pipe_side_instance_semaphore(side);
    pipe_unsubscribe_if_subscribed(side, instance);
    side->on_pipe_broken = callback;
    if(callback) {
        // The semaphore can accept a release only when its count is below its maximum of 1. The
        // Out event therefore stays away while the pipe is open and comes once a free has taken
        // the count to 0.
        kite_event_loop_subscribe_semaphore(side->event_loop, instance,
                                            (KiteEventLoopEvent)(flags | KiteEventLoopEventOut),
                                            pipe_semaphore_callback, side);
    }
}
