// tovi-host's Wi-Fi commands and console against the real virtual device,
// whose radio world (its access points) comes from a world file, in real time.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "device_test_support.h"

namespace {

using device_test::ToolRun;

// Two networks, one with a passphrase and one without any security, which a scan prints as "open".
// The tests below expect this name, channel 11 and the levels -61 and -70 word for word, so a
// change here changes them too.
const char kWorld[] =
    "ap add Home security wpa2 passphrase \"correct horse\" rssi -61 channel 11\n"
    "ap add Cafe rssi -70\n";

// device_args() reads world_path_, so SetUp names and writes the file before it calls the base
// class. TearDown runs in the opposite order and removes the file last.
class WifiOnDevice : public device_test::VirtualDevice {
 protected:
  std::vector<std::string> device_args() const override { return {"--world", world_path_}; }
  void SetUp() override {
    // The process id and the test's name keep tests that run at the same time from sharing a file.
    world_path_ = "/tmp/tovi-wifi-world-" + std::to_string(getpid()) + "-" +
                  testing::UnitTest::GetInstance()->current_test_info()->name();
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the base class's SetUp runs.
    std::ofstream(world_path_) << kWorld;
    VirtualDevice::SetUp();
  }
  void TearDown() override {
    VirtualDevice::TearDown();
    std::filesystem::remove(world_path_);
  }
  const std::string& world_path() const { return world_path_; }
  std::string world_path_;
  // Standard input for the tool: `text`, then its end.
  static int input(const std::string& text) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    // Nobody reads yet, so the text must fit the pipe's buffer or this write would block. Closing
    // the write end afterwards is what gives the reader its end of file.
    EXPECT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fds[1]);
    // The caller owns the read end and closes it once the tool has run.
    return fds[0];
  }
};

// The steps share one device and depend on their order: the status is down until Home is joined,
// and Cafe is refused only because Home is still joined.
TEST_F(WifiOnDevice, ScanJoinStatusAndLeaveWithTheirExitStatuses) {
  ToolRun scan = tool({"wifi", "scan"});
  ASSERT_EQ(scan.status, 0) << scan.err;
  EXPECT_EQ(scan.out,
            "Home                              wpa2              -61 dBm\n"
            "Cafe                              open              -70 dBm\n");
  EXPECT_EQ(tool({"wifi", "status"}).out, "state: down\n");

  // A wrong passphrase from standard input: three failed attempts, the status, exit 1, and the
  // passphrase nowhere in the output.
  int in = input("correct horses\n");
  ToolRun wrong = tool({"wifi", "join", "Home", "--passphrase-file", "-"}, in);
  ::close(in);
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.err, "tovi-host: wifi: Error\n");
  EXPECT_EQ((wrong.out + wrong.err).find("horses"), std::string::npos);

  // The security from a scan, the passphrase from a file.
  const std::string file = world_path() + ".pass";
  // The newline is not part of the passphrase: the world has "correct horse" without one, and the
  // join must still succeed.
  std::ofstream(file) << "correct horse\n";
  ToolRun join = tool({"wifi", "join", "Home", "--passphrase-file", file});
  // Removed before the assertion, so that a failed join does not leave the file behind.
  std::filesystem::remove(file);
  ASSERT_EQ(join.status, 0) << join.err;
  EXPECT_EQ(join.out, "joined Home\n");

  ToolRun status = tool({"wifi", "status"});
  EXPECT_EQ(status.status, 0);
  EXPECT_EQ(status.out,
            "state: up\nssid: Home\nbssid: 02:a1:00:00:00:01\nchannel: 11\nrssi: -61 dBm\nsecurity: wpa2\n"
            "ip: dynamic IPv4\n");
  EXPECT_EQ(tool({"wifi", "mac"}).out, "02:54:4f:56:49:01\n");
  ToolRun again = tool({"wifi", "join", "Cafe", "--security", "open"});
  // Status 1 is for a command the device refused; a bad command line gives 2, as the next test
  // shows.
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "tovi-host: wifi: AlreadyConnected\n");
  ToolRun leave = tool({"wifi", "leave"});
  EXPECT_EQ(leave.status, 0) << leave.err;
  EXPECT_EQ(leave.out, "left\n");
  expect_link_healthy();
}

TEST_F(WifiOnDevice, BadCommandLinesAreRefusedBeforeAnythingIsSent) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  const Case cases[] = {
      {{"wifi"}, "tovi-host: wifi: wifi scan|join|leave|status|mac ...\n"},
      {{"wifi", "teleport"}, "tovi-host: wifi: unknown wifi command 'teleport' (scan, join, leave, status, mac)\n"},
      {{"wifi", "join", "Home", "--security", "wpa9"},
       "tovi-host: wifi: unknown security 'wpa9' (open, wpa, wpa2, wep, wpa-wpa2, wpa3, wpa3-transition)\n"},
      {{"wifi", "join", "Home", "--security", "wpa2"}, "tovi-host: wifi: a wpa2 network needs --passphrase-file F|-\n"},
      {{"wifi", "join", std::string(33, 's'), "--security", "open"}, "tovi-host: wifi: an SSID has 1 to 32 bytes\n"},
      {{"bridge"}, "tovi-host: bridge: bridge needs --tap NAME\n"},
  };
  for (const Case& c : cases) {
    ToolRun r = tool(c.args);
    EXPECT_EQ(r.status, 2) << c.error;
    // Compares only the first line, so a hint may follow it. With no newline at all, npos + 1
    // wraps to 0 and the empty string fails the comparison.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.error);
  }
}

TEST_F(WifiOnDevice, TheConsoleJoinsWithThePassphraseOnTheNextLine) {
  // The third line answers the prompt of the join before it and is not run as a command.
  int in = input("wifi scan\nwifi join Home\ncorrect horse\nwifi status\nwifi mac\n");
  ToolRun r = tool({"console"}, in);
  ::close(in);
  EXPECT_EQ(r.status, 0) << r.err;
  for (const char* line :
       {"wifi: Home                              wpa2              -61 dBm\n", "passphrase for Home:\n",
        "wifi: joined Home: Ok\n", "wifi: ssid: Home\n", "wifi: 02:54:4f:56:49:01\n"}) {
    // Each line is looked for on its own, so their order in the output is not checked.
    EXPECT_NE(r.out.find(line), std::string::npos) << line << " in\n" << r.out;
  }
  EXPECT_EQ(r.out.find("correct horse"), std::string::npos);
}

}  // namespace
