/**
 * @file timer_list.h
 * The pending software timers of a system layer, earliest first, in a fixed
 * pool of nodes: no allocation after start. Not thread-safe: the layer calls
 * it with the stack lock held.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "system/system_layer.h"

namespace chip::System {

class TimerList {
public:
    static constexpr size_t kPoolSize = 32;

    struct Node {
        Clock::Milliseconds64 awakenTime;
        TimerCompleteCallback callback;
        void* appState;
        Node* next;
    };

    /* A node due at `awakenTime`, inserted in order; nullptr when the pool is empty. Returns
     * whether it became the earliest through `earliest`. */
    Node* Add(Clock::Milliseconds64 awakenTime, TimerCompleteCallback cb, void* appState, bool& earliest);
    /* Removes and frees the timer with this callback and state; false if there is none. */
    bool Remove(TimerCompleteCallback cb, void* appState);
    const Node* Find(TimerCompleteCallback cb, void* appState) const;
    const Node* Earliest() const { return mHead; }
    /* Takes the earliest timer if it is due before `limit`; the caller frees it with Release. */
    Node* PopIfEarlier(Clock::Milliseconds64 limit);
    void Release(Node* node);
    void Clear();

private:
    Node mPool[kPoolSize] = {};
    bool mUsed[kPoolSize] = {};
    Node* mHead = nullptr;
};

}  // namespace chip::System
