/**
 * @file kite_base.h
 * Status codes, wait values and flag values shared by the whole kite core, and
 * the event-loop link that every watchable object carries.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Result of blocking primitives. */
typedef enum {
    KiteStatusOk = 0,
    KiteStatusError = -1,
    KiteStatusErrorTimeout = -2,
    KiteStatusErrorResource = -3,
    KiteStatusErrorParameter = -4,
    KiteStatusErrorNoMemory = -5,
    KiteStatusErrorISR = -6,
    KiteStatusReserved = 0x7FFFFFFF,
} KiteStatus;

/** Time-outs in kernel ticks (1 ms); 0 does not block. */
typedef uint32_t KiteWait;
#define KiteWaitForever ((KiteWait)0xFFFFFFFFu)

/** Options of thread-flag and event-flag waits. */
typedef enum {
    KiteFlagWaitAny = 0,
    KiteFlagWaitAll = 1,
    KiteFlagNoClear = 2,
} KiteFlag;

/* Flag results with bit 31 set are errors. */
#define KiteFlagError 0x80000000u
#define KiteFlagErrorUnknown 0xFFFFFFFFu
#define KiteFlagErrorTimeout 0xFFFFFFFEu
#define KiteFlagErrorResource 0xFFFFFFFDu
#define KiteFlagErrorParameter 0xFFFFFFFCu
#define KiteFlagErrorISR 0xFFFFFFFAu

/** Event of a watched object. A subscription names exactly one of In or Out. */
typedef enum {
    KiteEventLoopEventIn = 1,  /**< the object has something to take */
    KiteEventLoopEventOut = 2, /**< the object has room to put */
    KiteEventLoopEventMask = 3,
    KiteEventLoopEventFlagEdge = 4, /**< edge-triggered instead of level-triggered */
    KiteEventLoopEventFlagOnce = 8, /**< unsubscribe after the first event */
    KiteEventLoopEventFlagMask = (int)0xFFFFFFFC,
    KiteEventLoopEventReserved = (int)0xFFFFFFFF,
} KiteEventLoopEvent;

/** An object an event loop can watch (message queue, semaphore, stream buffer). */
typedef void KiteEventLoopObject;
typedef struct KiteEventLoopItem KiteEventLoopItem;

/** Inside every watchable object: the subscriptions waiting for its In and Out events. */
typedef struct {
    KiteEventLoopItem* item_in;
    KiteEventLoopItem* item_out;
} KiteEventLoopLink;

typedef KiteEventLoopLink* (*KiteEventLoopContractGetLink)(KiteEventLoopObject* object);
typedef bool (*KiteEventLoopContractGetLevel)(KiteEventLoopObject* object, KiteEventLoopEvent event);

/** How an event loop reaches a watched object's link and asks whether its condition holds now. */
typedef struct {
    KiteEventLoopContractGetLink get_link;
    KiteEventLoopContractGetLevel get_level;
} KiteEventLoopContract;

/** Called by watched objects after each successful operation; safe from interrupts. */
void kite_event_loop_link_notify(KiteEventLoopLink* link, KiteEventLoopEvent event);

#ifdef __cplusplus
}
#endif
