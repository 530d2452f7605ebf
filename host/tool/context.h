// What a command works with: the board's sockets (connected on first use),
// the clock and the terminal.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "args.h"
#include "hostlink/clock.h"
#include "hostlink/control_client.h"
#include "session.h"
#include "tool.h"

namespace tovi_host {

class Context {
 public:
  Context(std::string board_dir, ToolIo io) : io(io), board_dir(std::move(board_dir)) {}

  IntercomSession& intercom();
  hostlink::ControlClient& control();
  bool has_control() const { return control_ != nullptr; }

  ToolIo io;
  const std::string board_dir;
  hostlink::SteadyClock clock;

 private:
  std::unique_ptr<IntercomSession> intercom_;
  std::unique_ptr<hostlink::ControlClient> control_;
};

// Milliseconds from a --timeout option, or `fallback` when not given.
std::optional<hostlink::Duration> timeout_option(const ParsedArgs& args, std::optional<hostlink::Duration> fallback);

}  // namespace tovi_host
