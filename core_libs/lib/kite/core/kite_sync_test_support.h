/**
 * @file kite_sync_test_support.h
 * Helpers shared by the tests of the blocking primitives, records and hubs:
 * extra kite threads, code run in a simulated interrupt, the event-loop
 * notifications an object makes, and fatal-path checks.
 */
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "kite_base.h"
#include "kite_thread.h"

namespace kite_sync_test {

/** Starts `body` in a new kite thread of `priority`; the thread is never freed (tests end with the process). */
KiteThread* spawn(const char* name, KiteThreadPriority priority, std::function<void()> body);

/** Runs `body` in an interrupt handler (priority below the kernel's system-call level), from the calling
 * thread; returns once the handler has run. */
void run_in_isr(std::function<void()> body);

/**
 * Records every In and Out notification of one object, in order: two watcher threads above every
 * other test thread each run an event loop with an edge-triggered subscription (one for In, one for
 * Out), so each notification is delivered before the notifying code goes on.
 */
class NotificationProbe {
public:
    NotificationProbe(KiteEventLoopObject* object, const KiteEventLoopContract* contract);
    /** Unsubscribes both watchers; an object must not be freed while they watch it. */
    ~NotificationProbe();
    const std::vector<KiteEventLoopEvent>& events() const { return events_; }
    void clear() { events_.clear(); }

private:
    struct Watcher;
    KiteEventLoopObject* object_;
    KiteEventLoopContract contract_;
    std::vector<KiteEventLoopEvent> events_;
    Watcher* watchers_[2];
};

/** Contracts for objects without one of their own (mutex, event flag): their link follows the kernel object. */
extern const KiteEventLoopContract kMutexLinkContract;
extern const KiteEventLoopContract kEventFlagLinkContract;

using Events = std::vector<KiteEventLoopEvent>;
constexpr KiteEventLoopEvent In = KiteEventLoopEventIn;
constexpr KiteEventLoopEvent Out = KiteEventLoopEventOut;

}  // namespace kite_sync_test
