/**
 * @file pipe.h
 * A bidirectional byte pipe between two parties, usually two threads. Each
 * party holds one end (a PipeSide); what one side sends the other receives, in
 * order. Either side may free its end at any time: the other side then sees the
 * pipe as Broken, can still drain what was sent before, and frees its own end
 * later. A side can be attached to an event loop to be called back when data
 * arrives, when room frees up or when the pipe breaks, and a thread can make a
 * side its standard input and output.
 *
 * Each direction has exactly one writer and one reader; a side must not be used
 * by two threads at once for the same direction.
 */
#pragma once

#include "kite_base.h"
#include "kite_event_loop.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    PipeRoleAlice = 0,
    PipeRoleBob = 1,
} PipeRole;

typedef enum {
    PipeStateOpen = 0,
    PipeStateBroken = 1,
} PipeState;

/** How the buffer that a side receives from is made. */
typedef struct {
    size_t capacity;      /**< bytes of the buffer */
    size_t trigger_level; /**< bytes waiting before a blocked receiver wakes */
} PipeSideReceiveSettings;

typedef struct PipeSide PipeSide;

/** Both ends of a new pipe. */
typedef struct {
    PipeSide* alices_side;
    PipeSide* bobs_side;
} PipeSideBundle;

typedef void (*PipeSideDataArrivedCallback)(PipeSide* side, void* context);
typedef void (*PipeSideSpaceFreedCallback)(PipeSide* side, void* context);
typedef void (*PipeSideBrokenCallback)(PipeSide* side, void* context);

/* ---- Creation and destruction -------------------------------------------- */

/** Both directions with the same settings. */
PipeSideBundle pipe_alloc(size_t capacity, size_t trigger_level);
/** `alice` sets up the buffer Alice receives from, `bob` the one Bob receives from. */
PipeSideBundle pipe_alloc_ex(PipeSideReceiveSettings alice, PipeSideReceiveSettings bob);
/** Frees one end; the side must be detached from any event loop. The first free breaks the
 * pipe for the other side, the second releases everything. */
void pipe_free(PipeSide* side);

/* ---- Data (blocking, thread context) -------------------------------------- */

/** Writes `length` bytes; returns the count written, short only when the pipe broke. */
size_t pipe_send(PipeSide* side, const void* data, size_t length);
/** Reads exactly `length` bytes unless the pipe broke; returns the count read. */
size_t pipe_receive(PipeSide* side, void* data, size_t length);
/** Bytes waiting to be received on this side. */
size_t pipe_bytes_available(PipeSide* side);
/** Room left for sending from this side. */
size_t pipe_spaces_available(PipeSide* side);
PipeState pipe_state(PipeSide* side);
PipeRole pipe_role(PipeSide* side);
/** How long one blocking step of send or receive waits before the pipe state is looked at
 * (100 ms at allocation). */
void pipe_set_state_check_period(PipeSide* side, KiteWait period);

/* ---- Standard input and output --------------------------------------------- */

/** Makes `side` the calling thread's standard output and input. Reads ignore the time-out
 * of the standard-input interface: they block until all bytes arrived or the pipe broke. */
void pipe_install_as_stdio(PipeSide* side);

/* ---- Event loop ------------------------------------------------------------ */

/** The side must not be attached yet. */
void pipe_attach_to_event_loop(PipeSide* side, KiteEventLoop* loop);
/** The side must be attached; removes its subscriptions and forgets the loop. Callbacks stay
 * stored. */
void pipe_detach_from_event_loop(PipeSide* side);
void pipe_set_callback_context(PipeSide* side, void* context);
/**
 * The three setters require an attached side and `flags` made only of flag bits
 * (KiteEventLoopEventFlagEdge, KiteEventLoopEventFlagOnce). Each replaces its earlier
 * subscription; a null callback only removes it.
 *
 * The data-arrived subscription watches the buffer this side receives from (In) and the
 * space-freed one the buffer it sends to (Out). Those buffers are shared with the other
 * side, and a loop watches an object once, so the two sides' data subscriptions on one
 * buffer must live on different loops.
 */
void pipe_set_data_arrived_callback(PipeSide* side, PipeSideDataArrivedCallback callback, KiteEventLoopEvent flags);
void pipe_set_space_freed_callback(PipeSide* side, PipeSideSpaceFreedCallback callback, KiteEventLoopEvent flags);
void pipe_set_broken_callback(PipeSide* side, PipeSideBrokenCallback callback, KiteEventLoopEvent flags);

#ifdef __cplusplus
}
#endif
