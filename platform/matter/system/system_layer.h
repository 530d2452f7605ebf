/**
 * @file system_layer.h
 * What the stack needs from the platform's system layer: software timers and
 * deferred work on the stack's thread, and the clocks. The platform supplies
 * the implementation (a kernel-backed one on the chip, a manual one in tests);
 * every call is made with the stack lock held.
 */
#pragma once

#include <stdint.h>

#include "support/chip_error.h"

namespace chip::System {

namespace Clock {

using Milliseconds64 = uint64_t;
using Microseconds64 = uint64_t;

class ClockBase {
public:
    virtual Microseconds64 GetMonotonicMicroseconds64() = 0;
    virtual Milliseconds64 GetMonotonicMilliseconds64() = 0;
    /* Microseconds since the Unix epoch; only the millisecond form need be supported. */
    virtual CHIP_ERROR GetClock_RealTime(Microseconds64& out) = 0;
    virtual CHIP_ERROR GetClock_RealTimeMS(Milliseconds64& out) = 0;
    virtual CHIP_ERROR SetClock_RealTime(Microseconds64 newTime) = 0;

protected:
    // Never deleted through the interface: no deleting destructor, so no operator delete.
    ~ClockBase() = default;
};

/* The clock the stack reads; the platform installs it before the stack starts. */
ClockBase& SystemClock();
void SetSystemClock(ClockBase* clock);

}  // namespace Clock

class Layer;
using TimerCompleteCallback = void (*)(Layer* layer, void* appState);

class Layer {
public:
    virtual CHIP_ERROR Init() = 0;
    virtual void Shutdown() = 0;
    virtual bool IsInitialized() const = 0;
    /* Calls `cb` after `delayMs`; an existing timer with the same callback and state is replaced. */
    virtual CHIP_ERROR StartTimer(Clock::Milliseconds64 delayMs, TimerCompleteCallback cb, void* appState) = 0;
    /* Restarts the timer with `delayMs` only if less than that remains. */
    virtual CHIP_ERROR ExtendTimerTo(Clock::Milliseconds64 delayMs, TimerCompleteCallback cb, void* appState) = 0;
    virtual bool IsTimerActive(TimerCompleteCallback cb, void* appState) = 0;
    virtual Clock::Milliseconds64 GetRemainingTime(TimerCompleteCallback cb, void* appState) = 0;
    virtual void CancelTimer(TimerCompleteCallback cb, void* appState) = 0;
    /* Calls `cb` soon on the stack's thread, after what is queued already. */
    virtual CHIP_ERROR ScheduleWork(TimerCompleteCallback cb, void* appState) = 0;

protected:
    // Never deleted through the interface: no deleting destructor, so no operator delete.
    ~Layer() = default;
};

}  // namespace chip::System
