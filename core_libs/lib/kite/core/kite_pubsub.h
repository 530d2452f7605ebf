/**
 * @file kite_pubsub.h
 * Publish/subscribe hubs: a publisher calls every subscriber's callback, in its
 * own thread, before kite_pubsub_publish returns. Not for interrupts.
 */
#pragma once

#include "kite_base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KitePubSub KitePubSub;
/** The handle a subscriber keeps to unsubscribe. */
typedef struct KitePubSubSubscription KitePubSubSubscription;

typedef void (*KitePubSubCallback)(const void* message, void* context);

KitePubSub* kite_pubsub_alloc(void);
/** The hub must have no subscribers left. */
void kite_pubsub_free(KitePubSub* pubsub);
/** Adds a subscriber; the newest subscriber is called first. */
KitePubSubSubscription* kite_pubsub_subscribe(KitePubSub* pubsub, KitePubSubCallback callback, void* context);
/** Removes exactly that subscription; once this returns its callback is not called again.
 * An unknown handle is fatal. */
void kite_pubsub_unsubscribe(KitePubSub* pubsub, KitePubSubSubscription* subscription);
/** Calls every subscriber with `message`, holding the hub's lock: a callback must not
 * subscribe, unsubscribe or publish on the same hub. */
void kite_pubsub_publish(KitePubSub* pubsub, const void* message);

#ifdef __cplusplus
}
#endif
