/**
 * @file timer_list.cpp
 * Sorted singly linked list over a fixed node pool.
 */
#include "system/timer_list.h"

namespace chip::System {

TimerList::Node* TimerList::Add(Clock::Milliseconds64 awakenTime, TimerCompleteCallback cb, void* appState,
                                bool& earliest) {
    Node* node = nullptr;
    // The first free slot is taken. With none free the function returns before `earliest` is
    // written, so the caller must check the result before reading it.
    for(size_t i = 0; i < kPoolSize && node == nullptr; i++) {
        if(!mUsed[i]) {
            mUsed[i] = true;
            node = &mPool[i];
        }
    }
    if(node == nullptr) return nullptr;
    *node = Node{awakenTime, cb, appState, nullptr};
    // Equal times keep their order of arrival.
    Node** link = &mHead;
    while(*link != nullptr && (*link)->awakenTime <= awakenTime) link = &(*link)->next;
    node->next = *link;
    *link = node;
    earliest = node == mHead;
    return node;
}

bool TimerList::Remove(TimerCompleteCallback cb, void* appState) {
    // `link` is the address of the pointer leading to the node, so unlinking the head needs no
    // special case.
    for(Node** link = &mHead; *link != nullptr; link = &(*link)->next) {
        if((*link)->callback == cb && (*link)->appState == appState) {
            Node* node = *link;
            *link = node->next;
            Release(node);
            return true;
        }
    }
    return false;
}

const TimerList::Node* TimerList::Find(TimerCompleteCallback cb, void* appState) const {
    for(const Node* n = mHead; n != nullptr; n = n->next) {
        if(n->callback == cb && n->appState == appState) return n;
    }
    return nullptr;
}

TimerList::Node* TimerList::PopIfEarlier(Clock::Milliseconds64 limit) {
    // The limit is exclusive: 101 takes a timer due at 100 but leaves one due at 101.
    if(mHead == nullptr || mHead->awakenTime >= limit) return nullptr;
    Node* node = mHead;
    mHead = node->next;
    // The slot stays marked used until Release, so an Add in between cannot overwrite the node
    // being read.
    node->next = nullptr;
    return node;
}

void TimerList::Release(Node* node) {
    // Release does not unlink. A node still on the list must not come here, or Add could reuse a
    // slot that is still linked.
    size_t i = (size_t)(node - mPool);
    if(i < kPoolSize) mUsed[i] = false;
}

void TimerList::Clear() {
    for(bool& used : mUsed) used = false;
    mHead = nullptr;
}

}  // namespace chip::System
