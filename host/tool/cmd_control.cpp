// key, switch, encoder, light: the board's controls.
#include <poll.h>

#include <ostream>
#include <stdexcept>

#include "commands.h"
#include "verbs.h"

namespace tovi_host {

namespace {

// Each line is answered before the next goes; a tap's release follows its press kTapHold later.
int send_control_lines(Context& ctx, const std::vector<std::string>& lines) {
  // N lines mean N-1 pauses, because the first goes out at once. poll with no descriptors is just
  // a sleep, and it reads its argument as milliseconds, so kTapHold has to count in that unit.
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) ::poll(nullptr, 0, static_cast<int>(kTapHold.count()));
    // The reply is not looked at here, so a failure stops the sequence only if request throws.
    ctx.control().request(lines[i], ctx.clock, kControlTimeout);
  }
  return 0;
}

}  // namespace

// Both words go to key_lines, which returns a list because one action can need more than one line:
// a tap is a press and a release.
int cmd_key(Context& ctx, const ParsedArgs& args) {
  expect_positional(args, 2, 2, "key <ok|back|start> <press|release|tap>");
  return send_control_lines(ctx, key_lines(args.positional[0], args.positional[1]));
}

int cmd_switch(Context& ctx, const ParsedArgs& args) {
  expect_positional(args, 1, 1, "switch <tovi|status|off|apps|settings>");
  return send_control_lines(ctx, {switch_line(args.positional[0])});
}

// A missing second argument is passed on as an empty string, so encoder_line can tell "no rate
// given" from a number.
int cmd_encoder(Context& ctx, const ParsedArgs& args) {
  expect_positional(args, 1, 2, "encoder <steps> [<ms per step>]");
  return send_control_lines(ctx,
                            {encoder_line(args.positional[0], args.positional.size() > 1 ? args.positional[1] : "")});
}

// The current colour is asked for and printed in both modes. Without --watch the command ends
// there with 0; with it, the command goes on until the connection closes or the user interrupts
// it.
int cmd_light(Context& ctx, const ParsedArgs& args) {
  expect_positional(args, 0, 0, "light [--watch]");
  hostlink::ControlClient& control = ctx.control();
  auto reply = control.request("light", ctx.clock, kControlTimeout);
  auto rgb = hostlink::parse_light_line(reply.final_line);
  // An answer that does not parse as a colour is quoted in the error, so the user sees what the
  // device said.
  if (!rgb) throw std::runtime_error("unexpected answer from the device: \"" + reply.final_line + "\"");
  ctx.io.out << light_text(*rgb, ctx.io.out_is_tty) << "\n";
  ctx.io.out.flush();
  if (!args.has("watch")) return 0;

  control.request("watch light", ctx.clock, kControlTimeout);
  // Starting from the colour already printed keeps a first watch report with the same value from
  // printing it twice.
  hostlink::Rgb last = *rgb;
  hostlink::PollLoop loop(ctx.clock);
  // Shared by the three places that receive lines below. Lines that are not colours are skipped.
  // After "0 0 255", another "0 0 255" prints nothing, while "255 0 0" prints and becomes the new
  // last.
  auto show = [&](const std::string& line) {
    auto next = hostlink::parse_light_line(line);
    if (!next || *next == last) return;  // only changes
    last = *next;
    ctx.io.out << light_text(last, ctx.io.out_is_tty) << "\n";
    ctx.io.out.flush();
  };
  // Lines the client has already taken in must be shown before the loop starts, since poll only
  // reports data still waiting on the descriptor and they could otherwise sit unseen until the
  // next change.
  for (const auto& line : control.take_events()) show(line);
  for (const auto& line : control.read_lines()) show(line);  // arrived with the answer
  loop.watch(
      control.fd(), [&] { return control.closed() ? short{0} : short{POLLIN}; },
      [&](short) {
        for (const auto& line : control.read_lines()) show(line);
      });
  // There is no deadline, so the loop ends only when the connection is closed. That is reported as
  // an error, which means --watch has no successful return.
  loop.run_until([&] { return control.closed(); }, std::nullopt);
  throw std::runtime_error("the device closed the control connection");
}

namespace {

// The last list in the key and switch rows only feeds shell completion; the words themselves are
// checked when the command runs.
const CommandRegistration kRegistration{
    {"Front panel and light",
     20,
     {
         {"key",
          "<ok|back|start> <press|release|tap>",
          "press or release one of the keys",
          "",
          {},
          cmd_key,
          {"ok", "back", "start"}},
         {"switch",
          "<tovi|status|off|apps|settings>",
          "move the mode switch",
          "",
          {},
          cmd_switch,
          {"tovi", "status", "off", "apps", "settings"}},
         {"encoder",
          "<steps> [<ms per step>]",
          "turn the rotary encoder (negative: the other way)",
          "<steps> from -10000 to 10000, one every <ms per step> (1 to 1000; the board's default otherwise)",
          {},
          cmd_encoder},
         {"light",
          "[--watch]",
          "print the status light's colour as R G B",
          "--watch  print it again on every change until interrupted",
          {{"watch", false}},
          cmd_light},
     }}};

}  // namespace

}  // namespace tovi_host
