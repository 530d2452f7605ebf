// The real virtual device for tests of tovi-host: the firmware on the
// simulated board, in real time, through the board's sockets. The device is
// started for each test (with the fixture's extra arguments) and ended by its
// process id.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tool.h"

namespace device_test {

struct ToolRun {
  int status;
  std::string out;
  std::string err;
};

class VirtualDevice : public testing::Test {
 protected:
  // Arguments the device gets after its board directory and log.
  virtual std::vector<std::string> device_args() const { return {}; }

  void SetUp() override {
    dir_ = "/tmp/tovi-host-e2e-" + std::to_string(getpid()) + "-" +
           testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    int err[2];
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      dup2(err[1], STDERR_FILENO);
      std::vector<std::string> args = {TOVI_DEVICE_PATH, "--board-dir", dir_, "--log", log_path()};
      for (const auto& a : device_args()) args.push_back(a);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(TOVI_DEVICE_PATH, argv.data());
      _exit(127);
    }
    ::close(err[1]);
    stderr_fd_ = err[0];
    // The device says so once its sockets listen.
    ASSERT_TRUE(read_stderr_until("board at ")) << stderr_;
  }

  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (stderr_fd_ >= 0) ::close(stderr_fd_);
    std::filesystem::remove_all(dir_);
  }

  bool read_stderr_until(const std::string& needle) {
    char buffer[512];
    while (stderr_.find(needle) == std::string::npos) {
      pollfd p{stderr_fd_, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) return false;  // only a guard against a hang
      ssize_t n = ::read(stderr_fd_, buffer, sizeof buffer);
      if (n <= 0) return false;
      stderr_.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }

  ToolRun tool(std::vector<std::string> args, int in_fd = -1) {
    args.insert(args.begin(), {"--board-dir", dir_});
    std::ostringstream out, err;
    int status = tovi_host::run_tool(args, {out, err, in_fd, false});
    return {status, out.str(), err.str()};
  }

  std::string log_path() const { return dir_ + "/device.log"; }
  std::string device_log() const {
    std::ifstream in(log_path());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // The log UART is slow: wait (on file change events) until `text` is written.
  bool wait_for_log(const std::string& text) {
    int watch = inotify_init1(IN_CLOEXEC);
    if (watch < 0 || inotify_add_watch(watch, log_path().c_str(), IN_MODIFY) < 0) return false;
    bool found;
    while (!(found = device_log().find(text) != std::string::npos)) {
      pollfd p{watch, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) break;  // only a guard against a hang
      char events[4096];
      if (::read(watch, events, sizeof events) <= 0) break;
    }
    ::close(watch);
    return found;
  }
  void expect_link_healthy() {
    std::string log = device_log();
    for (const char* fault : {"Corrupted frame received", "Externally requested sync failed", "Other side has died",
                              "Initial sync failed"}) {
      EXPECT_EQ(log.find(fault), std::string::npos) << fault << " in the device log:\n" << log;
    }
  }

  std::string dir_;
  pid_t pid_ = -1;
  int stderr_fd_ = -1;
  std::string stderr_;
};

}  // namespace device_test
