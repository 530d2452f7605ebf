/**
 * @file kite_pubsub.cpp
 * A singly linked list of subscriptions, newest at the head, guarded by a
 * Normal mutex that publish holds while the callbacks run, so that an
 * unsubscribe waits for a running publish to finish.
 */
#include "kite_pubsub.h"

#include <stdlib.h>

#include "kite_check.h"
#include "kite_mutex.h"

// Delivers a message by calling each subscriber in turn, in the thread that publishes. Subscribing
// allocates a node and links it in, and the returned pointer is the key for unsubscribing, which
// unlinks and frees it. Every walk or change of the list happens between kite_pubsub_lock and
// kite_pubsub_unlock.
struct KitePubSubSubscription {
    KitePubSubCallback callback;
    void* callback_context;
    KitePubSubSubscription* next;
};

struct KitePubSub {
    KitePubSubSubscription* items;
    KiteMutex* mutex;
};

static void kite_pubsub_lock(KitePubSub* pubsub) {
    // Any refusal stops the program, so subscribe, unsubscribe and publish may not be called from
    // an interrupt or with interrupts masked.
    kite_check(kite_mutex_acquire(pubsub->mutex, KiteWaitForever) == KiteStatusOk);
}

static void kite_pubsub_unlock(KitePubSub* pubsub) { kite_check(kite_mutex_release(pubsub->mutex) == KiteStatusOk); }

KitePubSub* kite_pubsub_alloc(void) {
    KitePubSub* pubsub = (KitePubSub*)malloc(sizeof(KitePubSub));
    pubsub->mutex = kite_mutex_alloc(KiteMutexTypeNormal);
    return pubsub;
}

void kite_pubsub_free(KitePubSub* pubsub) {
    kite_check(pubsub);
    // Nodes are not freed here, so each subscription must have been removed first.
    kite_check(pubsub->items == NULL);
    kite_mutex_free(pubsub->mutex);
    free(pubsub);
}

KitePubSubSubscription* kite_pubsub_subscribe(KitePubSub* pubsub, KitePubSubCallback callback, void* context) {
    kite_check(pubsub);
    kite_check(callback);
    KitePubSubSubscription* subscription = (KitePubSubSubscription*)malloc(sizeof(KitePubSubSubscription));
    subscription->callback = callback;
    subscription->callback_context = context;

    kite_pubsub_lock(pubsub);
    // Subscribing A and then B gives the list B, A, so publish calls B first.
    subscription->next = pubsub->items;
    pubsub->items = subscription;
    kite_pubsub_unlock(pubsub);
    return subscription;
}

void kite_pubsub_unsubscribe(KitePubSub* pubsub, KitePubSubSubscription* subscription) {
    kite_assert(pubsub);
    kite_assert(subscription);

    bool found = false;
    kite_pubsub_lock(pubsub);
    // `link` points at the pointer that leads to the node, so the head needs no special case:
    // removing A from B, A overwrites B's `next`.
    for(KitePubSubSubscription** link = &pubsub->items; *link != NULL; link = &(*link)->next) {
        if(*link == subscription) {
            *link = subscription->next;
            found = true;
            break;
        }
    }
    kite_pubsub_unlock(pubsub);

    // An unknown subscription stops here, before it could be freed.
    kite_check(found);
    free(subscription);
}

void kite_pubsub_publish(KitePubSub* pubsub, const void* message) {
    kite_check(pubsub);
    kite_pubsub_lock(pubsub);
    for(KitePubSubSubscription* item = pubsub->items; item != NULL; item = item->next) {
        // The mutex does not nest, so a callback that subscribes, unsubscribes or publishes on
        // this same object would wait forever.
        item->callback(message, item->callback_context);
    }
    kite_pubsub_unlock(pubsub);
}
