#include "commands.h"

#include <cctype>
#include <ostream>

#include "hostlink/board.h"
#include "lights_mode.h"

namespace tovi_host {

namespace {

const OptionSpec kTimeout{"timeout", true};

}  // namespace

std::vector<OptionSpec> with_common_options(std::vector<OptionSpec> options) {
  options.push_back({"board-dir", true});
  return options;
}

const std::vector<Command>& command_table() {
  static const std::vector<Command> table = {
      {"sync", "[--timeout MS]", "connect to the device and synchronise the intercom",
       "Requests a sync over the sync line and runs the byte handshake; prints \"in sync\".\n"
       "--timeout MS  give up after MS milliseconds (default 5000)",
       with_common_options({kTimeout}), cmd_sync},
      {"send", "<channel> <hex> [--timeout MS]", "send one frame",
       "Synchronises, then sends one frame on <channel> (0 to 15 or a name: input, wifi,\n"
       "wifi-data, status-lights, cli, ble, crypto-backup, matter, debug) carrying the\n"
       "bytes <hex> (up to 1019; blanks, ':' or '-' may separate them).\n"
       "--timeout MS  for the sync and the send each (default 5000)",
       with_common_options({kTimeout}), cmd_send},
      {"recv", "<channel> [--count N] [--timeout MS]", "print received frames as hex",
       "Synchronises, then prints the data of each frame received on <channel>, one line\n"
       "per frame, in hex.\n"
       "--count N     stop after N frames (default 1; 0: until the time-out or for ever)\n"
       "--timeout MS  fail when they have not all arrived after MS milliseconds",
       with_common_options({{"count", true}, kTimeout}), cmd_recv},
      {"log", "--log-file PATH [--lines N] [--no-follow]", "show the device log",
       "The device writes its log to its standard output, or to a file: this shows the\n"
       "last lines of that file and follows it as it grows.\n"
       "--lines N     lines to show first (default 10)\n"
       "--no-follow   stop after those",
       with_common_options({{"log-file", true}, {"lines", true}, {"no-follow", false}}), cmd_log},
      {"key", "<ok|back|start> <press|release|tap>", "press or release one of the keys", "", with_common_options({}),
       cmd_key},
      {"switch", "<tovi|status|off|apps|settings>", "move the mode switch", "", with_common_options({}), cmd_switch},
      {"encoder", "<steps> [<ms per step>]", "turn the rotary encoder (negative: the other way)",
       "<steps> from -10000 to 10000, one every <ms per step> (1 to 1000; the board's default otherwise)",
       with_common_options({}), cmd_encoder},
      {"light", "[--watch]", "print the status light's colour as R G B",
       "--watch  print it again on every change until interrupted", with_common_options({{"watch", false}}), cmd_light},
      {"lights", "<preset <name> [RRGGBB] | brightness <0..1> | view>", "drive and watch the status light",
       "preset <off|static|fade|rainbow|blink> [RRGGBB]  run a preset on channel 3 (colour\n"
       "                                default white; off and rainbow ignore it)\n"
       "brightness <0..1>               set the global brightness\n"
       "view                            the light as a person sees it: a true-colour swatch\n"
       "                                and its numbers, updated live until interrupted",
       with_common_options({}), cmd_lights},
      {"input", "[--watch | --count N] [--timeout MS]", "print the input events (keys, switch, encoder)",
       "Synchronises, then prints each event of channel 0 in words as it arrives.\n"
       "--watch       until interrupted\n"
       "--count N     stop after N events (default 1)\n"
       "--timeout MS  fail when they have not all arrived after MS milliseconds",
       with_common_options({{"watch", false}, {"count", true}, kTimeout}), cmd_input},
      {"console", "", "interactive console: the link kept in sync, frames and events shown",
       "Line commands: sync, status, send <channel> <hex>, key <key> <action>,\n"
       "switch <position>, encoder <steps>, light [--watch], help, quit.",
       with_common_options({}), cmd_console},
      {"shell", "[-c LINE] [--timeout MS]", "the device's command line (intercom channel 4)",
       "Opens a shell on the device and joins this terminal to it (raw mode): keys go to\n"
       "the device, its output comes back. Ctrl+] leaves (the device's shell is closed);\n"
       "so does `exit` or Ctrl+D typed to the device.\n"
       "-c LINE       run LINE, print its output and close the shell\n"
       "--timeout MS  for the sync and, with -c, for each prompt (default 10000)",
       with_common_options({{"c", true}, kTimeout}), cmd_shell},
      {"help", "[command]", "show help for a command", "", with_common_options({}), cmd_help},
  };
  return table;
}

const Command* find_command(const std::string& name) {
  for (const auto& c : command_table()) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

void print_command_help(std::ostream& out, const Command& c) {
  std::string summary = c.summary;
  if (!summary.empty()) summary[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(summary[0])));
  out << "Usage: tovi-host [--board-dir DIR] " << c.name << (*c.usage ? " " : "") << c.usage << "\n\n"
      << summary << ".\n";
  if (*c.details) out << "\n" << c.details << "\n";
}

void print_usage(std::ostream& out) {
  out << "Usage: tovi-host [--board-dir DIR] <command> [arguments]\n\n"
         "Talks to the Tovi Hub's co-processor as its host does: over the intercom\n"
         "and the board's controls.\n\n"
         "Options:\n"
         "  --board-dir DIR  the virtual device's board directory (default "
      << hostlink::kDefaultBoardDir
      << ")\n"
         "  --help           this text; after a command, that command's help\n\n"
         "Commands:\n";
  for (const auto& c : command_table()) {
    std::string name = c.name;
    out << "  " << name << std::string(name.size() < 9 ? 9 - name.size() : 1, ' ') << c.summary << "\n";
  }
}

std::string light_text(const hostlink::Rgb& rgb, bool swatch) {
  std::string text = std::to_string(rgb.r) + " " + std::to_string(rgb.g) + " " + std::to_string(rgb.b);
  if (swatch) {
    text += " \033[48;2;" + std::to_string(rgb.r) + ";" + std::to_string(rgb.g) + ";" + std::to_string(rgb.b) +
            "m    \033[0m";
  }
  return text;
}

int cmd_help(Context& ctx, const ParsedArgs& args) {
  expect_positional(args, 0, 1, "help [command]");
  if (args.positional.empty()) {
    print_usage(ctx.io.out);
    return 0;
  }
  const Command* c = find_command(args.positional[0]);
  if (!c) throw UsageError("unknown command '" + args.positional[0] + "'");
  print_command_help(ctx.io.out, *c);
  return 0;
}

}  // namespace tovi_host
