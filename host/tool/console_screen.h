// The console's full-screen view (ncurses): the light as a true-colour
// swatch, the link's state and counters, the last events, the tail of the
// device log and the device's shell in a pane of its own that gets the keys.
#pragma once

#include <optional>
#include <string>

#include "context.h"

namespace tovi_host {

// Runs until the person quits; leaves the terminal as it found it, whatever
// ends it. `log_file`: the device log to follow (default <board-dir>/device.log).
int run_console_screen(Context& ctx, const std::optional<std::string>& log_file);

}  // namespace tovi_host
