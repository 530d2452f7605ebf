/*
 * Serves a DeviceModel to a real host client over two Unix sockets, intercom and control, in real
 * time. One thread, run(), does the socket work: each pass runs the actions posted by the test,
 * lets the model act on its deadline, sends what is due and then waits in poll(). The model's
 * output comes back through its Port calls, which queue wire messages for flush_intercom(). A
 * mutex guards the shared state and is released while the thread waits, so test threads can look
 * at the state or post an action and wake the thread.
 */
#include "fake_board.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "hostlink/board.h"
#include "hostlink/unix_socket.h"

namespace hostlink_test {

namespace {

std::string make_board_dir() {
  static std::atomic<unsigned> counter{0};
  const char* base = std::getenv("TEST_TMPDIR");
  std::string root = base ? base : "/tmp";
  std::string dir = root + "/tovi-host-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

DeviceModel::Options device_options() {
  DeviceModel::Options o;
  // No boot time of its own: the model is booted when the first host connects, in run().
  o.boot_at = std::nullopt;
  return o;
}

void write_all(int fd, const std::string& s) {
  size_t sent = 0;
  while (sent < s.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that could end
    // the test process.
    ssize_t n = ::send(fd, s.data() + sent, s.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;  // a test client that went away
    sent += static_cast<size_t>(n);
  }
}

}  // namespace

FakeBoard::FakeBoard(Options options)
    : options_(options), dir_(make_board_dir()), device_(*this, device_options()), light_(options.light) {
  state_.device = &device_;
  // Non-blocking at both ends: run() drains the pipe until it is empty, and wake() must not block
  // when it is full.
  if (pipe2(wake_pipe_, O_CLOEXEC | O_NONBLOCK) < 0) throw std::runtime_error("pipe failed");
  // Both sockets listen before the thread starts, so a client can connect as soon as the
  // constructor returns.
  intercom_listen_ = hostlink::unix_socket_listen(hostlink::intercom_socket_path(dir_));
  control_listen_ = hostlink::unix_socket_listen(hostlink::control_socket_path(dir_));
  if (options_.in_sync_at_start) {
    // No client is connected yet, so the FIFO's credit is only counted in granted_total_ and is
    // offered on connection.
    device_.force_in_sync(clock_.now());
    booted_ = true;
  }
  thread_ = std::thread([this] { run(); });
}

FakeBoard::~FakeBoard() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake();
  // The descriptors are closed after the join because the thread polls them until it ends.
  thread_.join();
  for (int fd : {wake_pipe_[0], wake_pipe_[1], intercom_listen_, control_listen_, intercom_client_}) {
    if (fd >= 0) ::close(fd);
  }
  for (auto& c : control_clients_) ::close(c.fd);
  std::filesystem::remove_all(dir_);
}

void FakeBoard::wake() {
  char b = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_pipe_[1], &b, 1);
}

bool FakeBoard::wait_for(const std::function<bool(State&)>& pred, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The predicate runs with the mutex held, so it must not call methods that lock it again. It is
  // tried at once and after each notification from run(); at the limit its last value is the
  // result.
  return changed_.wait_for(lock, limit, [&] { return pred(state_); });
}

void FakeBoard::with_state(const std::function<void(State&)>& f) {
  std::lock_guard lock(mutex_);
  f(state_);
}

bool FakeBoard::check(const std::function<bool(State&)>& pred) {
  std::lock_guard lock(mutex_);
  return pred(state_);
}

void FakeBoard::device_send_frame(uint8_t channel, std::vector<uint8_t> data) {
  {
    std::lock_guard lock(mutex_);
    // Posted, so that the model is driven from the board's thread; the data is copied into the
    // action, which may run after the caller has gone on.
    posted_.push_back([this, channel, data] { device_.send_frame(clock_.now(), channel, data); });
  }
  wake();
}

void FakeBoard::set_light(hostlink::Rgb rgb) {
  {
    std::lock_guard lock(mutex_);
    posted_.push_back([this, rgb] {
      light_ = rgb;
      std::string line =
          "light " + std::to_string(rgb.r) + " " + std::to_string(rgb.g) + " " + std::to_string(rgb.b) + "\n";
      for (auto& c : control_clients_) {
        if (c.watching) write_all(c.fd, line);
      }
    });
  }
  wake();
}

void FakeBoard::fail_control_with(std::string reason) {
  // No wake() is needed: the reason is read when the next control line arrives. An empty one
  // brings back normal answers.
  std::lock_guard lock(mutex_);
  control_failure_ = std::move(reason);
}

void FakeBoard::send_raw_intercom(std::vector<uint8_t> bytes) {
  {
    std::lock_guard lock(mutex_);
    posted_.push_back([this, bytes] {
      // The bytes bypass message encoding and host credit, so a test can put a malformed stream on
      // the wire.
      intercom_out_.insert(intercom_out_.end(), bytes.begin(), bytes.end());
      flush_intercom();
    });
  }
  wake();
}

// ---- the device's port: what the model puts on the wire -----------------------

void FakeBoard::device_send(std::span<const uint8_t> bytes) {
  device_pending_.insert(device_pending_.end(), bytes.begin(), bytes.end());
  flush_intercom();
}

void FakeBoard::device_grant(size_t bytes) {
  // Counted even with nobody connected, because a new connection gets its initial credit from this
  // total.
  granted_total_ += bytes;
  if (intercom_client_ >= 0) hostlink::wire::append_credit(intercom_out_, bytes);
  flush_intercom();
}

void FakeBoard::device_drive_sync(bool release) {
  device_released_ = release;
  if (intercom_client_ >= 0) hostlink::wire::append_sync(intercom_out_, release);
  flush_intercom();
}

// Device bytes go out as the host's credit allows (CTS); the rest waits.
void FakeBoard::flush_intercom() {
  if (intercom_client_ < 0) {
    device_pending_.clear();  // nobody on the wire
    intercom_out_.clear();
    return;
  }
  // With 100 bytes pending and 60 of credit, 60 go now and 40 wait for more credit.
  size_t n = std::min<uint64_t>(device_pending_.size(), host_credit_);
  if (n > 0) {
    hostlink::wire::append_data(intercom_out_, std::span<const uint8_t>(device_pending_.data(), n));
    device_pending_.erase(device_pending_.begin(), device_pending_.begin() + static_cast<long>(n));
    host_credit_ -= n;
  }
  while (!intercom_out_.empty()) {
    ssize_t w = ::send(intercom_client_, intercom_out_.data(), intercom_out_.size(), MSG_NOSIGNAL);
    if (w <= 0) break;  // the test's messages are small; a full socket just waits
    intercom_out_.erase(intercom_out_.begin(), intercom_out_.begin() + w);
  }
}

void FakeBoard::drop_intercom_client() {
  ::close(intercom_client_);
  intercom_client_ = -1;
  // A half-received message or leftover credit must not carry over to the next client.
  intercom_reader_ = {};
  host_credit_ = 0;
  device_pending_.clear();
  intercom_out_.clear();
  device_.on_host_sync(clock_.now(), true);  // a host that is gone lets go of the line
}

void FakeBoard::on_intercom_readable() {
  uint8_t buffer[8192];
  ssize_t n = ::recv(intercom_client_, buffer, sizeof buffer, 0);
  if (n <= 0) {
    drop_intercom_client();
    return;
  }
  std::vector<hostlink::wire::Message> messages;
  bool ok = intercom_reader_.feed(std::span<const uint8_t>(buffer, static_cast<size_t>(n)), messages);
  for (const auto& m : messages) {
    switch (m.type) {
      case hostlink::wire::kTypeData:
        received_total_ += m.payload.size();
        // Compared before the model sees the bytes, because reading them grants more: with 64
        // granted in total, a 65th byte counts as an error here.
        if (received_total_ > granted_total_) ++state_.protocol_errors;
        device_.on_host_bytes(clock_.now(), m.payload);
        break;
      case hostlink::wire::kTypeCredit:
        // Credit is counted in two places: here for the bytes on the wire, in the model for when
        // it may send.
        host_credit_ += m.credit();
        device_.on_host_credit(clock_.now(), m.credit());
        break;
      case hostlink::wire::kTypeSync: device_.on_host_sync(clock_.now(), m.released()); break;
    }
  }
  if (!ok) {
    ++state_.protocol_errors;
    drop_intercom_client();
    return;
  }
  flush_intercom();
}

// ---- control -----------------------------------------------------------------------

void FakeBoard::on_control_readable(size_t index) {
  char buffer[1024];
  ssize_t n = ::recv(control_clients_[index].fd, buffer, sizeof buffer, 0);
  if (n <= 0) {
    ::close(control_clients_[index].fd);
    control_clients_.erase(control_clients_.begin() + static_cast<long>(index));
    return;
  }
  control_clients_[index].in.append(buffer, static_cast<size_t>(n));
  size_t nl;
  // One read may bring several lines or only part of one; an unfinished line stays in `in` for the
  // next read.
  while ((nl = control_clients_[index].in.find('\n')) != std::string::npos) {
    std::string line = control_clients_[index].in.substr(0, nl);
    control_clients_[index].in.erase(0, nl + 1);
    handle_control_line(index, line);
  }
}

void FakeBoard::handle_control_line(size_t index, const std::string& line) {
  // Logged before the failure check, so tests also see commands that were refused.
  state_.control_log.push_back(line);
  ControlConn& c = control_clients_[index];
  if (!control_failure_.empty()) {
    write_all(c.fd, "error " + control_failure_ + "\n");
    return;
  }
  std::istringstream in(line);
  std::vector<std::string> w;
  for (std::string s; in >> s;) w.push_back(s);
  auto is_one_of = [](const std::string& s, std::initializer_list<const char*> set) {
    for (const char* x : set) {
      if (s == x) return true;
    }
    return false;
  };
  std::string answer = "error unknown command";
  if (w.size() == 3 && w[0] == "key" && is_one_of(w[1], {"ok", "back", "start"}) &&
      is_one_of(w[2], {"press", "release"})) {
    answer = "ok";
  } else if (w.size() == 2 && w[0] == "switch" && is_one_of(w[1], {"tovi", "status", "off", "apps", "settings"})) {
    answer = "ok";
  } else if ((w.size() == 2 || w.size() == 3) && w[0] == "encoder") {
    answer = "ok";
  } else if (w.size() == 1 && w[0] == "light") {
    answer = "light " + std::to_string(light_.r) + " " + std::to_string(light_.g) + " " + std::to_string(light_.b);
  } else if (w.size() == 2 && w[0] == "watch" && w[1] == "light") {
    // Sends no value now; set_light() leads to a line for this client at each later call.
    c.watching = true;
    answer = "ok";
  } else if (w.size() == 1 && w[0] == "help") {
    answer = "commands: key switch encoder light watch help\nok";
  }
  write_all(c.fd, answer + "\n");
}

// ---- the board's thread ----------------------------------------------------------

void FakeBoard::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    for (auto& f : posted_) f();
    posted_.clear();
    Time now = clock_.now();
    // One poll per pass is enough: a deadline that is still due makes the timeout 0 and the loop
    // comes straight back.
    if (auto t = device_.next_deadline(); t && *t <= now) device_.poll(now);
    flush_intercom();
    changed_.notify_all();

    std::vector<pollfd> fds = {{wake_pipe_[0], POLLIN, 0}, {intercom_listen_, POLLIN, 0}, {control_listen_, POLLIN, 0}};
    if (intercom_client_ >= 0) fds.push_back({intercom_client_, POLLIN, 0});
    size_t control_base = fds.size();
    for (auto& c : control_clients_) fds.push_back({c.fd, POLLIN, 0});
    int timeout = -1;
    if (auto t = device_.next_deadline()) {
      auto wait = std::max<Duration>(*t - clock_.now(), Duration{0});
      // Microseconds are rounded up to poll()'s milliseconds: 1 gives 1 and 1001 gives 2. Rounding
      // down would wake early and spin until the deadline.
      timeout = static_cast<int>((wait.count() + 999) / 1000);
    }
    lock.unlock();
    ::poll(fds.data(), fds.size(), timeout);
    lock.lock();

    if (fds[0].revents) {
      char drain[64];
      while (::read(wake_pipe_[0], drain, sizeof drain) > 0) {
      }
    }
    if (fds[1].revents) {
      // Non-blocking, so a send to a full socket returns to the loop instead of holding the mutex.
      int fd = ::accept4(intercom_listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0 && state_.refused < options_.refuse_first) {
        ++state_.refused;
        ::close(fd);
      } else if (fd >= 0) {
        if (intercom_client_ >= 0) drop_intercom_client();
        intercom_client_ = fd;
        ++state_.intercom_connections;
        hostlink::wire::append_sync(intercom_out_, device_released_);
        // Offers the credit not yet used: 74 granted and 10 received leaves 64. If nothing has
        // been granted yet this adds no message, and boot() below grants the FIFO size.
        hostlink::wire::append_credit(intercom_out_, granted_total_ - received_total_);
        if (!booted_) {
          booted_ = true;
          device_.boot(clock_.now());
        }
        flush_intercom();
      }
    }
    if (fds[2].revents) {
      int fd = ::accept4(control_listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) control_clients_.push_back({fd, {}, false});
    }
    // The client may have been replaced earlier in this pass; the events then belong to the old
    // descriptor and are ignored.
    if (fds.size() > 3 && intercom_client_ >= 0 && fds[3].fd == intercom_client_ && fds[3].revents) {
      on_intercom_readable();
    }
    // Back to front: a closed connection is erased from the list.
    for (size_t i = fds.size(); i-- > control_base;) {
      size_t index = i - control_base;
      if (fds[i].revents && index < control_clients_.size()) on_control_readable(index);
    }
  }
}

}  // namespace hostlink_test
