// tovi-host against the real virtual device: the firmware's intercom on the
// simulated board, in real time, through the board's sockets. The device is
// started for each test and ended by its process id.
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
#include <regex>
#include <sstream>
#include <string>

#include "tool.h"

namespace {

struct ToolRun {
  int status;
  std::string out;
  std::string err;
};

class VirtualDevice : public testing::Test {
 protected:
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
      execl(TOVI_DEVICE_PATH, TOVI_DEVICE_PATH, "--board-dir", dir_.c_str(), "--log", log_path().c_str(),
            static_cast<char*>(nullptr));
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

// The first sync answers the device's start-up request; later ones are host
// requests to a device in sync. Frames in between (full of leader bytes, the
// worst case for the handshake) must not disturb the frame alignment.
TEST_F(VirtualDevice, SyncsRepeatedlyAndSendsFrames) {
  for (int i = 0; i < 3; ++i) {
    ToolRun r = tool({"sync"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "in sync\n");
  }
  std::string leaders;
  for (int i = 0; i < 1019; ++i) leaders += "55";
  for (const char* channel : {"5", "15"}) {
    ToolRun r = tool({"send", channel, leaders});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  ASSERT_EQ(tool({"send", "status-lights", "01 ff 00 00 00 00 00 00"}).status, 0);
  ASSERT_EQ(tool({"sync"}).status, 0);
  expect_link_healthy();
}

TEST_F(VirtualDevice, ControlsAndLog) {
  EXPECT_EQ(tool({"key", "ok", "tap"}).status, 0);
  EXPECT_EQ(tool({"switch", "apps"}).status, 0);
  EXPECT_EQ(tool({"encoder", "-3", "2"}).status, 0);
  ToolRun light = tool({"light"});
  EXPECT_EQ(light.status, 0) << light.err;
  EXPECT_TRUE(std::regex_match(light.out, std::regex("[0-9]{1,3} [0-9]{1,3} [0-9]{1,3}\n"))) << light.out;
  ASSERT_TRUE(wait_for_log("Starting service IntercomSrv\r\n")) << device_log();
  ToolRun log = tool({"log", "--log-file", log_path(), "--no-follow", "--lines", "100"});
  EXPECT_EQ(log.status, 0);
  EXPECT_NE(log.out.find("Starting service IntercomSrv"), std::string::npos) << log.out;
}

TEST_F(VirtualDevice, ConsoleKeepsTheLinkAndSends) {
  int in[2];
  ASSERT_EQ(pipe(in), 0);
  const std::string script = "send 1 0102\nsync\nsend 2 03\nstatus\n";
  ASSERT_EQ(::write(in[1], script.data(), script.size()), static_cast<ssize_t>(script.size()));
  ::close(in[1]);  // the end of input ends the console once its frames are out
  ToolRun r = tool({"console"}, in[0]);
  ::close(in[0]);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("link: in sync\n"), std::string::npos) << r.out;
  ASSERT_EQ(tool({"sync"}).status, 0);
  expect_link_healthy();
}

}  // namespace
