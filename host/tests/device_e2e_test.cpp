// tovi-host against the real virtual device: the firmware's intercom on the
// simulated board, in real time, through the board's sockets. The device is
// started for each test and ended by its process id.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "device_test_support.h"

namespace {

using device_test::ToolRun;
using device_test::VirtualDevice;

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
