// lights, input: the status light's presets and brightness on channel 3, a
// live view of the light, and the input events of channel 0.
#include "lights_mode.h"

#include <poll.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <stdexcept>

#include "commands.h"
#include "hex.h"
#include "intercom_wire_input.h"
#include "intercom_wire_status_lights.h"

namespace tovi_host {

namespace {

// The presets by the names people type (their wire values are channel 3's, intercom_wire_status_lights.h).
struct PresetName {
  const char* name;
  StatusLightsPreset value;
  // Whether the preset defaults to white when no colour is typed; the others default to black.
  bool uses_colour;
};
constexpr PresetName kPresets[] = {
    {"off", StatusLightsPresetOff, false},    {"static", StatusLightsPresetStaticColor, true},
    {"fade", StatusLightsPresetFade, true},   {"rainbow", StatusLightsPresetRainbowGradient, false},
    {"blink", StatusLightsPresetBlink, true},
};

// Names of channel 0's keys and switch positions (intercom_wire_input.h), by wire value.
const char* const kButtons[InputButtonMAX] = {"ok", "back", "start"};
// The order must follow the wire enum, because the received value is the index. A position added
// there without a name here would leave a null pointer in the table.
const char* const kPositions[InputSwitchPositionMAX] = {"tovi", "status", "off", "apps", "settings"};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Accepts the six digits with or without a leading '#': "#FF8000" gives 255, 128, 0.
hostlink::Rgb parse_rrggbb(const std::string& text) {
  std::string digits = text[0] == '#' ? text.substr(1) : text;
  uint8_t bytes[3];
  // The length is settled before the loop, so the indexes 2 * i and 2 * i + 1 stay within the six
  // digits.
  bool ok = digits.size() == 6;
  for (size_t i = 0; ok && i < 3; i++) {
    int high = hex_digit(digits[2 * i]), low = hex_digit(digits[2 * i + 1]);
    ok = high >= 0 && low >= 0;
    if (ok) bytes[i] = static_cast<uint8_t>(high * 16 + low);
  }
  if (!ok) throw UsageError("colour '" + text + "' is not RRGGBB (six hex digits)");
  return {bytes[0], bytes[1], bytes[2]};
}

// Sends one channel 3 command and returns once the device has taken it. Sync and flush each get
// the full default timeout, so the call can last up to about twice that.
void send_lights(Context& ctx, const std::vector<uint8_t>& command) {
  IntercomSession& s = ctx.intercom();
  s.sync(kDefaultSyncTimeout);
  s.link().send(kChannelStatusLights, command);
  // Without this wait the command could end, and the connection with it, while the frame is still
  // queued.
  s.flush(kDefaultSyncTimeout);
}

// Shows the light's present colour, then redraws on each change. It has no normal return: it runs
// until interrupted or until an exception ends it.
int lights_view(Context& ctx) {
  hostlink::ControlClient& control = ctx.control();
  auto reply = control.request("light", ctx.clock, kControlTimeout);
  auto rgb = hostlink::parse_light_line(reply.final_line);
  if (!rgb) throw std::runtime_error("unexpected answer from the device: \"" + reply.final_line + "\"");
  const bool tty = ctx.io.out_is_tty;
  ctx.io.out << lights_view_text(*rgb, tty, tty);
  ctx.io.out.flush();

  // The first request gave the starting colour; this one asks for the changes that follow.
  control.request("watch light", ctx.clock, kControlTimeout);
  hostlink::Rgb last = *rgb;
  auto show = [&](const std::string& line) {
    auto next = hostlink::parse_light_line(line);
    // Lines that do not parse as a light line are skipped, and so is a colour equal to the one on
    // show, so output that is not a terminal gets one line per change.
    if (!next || *next == last) return;
    last = *next;
    ctx.io.out << lights_view_text(last, tty, tty);
    ctx.io.out.flush();
  };
  // Shows what the client already holds before polling starts, since poll reports only bytes still
  // unread on the socket and these lines would otherwise wait for the next change.
  for (const auto& line : control.take_events()) show(line);
  for (const auto& line : control.read_lines()) show(line);
  hostlink::PollLoop loop(ctx.clock);
  // Asks for input only while the connection is open; a closed socket would keep reporting itself
  // as readable.
  loop.watch(
      control.fd(), [&] { return control.closed() ? short{0} : short{POLLIN}; },
      [&](short) {
        for (const auto& line : control.read_lines()) show(line);
      });
  // There is no deadline, so this returns only when the connection has closed, which is then
  // reported as an error.
  loop.run_until([&] { return control.closed(); }, std::nullopt);
  // The live line has no newline of its own, so this keeps the error message off it.
  if (tty) ctx.io.out << "\n";
  throw std::runtime_error("the device closed the control connection");
}

}  // namespace

std::vector<uint8_t> lights_preset_command(const std::string& preset, const std::optional<std::string>& rrggbb) {
  const PresetName* found = nullptr;
  for (const auto& p : kPresets) {
    if (preset == p.name) found = &p;
  }
  // Names must match exactly, including lower case.
  if (!found) throw UsageError("unknown preset '" + preset + "' (off, static, fade, rainbow or blink)");
  hostlink::Rgb rgb{0, 0, 0};
  if (found->uses_colour) rgb = {255, 255, 255};
  // A typed colour is checked and sent for every preset, even one that does not use it, so a
  // malformed colour is an error with "off" as well.
  if (rrggbb) {
    if (rrggbb->empty()) throw UsageError("colour '' is not RRGGBB (six hex digits)");
    rgb = parse_rrggbb(*rrggbb);
  }
  std::vector<uint8_t> command(INTERCOM_WIRE_STATUS_LIGHTS_COMMAND_SIZE);
  // The colour struct is filled blue first, the reverse of the typed order: FF8000 is passed as 0,
  // 128, 255.
  intercom_wire_status_lights_run_preset(command.data(), found->value, StatusLightsColor{rgb.b, rgb.g, rgb.r});
  return command;
}

// The whole text must be a number: "0.5" passes, while "0.5x" stops after three of its four
// characters and is refused.
std::vector<uint8_t> lights_brightness_command(const std::string& brightness) {
  size_t used = 0;
  float value = 0;
  try {
    value = std::stof(brightness, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  // The range test is written as a negation so that NaN, which stof accepts and which fails every
  // comparison, is refused too.
  if (used == 0 || used != brightness.size() || !(value >= 0.0f && value <= 1.0f)) {
    throw UsageError("brightness '" + brightness + "' is not a number from 0 to 1");
  }
  std::vector<uint8_t> command(INTERCOM_WIRE_STATUS_LIGHTS_COMMAND_SIZE);
  intercom_wire_status_lights_set_brightness(command.data(), value);
  return command;
}

// Byte 0 selects the device and so how the rest is read. Malformed events become text as well and
// do not throw, so one bad frame does not end a watch.
std::string input_event_text(const std::vector<uint8_t>& data) {
  auto raw = [&](const char* why) { return std::string("unknown event (") + why + "): " + format_hex(data); };
  if (data.size() != INTERCOM_WIRE_INPUT_EVENT_SIZE) return raw("not 4 bytes");
  switch (data[0]) {
    case InputDeviceButton:
      // Both bytes are checked before use: the key indexes kButtons, and once the action is known
      // to be in range, whatever is not a press is a release.
      if (data[2] >= InputButtonMAX || data[3] > InputActionRelease) return raw("bad key or action");
      return std::string("key ") + kButtons[data[2]] + (data[3] == InputActionPress ? " press" : " release");
    case InputDeviceSwitch:
      if (data[2] >= InputSwitchPositionMAX) return raw("bad position");
      return std::string("switch ") + kPositions[data[2]];
    case InputDeviceEncoder: return "encoder " + std::to_string(intercom_wire_input_encoder_delta(data.data()));
    default: return raw("bad device");
  }
}

// Output that is not a terminal gets bare numbers such as "255 128 0", one line each and without
// escape codes, whatever `live` says.
std::string lights_view_text(const hostlink::Rgb& rgb, bool tty, bool live) {
  std::string numbers = "R " + std::to_string(rgb.r) + "  G " + std::to_string(rgb.g) + "  B " + std::to_string(rgb.b);
  if (!tty) return std::to_string(rgb.r) + " " + std::to_string(rgb.g) + " " + std::to_string(rgb.b) + "\n";
  // Sets a 24-bit background colour, prints eight blanks in it, and resets the attributes so the
  // numbers after it keep the terminal's own colours.
  std::string swatch = "\033[48;2;" + std::to_string(rgb.r) + ";" + std::to_string(rgb.g) + ";" +
                       std::to_string(rgb.b) + "m        \033[0m";
  // Live: back to the start of the line and clear its rest, so the swatch changes in place.
  return live ? "\r" + swatch + " " + numbers + "\033[K" : swatch + " " + numbers + "\n";
}

int cmd_lights(Context& ctx, const ParsedArgs& args) {
  const char* usage = "lights <preset <name> [RRGGBB] | brightness <0..1> | view>";
  // Ensures that positional[0] exists; each branch below then checks the exact count for its own
  // form.
  expect_positional(args, 1, 3, usage);
  const std::string& what = args.positional[0];
  if (what == "preset") {
    expect_positional(args, 2, 3, "lights preset <off|static|fade|rainbow|blink> [RRGGBB]");
    std::optional<std::string> colour;
    if (args.positional.size() == 3) colour = args.positional[2];
    // The command is built before send_lights touches the link, so a wrong preset or colour is
    // reported without connecting to the board.
    send_lights(ctx, lights_preset_command(args.positional[1], colour));
    return 0;
  }
  if (what == "brightness") {
    expect_positional(args, 2, 2, "lights brightness <0..1>");
    send_lights(ctx, lights_brightness_command(args.positional[1]));
    return 0;
  }
  if (what == "view") {
    expect_positional(args, 1, 1, "lights view");
    return lights_view(ctx);
  }
  throw UsageError("unknown lights command '" + what + "' (preset, brightness or view)");
}

int cmd_input(Context& ctx, const ParsedArgs& args) {
  expect_positional(args, 0, 0, "input [--watch | --count N] [--timeout MS]");
  long count = 1;
  if (auto v = args.value("count")) count = parse_integer(*v, 1, 1'000'000'000, "count");
  // Zero stands for no limit, and --watch wins when --count is given as well.
  if (args.has("watch")) count = 0;  // for ever
  auto timeout = timeout_option(args, std::nullopt);
  std::optional<hostlink::Time> until;
  // One deadline covers both the sync and the wait for events. With --timeout 5000 and a sync that
  // takes 1200 ms, 3800 ms are left for the events.
  if (timeout) until = ctx.clock.now() + *timeout;
  auto remaining = [&]() -> std::optional<hostlink::Duration> {
    if (!until) return std::nullopt;
    // Clamped at zero, so a deadline already past gives an immediate timeout and not a negative
    // duration.
    return std::max<hostlink::Duration>(*until - ctx.clock.now(), hostlink::Duration{0});
  };

  IntercomSession& s = ctx.intercom();
  long got = 0;
  // Registered before the sync, so that events arriving while it runs are printed and counted too.
  s.link().set_rx_callback(kChannelInput, [&](const hostlink::Frame& f) {
    ctx.io.out << input_event_text(f.data) << "\n";
    ctx.io.out.flush();
    ++got;
  });
  // Without --timeout the wait for events is unlimited, but the sync still has its default limit.
  s.sync(remaining().value_or(kDefaultSyncTimeout));
  bool done = s.run_until([&] { return count > 0 && got >= count; }, remaining());
  // Only a counted run fails on timeout; with --watch, reaching the deadline is a normal end and
  // returns 0.
  if (!done && count > 0) {
    throw std::runtime_error("timed out after " + std::to_string(got) + " of " + std::to_string(count) + " event(s)");
  }
  return 0;
}

namespace {

// An object at namespace scope, so these commands are set up during static initialisation and main
// does not name them. In the option lists, true marks an option that takes a value.
const CommandRegistration kRegistration{
    {"Services",
     30,
     {
         {"lights",
          "<preset <name> [RRGGBB] | brightness <0..1> | view>",
          "drive and watch the status light",
          "preset <off|static|fade|rainbow|blink> [RRGGBB]  run a preset on channel 3 (colour\n"
          "                                default white; off and rainbow ignore it)\n"
          "brightness <0..1>               set the global brightness\n"
          "view                            the light as a person sees it: a true-colour swatch\n"
          "                                and its numbers, updated live until interrupted",
          {},
          cmd_lights,
          {"preset", "brightness", "view"}},
         {"input",
          "[--watch | --count N] [--timeout MS]",
          "print the input events (keys, switch, encoder)",
          "Synchronises, then prints each event of channel 0 in words as it arrives.\n"
          "--watch       until interrupted\n"
          "--count N     stop after N events (default 1)\n"
          "--timeout MS  fail when they have not all arrived after MS milliseconds",
          {{"watch", false}, {"count", true}, {"timeout", true}},
          cmd_input},
     }}};

}  // namespace

}  // namespace tovi_host
