// A stand-in for the virtual device's board directory, for socket and tool
// tests: intercom.sock served by a DeviceModel in real time, control.sock
// answering the control commands. It runs on a thread of its own; tests
// wait for its state with wait_for (a condition variable, no sleeping).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device_model.h"
#include "hostlink/clock.h"
#include "hostlink/control_client.h"
#include "hostlink/wire_message.h"

namespace hostlink_test {

class FakeBoard final : private DeviceModel::Port {
 public:
  struct Options {
    // The device starts when the first host connects (its pulse then comes
    // right after the connection); or it is already in sync with an earlier host.
    bool in_sync_at_start = false;
    hostlink::Rgb light{0, 0, 0};
    // Intercom connections closed at once, as a device busy with another host does.
    unsigned refuse_first = 0;
  };

  // Creates a fresh board directory under the test temp dir.
  explicit FakeBoard(Options options);
  FakeBoard() : FakeBoard(Options{}) {}
  ~FakeBoard() override;

  const std::string& dir() const { return dir_; }

  // State, read and changed on the board's thread.
  struct State {
    DeviceModel* device;
    std::vector<std::string> control_log;  // commands received
    unsigned intercom_connections = 0;
    unsigned refused = 0;
    unsigned protocol_errors = 0;
  };
  // Waits until `pred` holds (it runs under the board's lock); false after
  // `limit`, which only guards against a hang.
  bool wait_for(const std::function<bool(State&)>& pred, std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Runs `f` on the board's state, under its lock.
  void with_state(const std::function<void(State&)>& f);
  bool check(const std::function<bool(State&)>& pred);
  void device_send_frame(uint8_t channel, std::vector<uint8_t> data);
  void set_light(hostlink::Rgb rgb);
  // Makes the control server answer every command with this error.
  void fail_control_with(std::string reason);
  // Sends raw bytes to the intercom client (protocol abuse tests).
  void send_raw_intercom(std::vector<uint8_t> bytes);

 private:
  void run();
  void wake();
  void on_intercom_readable();
  void on_control_readable(size_t index);
  void handle_control_line(size_t index, const std::string& line);
  void drop_intercom_client();
  void flush_intercom();

  // DeviceModel::Port
  void device_send(std::span<const uint8_t> bytes) override;
  void device_grant(size_t bytes) override;
  void device_drive_sync(bool release) override;

  Options options_;
  std::string dir_;
  hostlink::SteadyClock clock_;
  DeviceModel device_;
  State state_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::function<void()>> posted_;
  bool stopping_ = false;
  int wake_pipe_[2] = {-1, -1};
  int intercom_listen_ = -1;
  int control_listen_ = -1;
  int intercom_client_ = -1;
  hostlink::wire::MessageReader intercom_reader_;
  std::vector<uint8_t> intercom_out_;
  std::vector<uint8_t> device_pending_;  // device bytes beyond the host's credit
  uint64_t host_credit_ = 0;             // what the connected host accepts
  uint64_t granted_total_ = 0;           // credit the device has given to hosts
  uint64_t received_total_ = 0;
  bool device_released_ = true;
  bool booted_ = false;

  struct ControlConn {
    int fd;
    std::string in;
    bool watching = false;
  };
  std::vector<ControlConn> control_clients_;
  hostlink::Rgb light_;
  std::string control_failure_;
  std::thread thread_;
};

}  // namespace hostlink_test
