// The tovi-host command-line tool: talks to the virtual device's board (its
// intercom and control sockets) as the host MCU and a person would.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace tovi_host {

struct ToolIo {
  std::ostream& out;
  std::ostream& err;
  int in_fd = 0;            // the console's input
  bool out_is_tty = false;  // colour swatches only on a terminal
};

// Runs one command line (without the program name). Exit status: 0 success,
// 1 failure (no device, time-out, refused), 2 bad command line.
int run_tool(const std::vector<std::string>& args, ToolIo io);

}  // namespace tovi_host
