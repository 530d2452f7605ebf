/*
 * Connects each of the board's two sockets the first time a command asks for it and returns the
 * same object afterwards, so a command that uses one does not need the other.
 */
#include "context.h"

#include "args.h"
#include "hostlink/board.h"

namespace tovi_host {

IntercomSession& Context::intercom() {
  if (!intercom_) intercom_ = std::make_unique<IntercomSession>(hostlink::intercom_socket_path(board_dir), clock);
  return *intercom_;
}

hostlink::ControlClient& Context::control() {
  if (!control_) control_ = hostlink::ControlClient::connect(hostlink::control_socket_path(board_dir));
  return *control_;
}

std::optional<hostlink::Duration> timeout_option(const ParsedArgs& args, std::optional<hostlink::Duration> fallback) {
  auto v = args.value("timeout");
  if (!v) return fallback;
  // The range is 0 to 86,400,000 ms, which is 24 hours.
  return std::chrono::milliseconds(parse_integer(*v, 0, 86'400'000, "timeout"));
}

}  // namespace tovi_host
