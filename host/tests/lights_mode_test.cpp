// tovi-host lights and input: the channel 3 commands it builds, how it shows
// channel 0 events and the light, and the commands against the fake board.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "args.h"
#include "fake_board.h"
#include "lights_mode.h"
#include "tool.h"

namespace hostlink_test {
namespace {

using tovi_host::UsageError;

// Expected 8-byte brightness command: the float's four bytes in the machine's own order, then a 1
// at offset 4. The preset commands below have 0 at that offset, which is where the two kinds
// differ.
std::vector<uint8_t> brightness_bytes(float value) {
  std::vector<uint8_t> bytes(8, 0);
  std::memcpy(bytes.data(), &value, 4);
  bytes[4] = 1;
  return bytes;
}

TEST(LightsCommands, PresetsCarryTheirNumberAndTheColourBlueFirst) {
  struct Case {
    const char* preset;
    std::optional<std::string> colour;
    std::vector<uint8_t> bytes;
  };
  // "#c86400" is red C8, green 64, blue 00 and goes out as 00 64 C8 after the preset number. It
  // also shows that a leading # and lower case digits are accepted. Presets given no colour carry
  // zeros, except static.
  const Case cases[] = {
      {"off", std::nullopt, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"static", "FF0000", {1, 0x00, 0x00, 0xFF, 0, 0, 0, 0}},
      {"fade", "#c86400", {2, 0x00, 0x64, 0xC8, 0, 0, 0, 0}},
      {"rainbow", std::nullopt, {3, 0, 0, 0, 0, 0, 0, 0}},
      {"blink", "FFA500", {4, 0x00, 0xA5, 0xFF, 0, 0, 0, 0}},
      {"static", std::nullopt, {1, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},  // white by default
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tovi_host::lights_preset_command(c.preset, c.colour), c.bytes) << c.preset;
  }
}

TEST(LightsCommands, BadPresetsColoursAndBrightnessesAreRefused) {
  EXPECT_THROW(tovi_host::lights_preset_command("strobe", std::nullopt), UsageError);
  for (const char* colour : {"", "FF00", "FF00000", "GG0000", "#12345"}) {
    EXPECT_THROW(tovi_host::lights_preset_command("static", std::string(colour)), UsageError) << colour;
  }
  // "nan" needs care because every ordered comparison with it is false, so a plain test for below
  // 0 or above 1 would let it pass. "0.5x" starts with a good number, so the whole text has to be
  // used up.
  for (const char* brightness : {"", "1.5", "-0.1", "nan", "inf", "half", "0.5x"}) {
    EXPECT_THROW(tovi_host::lights_brightness_command(brightness), UsageError) << brightness;
  }
  EXPECT_EQ(tovi_host::lights_brightness_command("0.5"), brightness_bytes(0.5f));
  // Both ends of the range, 0 and 1, are accepted.
  EXPECT_EQ(tovi_host::lights_brightness_command("1"), brightness_bytes(1.0f));
  EXPECT_EQ(tovi_host::lights_brightness_command("0"), brightness_bytes(0.0f));
}

TEST(InputEvents, AreShownInWords) {
  struct Case {
    std::vector<uint8_t> data;
    const char* text;
  };
  // Byte 0 picks the device: 0 key, 1 position switch, 2 encoder. For a key, byte 2 is the key and
  // byte 3 the action. The encoder's step is a signed 16-bit value, low byte first: FD FF is
  // 0xFFFD, or -3. Data that fits no known event is printed as hex with the reason, not dropped.
  const Case cases[] = {
      {{0, 0, 0, 0}, "key ok press"},
      {{0, 0, 2, 1}, "key start release"},
      {{1, 0, 3, 0}, "switch apps"},
      {{2, 0, 0xFD, 0xFF}, "encoder -3"},
      {{2, 0, 0x10, 0x00}, "encoder 16"},
      {{0, 0, 3, 0}, "unknown event (bad key or action): 00000300"},
      {{1, 0, 5, 0}, "unknown event (bad position): 01000500"},
      {{7, 0, 0, 0}, "unknown event (bad device): 07000000"},
      {{0, 0, 0}, "unknown event (not 4 bytes): 000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(tovi_host::input_event_text(c.data), c.text);
}

TEST(LightsView, SwatchAndNumbersOnATerminalRedrawnInPlace) {
  hostlink::Rgb orange{255, 165, 0};
  // The carriage return goes back to the line start and no newline follows, so the next view
  // overwrites this one. The eight spaces show the background colour, and the closing erase code
  // removes what a longer earlier line left behind.
  EXPECT_EQ(tovi_host::lights_view_text(orange, true, true),
            "\r\033[48;2;255;165;0m        \033[0m R 255  G 165  B 0\033[K");
  EXPECT_EQ(tovi_host::lights_view_text(orange, false, false), "255 165 0\n");
}

/* ---- On the fake board ---- */

struct ToolRun {
  int status;
  std::string out;
  std::string err;
};

// Runs the real tool code against a board of the test's own. The fixture is made anew for each
// test, so the device's frame list starts empty and the counts below are exact.
class LightsOnBoard : public testing::Test {
 protected:
  ToolRun on_board(std::vector<std::string> args) {
    // The board directory goes in front of the command, so the tests list only the command and its
    // arguments.
    args.insert(args.begin(), {"--board-dir", board.dir()});
    std::ostringstream out, err;
    int status = tovi_host::run_tool(args, {out, err, -1, false});
    return {status, out.str(), err.str()};
  }
  FakeBoard board{FakeBoard::Options{}};
};

TEST_F(LightsOnBoard, PresetAndBrightnessGoOutOnChannel3) {
  ASSERT_EQ(on_board({"lights", "preset", "blink", "FF0000"}).status, 0);
  // Each run is a connection of its own: the next one starts once this frame is in.
  ASSERT_TRUE(board.wait_for([](FakeBoard::State& s) { return s.device->frames().size() == 1; }));
  ASSERT_EQ(on_board({"lights", "brightness", "0.5"}).status, 0);
  ASSERT_TRUE(board.wait_for([](FakeBoard::State& s) { return s.device->frames().size() == 2; }));
  // The device belongs to the board's thread, so its frames are read under the board's lock.
  board.with_state([](FakeBoard::State& s) {
    EXPECT_EQ(s.device->frames()[0], (hostlink::Frame{3, {4, 0, 0, 0xFF, 0, 0, 0, 0}}));
    EXPECT_EQ(s.device->frames()[1], (hostlink::Frame{3, brightness_bytes(0.5f)}));
  });
}

TEST_F(LightsOnBoard, RefusedArgumentsSendNothing) {
  // In order: a brightness above 1, an unknown preset, a colour name where hex digits are needed,
  // an unknown command, and no command at all.
  for (std::vector<std::string> args : {std::vector<std::string>{"lights", "brightness", "2"},
                                        {"lights", "preset", "disco"},
                                        {"lights", "preset", "static", "red"},
                                        {"lights", "dim"},
                                        {"lights"}}) {
    ToolRun r = on_board(args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("tovi-host: lights:"), std::string::npos) << r.err;
  }
  // Looks at frames only, so it holds whether or not a refused run opened a connection.
  board.with_state([](FakeBoard::State& s) { EXPECT_TRUE(s.device->frames().empty()); });
}

TEST_F(LightsOnBoard, InputPrintsEventsAsTheyArrive) {
  // These frames are handed to the device before the tool runs, and the tool must still print them
  // in the order given.
  board.device_send_frame(0, {0, 0, 1, 0});
  board.device_send_frame(3, {0xEE});  // another channel: not shown
  board.device_send_frame(0, {1, 0, 4, 0});
  board.device_send_frame(0, {2, 0, 0xFF, 0xFF});
  // The count covers shown events only. If the channel 3 frame were counted, the run would end
  // before the encoder line.
  ToolRun r = on_board({"input", "--count", "3", "--timeout", "10000"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "key back press\nswitch settings\nencoder -1\n");
}

}  // namespace
}  // namespace hostlink_test
