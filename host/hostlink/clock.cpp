/*
 * Reads the host's steady clock, cut to whole microseconds.
 */
#include "hostlink/clock.h"

namespace hostlink {

Time SteadyClock::now() const {
  return std::chrono::duration_cast<Time>(std::chrono::steady_clock::now().time_since_epoch());
}

}  // namespace hostlink
