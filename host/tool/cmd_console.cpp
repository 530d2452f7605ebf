// console: the full-screen view on a terminal (console_screen.cpp), else the
// line mode below: command lines read from standard input, everything that
// happens printed as a line, so that scripts can drive it.
#include <poll.h>
#include <unistd.h>

#include <ostream>

#include "commands.h"
#include "console.h"
#include "console_screen.h"
#include "frame_format.h"

namespace tovi_host {

namespace {

using hostlink::LinkEvent;

// This view holds no state about the board. core_ calls the overrides below for each thing that
// happens, and each becomes one printed line, while on_input passes typed lines the other way, to
// core_.command.
class LineConsole final : public ConsoleView {
 public:
  // ctx_ is declared before core_, so it is set by the time core_ is built. core_ also receives
  // *this while this object is still under construction, before input_ exists.
  explicit LineConsole(Context& ctx) : ctx_(ctx), core_(ctx, *this) {}

  int run() {
    core_.start();
    // The first lambda is asked which poll events are wanted: POLLIN normally, none once the core
    // is quitting, so no further input is requested during shutdown.
    core_.session().loop().watch(
        ctx_.io.in_fd, [this] { return core_.quitting() ? short{0} : short{POLLIN}; }, [this](short) { on_input(); });
    return core_.run();
  }

  void frame(const hostlink::Frame& f) override { print("rx " + describe_frame(f)); }
  void light(const hostlink::Rgb& rgb, bool) override { print("light " + light_text(rgb, ctx_.io.out_is_tty)); }
  void say(const std::string& line) override { print(line); }
  void link_event(const LinkEvent& e) override {
    switch (e.type) {
      case LinkEvent::Type::SyncStarted: print("link: syncing (" + e.detail + ")"); break;
      case LinkEvent::Type::InSync: print("link: in sync"); break;
      case LinkEvent::Type::SyncLost: print("link: sync lost: " + e.detail); break;
      case LinkEvent::Type::FrameError: print("link: corrupted frame: " + e.detail); break;
      case LinkEvent::Type::UnknownChannel: print("link: " + e.detail); break;
      case LinkEvent::Type::Closed: print("link: closed: " + e.detail); break;
    }
  }

 private:
  // The flush after every line lets a script reading through a pipe see each event at once instead
  // of when the buffer fills.
  void print(const std::string& line) {
    ctx_.io.out << line << "\n";
    ctx_.io.out.flush();
  }

  // One read may bring half a line or several lines. For example "sync\r\nsta" runs "sync" and
  // leaves "sta" in input_ until the rest arrives.
  void on_input() {
    char buffer[4096];
    ssize_t n = ::read(ctx_.io.in_fd, buffer, sizeof buffer);
    // End of input (0) and a read error (-1) are handled alike: both end the console.
    if (n <= 0) {
      core_.quit();
      return;
    }
    input_.append(buffer, static_cast<size_t>(n));
    size_t nl;
    // Quitting is checked again before each line, so lines that came in the same read after a quit
    // are not run.
    while (!core_.quitting() && (nl = input_.find('\n')) != std::string::npos) {
      std::string line = input_.substr(0, nl);
      input_.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      core_.command(line);
    }
  }

  Context& ctx_;
  ConsoleCore core_;
  std::string input_;
};

int cmd_console(Context& ctx, const ParsedArgs& args) {
  expect_positional(args, 0, 0, "console [--line] [--log-file PATH]");
  // Both ends must be terminals for the full screen. With commands piped in and output still on
  // the terminal, isatty fails for the input and line mode runs.
  if (ctx.io.out_is_tty && ::isatty(ctx.io.in_fd) && !args.has("line")) {
    return run_console_screen(ctx, args.value("log-file"));
  }
  LineConsole console(ctx);
  return console.run();
}

// The low rank, 0, puts this group ahead of those with higher ranks in the help.
const CommandRegistration kRegistration{
    {"Console",
     0,
     {
         {"console",
          "[--line] [--log-file PATH]",
          "the device on one screen: light, link, events, log and shell",
          "On a terminal: a full-screen view of the board. The RGB light as a true-colour\n"
          "swatch, the link's state and counters, the last input and link events, the\n"
          "tail of the device log (--log-file, default <board-dir>/device.log) and the\n"
          "device's shell (channel 4), which gets your keys. F1 F2 F3 tap the ok, back and\n"
          "start keys, F5 to F9 move the switch (tovi, status, off, apps, settings),\n"
          "PageUp and PageDown turn the encoder; Ctrl+] opens the console's command line\n"
          "(help lists its commands; quit leaves).\n"
          "Otherwise (standard output not a terminal, or --line): command lines from\n"
          "standard input, everything that happens printed as a line. Line commands:\n"
          "sync, status, send <channel> <hex>, key <key> <action>, switch <position>,\n"
          "encoder <steps>, light [--watch], lights preset|brightness ..., wifi scan|join|\n"
          "leave|status|mac, bridge <tap>|off, help, quit.",
          {{"line", false}, {"log-file", true}},
          cmd_console},
     }}};

}  // namespace

}  // namespace tovi_host
