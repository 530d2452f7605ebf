/*
 * Talks to a device over a line-based control socket. Received bytes collect in one buffer, are
 * cut into a queue of lines, and are then either handed out raw or sorted by a waiting request
 * into data, a final answer or an event. A colour line that arrives during another command is kept
 * aside until the events are taken. The socket does not block, so waiting is done with poll.
 */
#include "hostlink/control_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <sstream>

#include "hostlink/unix_socket.h"

namespace hostlink {

namespace {

// A device that never ends its line must not make the host grow without bound.
constexpr size_t kMaxLine = 64 * 1024;

}  // namespace

// Accepts exactly the word and three numbers from 0 to 255, as in "light 255 0 16"; a fourth word
// rejects the line. The numbers are read as int because a uint8_t would be read as a single
// character.
std::optional<Rgb> parse_light_line(const std::string& line) {
  std::istringstream in(line);
  std::string word;
  int r, g, b;
  std::string rest;
  if (!(in >> word) || word != "light" || !(in >> r >> g >> b) || (in >> rest)) return std::nullopt;
  if (r < 0 || r > 255 || g < 0 || g > 255 || b < 0 || b > 255) return std::nullopt;
  return Rgb{static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)};
}

ReplyLine classify_reply_line(const std::string& line) {
  if (line == "ok") return ReplyLine::Ok;
  if (line == "error" || line.rfind("error ", 0) == 0) return ReplyLine::Error;
  if (parse_light_line(line)) return ReplyLine::Light;
  return ReplyLine::Data;
}

std::unique_ptr<ControlClient> ControlClient::connect(const std::string& path) {
  return std::make_unique<ControlClient>(unix_socket_connect(path));
}

// fill() relies on this: it reads until the socket would block.
ControlClient::ControlClient(int fd) : fd_(fd) { set_nonblocking(fd_); }

ControlClient::~ControlClient() { close(); }

void ControlClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void ControlClient::send_line(const std::string& line) {
  if (fd_ < 0) throw std::runtime_error("the control connection is closed");
  std::string data = line + "\n";
  size_t sent = 0;
  while (sent < data.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that ends the
    // process.
    ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, 1000) <= 0) throw std::runtime_error("the device does not take control commands");
      continue;
    }
    // The text is taken first because close() may change errno.
    std::string why = std::strerror(errno);
    close();
    throw std::runtime_error("control write failed: " + why);
  }
}

void ControlClient::fill() {
  char buffer[4096];
  // At most 16 reads of 4096 bytes, 64 KiB a call, so a device that keeps sending cannot hold the
  // caller here.
  for (int reads = 0; reads < 16 && fd_ >= 0; ++reads) {
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n > 0) {
      in_.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    close();  // end of stream or an error
  }
  size_t start = 0;
  for (size_t nl; (nl = in_.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::string line = in_.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines_.push_back(std::move(line));
  }
  in_.erase(0, start);
  // Complete lines are already gone, so only an unfinished one counts towards the limit.
  if (in_.size() > kMaxLine) {
    in_.clear();
    close();
  }
}

std::vector<std::string> ControlClient::read_lines() {
  fill();
  std::vector<std::string> lines(std::make_move_iterator(lines_.begin()), std::make_move_iterator(lines_.end()));
  lines_.clear();
  return lines;
}

ControlReply ControlClient::request(const std::string& command, const Clock& clock, Duration timeout) {
  bool wants_light = command == "light";
  send_line(command);
  ControlReply reply;
  Time until = clock.now() + timeout;
  while (true) {
    fill();
    while (!lines_.empty()) {
      std::string line = std::move(lines_.front());
      lines_.pop_front();
      switch (classify_reply_line(line)) {
        case ReplyLine::Ok:
          reply.final_line = line;
          if (!wants_light) return reply;
          break;  // a device that also confirms "light" with "ok" before the colour
        case ReplyLine::Error: {
          // "error " is six characters long, so "error busy" gives "busy".
          std::string reason = line.size() > 6 ? line.substr(6) : "(no reason given)";
          throw ControlError(reason);
        }
        case ReplyLine::Light:
          if (wants_light) {
            reply.final_line = line;
            return reply;
          }
          events_.push_back(std::move(line));
          break;
        case ReplyLine::Data: reply.lines.push_back(std::move(line)); break;
      }
    }
    // Checked after the queue is drained, so an answer that came just before the end of the stream
    // still counts.
    if (fd_ < 0) throw std::runtime_error("the device closed the control connection");
    Time now = clock.now();
    if (now >= until) throw std::runtime_error("no answer to \"" + command + "\" from the device");
    pollfd p{fd_, POLLIN, 0};
    // Rounded up: 1 microsecond left becomes 1 ms, where 0 would make the loop spin until the
    // deadline.
    long long ms = (std::chrono::duration_cast<std::chrono::microseconds>(until - now).count() + 999) / 1000;
    ::poll(&p, 1, static_cast<int>(ms));
  }
}

std::vector<std::string> ControlClient::take_events() {
  std::vector<std::string> out(events_.begin(), events_.end());
  events_.clear();
  return out;
}

}  // namespace hostlink
