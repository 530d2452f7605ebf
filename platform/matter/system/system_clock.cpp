/**
 * @file system_clock.cpp
 * The installed clock. Before the platform installs one, a clock that stands
 * still at zero answers, so that nothing reads through a null pointer.
 */
#include "system/system_layer.h"

namespace chip::System::Clock {

namespace {

class StoppedClock : public ClockBase {
public:
    Microseconds64 GetMonotonicMicroseconds64() override { return 0; }
    Milliseconds64 GetMonotonicMilliseconds64() override { return 0; }
    CHIP_ERROR GetClock_RealTime(Microseconds64&) override { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
    CHIP_ERROR GetClock_RealTimeMS(Milliseconds64&) override { return CHIP_ERROR_REAL_TIME_NOT_SYNCED; }
    CHIP_ERROR SetClock_RealTime(Microseconds64) override { return CHIP_ERROR_INCORRECT_STATE; }
};

StoppedClock sStopped;
ClockBase* sClock = &sStopped;

}  // namespace

ClockBase& SystemClock() { return *sClock; }
void SetSystemClock(ClockBase* clock) { sClock = clock != nullptr ? clock : &sStopped; }

}  // namespace chip::System::Clock
