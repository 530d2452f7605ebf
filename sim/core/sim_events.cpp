/**
 * @file sim_events.cpp
 * Hardware events in simulated time, and the inbox through which other host
 * threads (the device's sockets) hand work to the simulation.
 */
#include <algorithm>

#include "sim_core_state.h"

namespace sim::core {

// Callbacks run in order of time, then id, so events due at the same instant run in the order they
// were scheduled. The time is read once: a callback that schedules something at or before it gets
// that run in this same call.
void run_due_events() {
    EventState& events = core_state().events;
    const uint64_t now = time_now();
    while(!events.queue.empty() && events.queue.begin()->first.first <= now) {
        auto node = events.queue.extract(events.queue.begin());
        // Both entries are gone before the callback runs, so it can schedule or cancel freely;
        // cancelling its own id finds nothing.
        events.time_of.erase(node.key().second);
        node.mapped()();
    }
}

void drain_inbox() {
    EventState& events = core_state().events;
    if(!events.inbox_flag.load(std::memory_order_acquire)) return;
    std::vector<std::function<void()>> items;
    {
        // The flag is cleared under the same lock as the swap, so a later post sets it again and
        // is not lost. Callbacks run after the lock is released, since one that posts would
        // otherwise deadlock.
        std::lock_guard<std::mutex> lock(events.inbox_mutex);
        items.swap(events.inbox);
        events.inbox_flag.store(false, std::memory_order_release);
    }
    for(auto& fn : items) fn();
}

uint64_t next_event_ns() {
    const EventState& events = core_state().events;
    return events.queue.empty() ? kForever : events.queue.begin()->first.first;
}

}  // namespace sim::core

namespace sim {
using namespace sim::core;

EventId schedule_at(uint64_t at_ns, std::function<void()> fn) {
    EventState& events = core_state().events;
    EventId id = events.next_id++;
    events.queue.emplace(std::make_pair(at_ns, id), std::move(fn));
    events.time_of.emplace(id, at_ns);
    return id;
}

EventId schedule_in(uint64_t delay_ns, std::function<void()> fn) {
    return schedule_at(time_now() + delay_ns, std::move(fn));
}

void cancel(EventId id) {
    EventState& events = core_state().events;
    auto it = events.time_of.find(id);
    if(it == events.time_of.end()) return;
    // The queue key needs the time as well as the id, which is why time_of exists. An id that
    // already ran or was cancelled has returned above.
    events.queue.erase(std::make_pair(it->second, id));
    events.time_of.erase(it);
}

void post_from_host_thread(std::function<void()> fn) {
    EventState& events = core_state().events;
    {
        // Setting the flag under the mutex keeps a waiter from missing the notify between its
        // check and its sleep.
        std::lock_guard<std::mutex> lock(events.inbox_mutex);
        events.inbox.push_back(std::move(fn));
        events.inbox_flag.store(true, std::memory_order_release);
    }
    events.inbox_cv.notify_all();
}

}  // namespace sim
