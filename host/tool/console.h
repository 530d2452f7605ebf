// The console: an interactive session. The link is kept in sync (the engine
// re-syncs by itself when the device asks or a frame is corrupted), incoming
// frames and link events are reported as they come, and command lines act on
// the link and the board's controls. Nothing blocks: the terminal, the
// intercom and the control socket are served by one poll loop.
//
// Two faces share this core: the full-screen view on a terminal
// (console_screen.cpp) and the line mode (cmd_console.cpp) when standard
// output is not a terminal, so that scripts keep working.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "context.h"
#include "hostlink/control_client.h"
#include "hostlink/link.h"
#include "hostlink/tap_bridge.h"
#include "hostlink/wifi.h"

namespace tovi_host {

// What the core reports; the face decides how to show it.
class ConsoleView {
 public:
  virtual ~ConsoleView() = default;
  // A frame of a channel the face has not taken for itself.
  virtual void frame(const hostlink::Frame& frame) = 0;
  virtual void link_event(const hostlink::LinkEvent& event) = 0;
  // The light: the answer to `light` (asked), or a watched change.
  virtual void light(const hostlink::Rgb& rgb, bool asked) = 0;
  // A line for the person: a command's result or error, help.
  virtual void say(const std::string& line) = 0;
};

class ConsoleCore {
 public:
  ConsoleCore(Context& ctx, ConsoleView& view);

  // Sends every channel's frames to the view and asks for the first sync.
  void start();
  // Runs one command line typed by the person (errors are said, not thrown). While a join waits for
  // its passphrase the line is that passphrase; while a join's scan decides whether it needs one,
  // lines wait.
  void command(const std::string& line);
  // The next line is a secret (a passphrase): a face does not show it.
  bool secret_line_wanted() const { return passphrase_wanted_ != nullptr; }
  // Lines for the board's control socket, answered in order; `label` names them in the answer
  // (an error always; "ok" after the last line when `report`). A key's tap holds it kTapHold.
  void control(const std::vector<std::string>& lines, const std::string& label, bool light_query = false,
               bool report = true);
  // Runs `fn` from the poll loop `delay` from now.
  void after(hostlink::Duration delay, std::function<void()> fn);
  // From now on every change of the light is reported.
  void watch_light();
  // The end of input or `quit`: what is queued still goes out, for a few seconds at most.
  void quit();
  bool quitting() const { return quit_at_.has_value(); }
  // Runs until quit and flushed; the exit status (1 when the link closed).
  int run();

  IntercomSession& session() { return session_; }
  hostlink::Link& link() { return link_; }
  // The commands `help` lists.
  static const char* help_text();

 private:
  struct Pending {
    std::string label;  // the command as typed
    bool light_query;   // answered by "light R G B"
    bool last;          // the last line of its command
    bool report_ok;     // ... whose "ok" the person is told
  };

  void run_words(const std::vector<std::string>& words, const std::string& line);
  hostlink::wifi::Client& wifi();
  void wifi_words(const ParsedArgs& args);
  void wifi_join(const std::string& ssid, std::optional<WifiSecurityMode> security, std::optional<std::string> file);
  void wifi_connect(const std::string& ssid, WifiSecurityMode security, std::string passphrase);
  void bridge_words(const ParsedArgs& args);
  void hold_lines(bool held);
  void on_control();
  void on_control_line(const std::string& line);
  void show_light(const hostlink::Rgb& rgb, bool asked);
  void on_event(const hostlink::LinkEvent& e);
  bool finished() const;

  struct Timer {
    hostlink::Time at;
    std::function<void()> fn;
  };

  Context& ctx_;
  ConsoleView& view_;
  std::deque<Timer> timers_;  // by time
  IntercomSession& session_;
  hostlink::Link& link_;
  std::optional<hostlink::Time> quit_at_;
  std::deque<Pending> pending_;
  bool watching_ = false;
  std::optional<hostlink::Rgb> last_light_;
  int status_ = 0;
  std::unique_ptr<hostlink::wifi::Client> wifi_;  // channel 1 is its from the first wifi command on
  std::unique_ptr<hostlink::TapBridge> bridge_;
  std::function<void(std::string)> passphrase_wanted_;
  bool held_ = false;
  std::deque<std::string> held_lines_;
};

}  // namespace tovi_host
