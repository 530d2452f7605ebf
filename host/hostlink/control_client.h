// Client of the virtual device's control socket: one text line per command
// ("key ok press", "switch apps", "encoder -3", "light", "watch light",
// "help"), answered by "ok" or "error <reason>"; "light" is answered by
// "light R G B". After "watch light" the device also sends a "light R G B"
// line on every change, at any time.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "hostlink/clock.h"

namespace hostlink {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// "light R G B" -> the colour; anything else -> nothing.
std::optional<Rgb> parse_light_line(const std::string& line);

// The device refused a command; what() is its reason.
class ControlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ControlReply {
  std::vector<std::string> lines;  // lines before the final one (e.g. help text)
  std::string final_line;          // "ok", or "light R G B" for "light"
};

// How a received line relates to the command waiting for its answer.
enum class ReplyLine { Data, Ok, Error, Light };
ReplyLine classify_reply_line(const std::string& line);

class ControlClient {
 public:
  // Throws std::runtime_error with a readable reason.
  static std::unique_ptr<ControlClient> connect(const std::string& path);
  explicit ControlClient(int fd);
  ~ControlClient();
  ControlClient(const ControlClient&) = delete;
  ControlClient& operator=(const ControlClient&) = delete;

  int fd() const { return fd_; }
  bool closed() const { return fd_ < 0; }

  // Writes one command line (blocking briefly if the socket is full).
  void send_line(const std::string& line);
  // Reads what has arrived; returns the complete lines (without CR LF),
  // including any that request() received but did not consume.
  std::vector<std::string> read_lines();

  // Sends `command` and waits for its answer. Throws ControlError for
  // "error <reason>", std::runtime_error on time-out or a closed socket.
  // Unsolicited "light" lines (a watch) that arrive meanwhile are kept for
  // take_events().
  ControlReply request(const std::string& command, const Clock& clock, Duration timeout);
  std::vector<std::string> take_events();

 private:
  void close();
  void fill();  // socket -> lines_

  int fd_ = -1;
  std::string in_;
  std::deque<std::string> lines_;
  std::deque<std::string> events_;
};

}  // namespace hostlink
