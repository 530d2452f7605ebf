// console: an interactive session. The link is kept in sync (the engine
// re-syncs by itself when the device asks or a frame is corrupted), incoming
// frames and link events are shown as they come, and line commands act on
// the link and the board's controls. Nothing blocks: the terminal, the
// intercom and the control socket are served by one poll loop.
#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <ostream>
#include <sstream>

#include "commands.h"
#include "frame_format.h"
#include "hex.h"
#include "hostlink/tap_bridge.h"
#include "hostlink/wifi.h"
#include "verbs.h"
#include "wifi_ops.h"

namespace tovi_host {

namespace {

using hostlink::Duration;
using hostlink::LinkEvent;

// After quit (or the end of input), what is queued still goes out.
constexpr auto kQuitGrace = std::chrono::seconds(5);

const char kConsoleHelp[] =
    "commands:\n"
    "  sync                         ask the device for a sync\n"
    "  status                       link state and counters\n"
    "  send <channel> <hex>         send one frame\n"
    "  key <ok|back|start> <press|release|tap>\n"
    "  switch <tovi|status|off|apps|settings>\n"
    "  encoder <steps> [<ms per step>]\n"
    "  light [--watch]              the light's colour; --watch shows every change\n"
    "  wifi scan|leave|status|mac   the device's Wi-Fi station\n"
    "  wifi join <ssid> [--security M] [--passphrase-file F]\n"
    "                               without F a secured network takes the next line as passphrase\n"
    "  bridge <tap>|off             carry channel 2 to and from a TAP device\n"
    "  help, quit\n";

class Console {
 public:
  explicit Console(Context& ctx) : ctx_(ctx), session_(ctx.intercom()), link_(session_.link()) {}

  int run();

 private:
  struct Pending {
    std::string label;  // the command as typed
    bool light_query;   // answered by "light R G B"
    bool last;          // the last line of its command: report the result
  };

  void on_input();
  void process_input();
  // Lines typed after a join wait until it is known whether it wants a passphrase.
  void hold_input(bool held) {
    input_held_ = held;
    if (!held) process_input();
  }
  void handle_line(const std::string& line);
  void control_lines(const std::vector<std::string>& lines, bool light_query, const std::string& label);
  void on_control();
  void on_control_line(const std::string& line);
  void show_light(const hostlink::Rgb& rgb, bool only_changes);
  void on_event(const LinkEvent& e);
  void wifi_line(const ParsedArgs& args);
  void wifi_join(const std::string& ssid, std::optional<WifiSecurityMode> security, std::optional<std::string> file);
  void wifi_connect(const std::string& ssid, WifiSecurityMode security, std::string passphrase);
  void bridge_line(const ParsedArgs& args);
  hostlink::wifi::Client& wifi();
  void quit();
  bool finished() const;
  void print(const std::string& line) {
    ctx_.io.out << line << "\n";
    ctx_.io.out.flush();
  }

  Context& ctx_;
  IntercomSession& session_;
  hostlink::Link& link_;
  std::string input_;
  bool input_open_ = true;
  std::optional<hostlink::Time> quit_at_;
  std::deque<Pending> pending_;
  bool watching_ = false;
  std::optional<hostlink::Rgb> last_light_;
  int status_ = 0;
  std::unique_ptr<hostlink::wifi::Client> wifi_;
  std::unique_ptr<hostlink::TapBridge> bridge_;
  // A join waiting for its passphrase: the next input line.
  std::function<void(std::string)> passphrase_wanted_;
  bool input_held_ = false;
  bool quit_typed_ = false;  // nothing after it runs
};

int Console::run() {
  for (uint8_t ch = 0; ch < hostlink::kChannelCount; ++ch) {
    link_.set_rx_callback(ch, [this](const hostlink::Frame& f) { print("rx " + describe_frame(f)); });
  }
  link_.set_event_callback([this](const LinkEvent& e) { on_event(e); });
  hostlink::PollLoop& loop = session_.loop();
  loop.watch(
      ctx_.io.in_fd, [this] { return input_open_ ? short{POLLIN} : short{0}; }, [this](short) { on_input(); });
  link_.request_sync();
  try {
    session_.run_until([this] { return finished(); }, std::nullopt);
  } catch (const std::exception& e) {
    if (status_ == 0) print(std::string("link: ") + e.what());  // else the Closed event said it
    return 1;
  }
  return status_;
}

bool Console::finished() const {
  if (!quit_at_) return false;
  if (ctx_.clock.now() >= *quit_at_) return true;
  return session_.flushed() && pending_.empty() && (!wifi_ || wifi_->idle()) && !input_held_;
}

void Console::quit() {
  input_open_ = false;
  if (quit_at_) return;
  // An answer of the Wi-Fi service may take as long as a join.
  bool wifi_busy = wifi_ && !wifi_->idle();
  quit_at_ = ctx_.clock.now() + (wifi_busy ? hostlink::Duration(kWifiJoinTimeout) : hostlink::Duration(kQuitGrace));
  // Wake up when the grace ends even if nothing else happens.
  session_.loop().add_deadline([this] { return quit_at_; }, [] {});
}

void Console::on_input() {
  char buffer[4096];
  ssize_t n = ::read(ctx_.io.in_fd, buffer, sizeof buffer);
  if (n <= 0) {
    quit();  // the lines already read (some may wait for a join) still run
    return;
  }
  input_.append(buffer, static_cast<size_t>(n));
  process_input();
}

void Console::process_input() {
  size_t nl;
  while (!quit_typed_ && !input_held_ && (nl = input_.find('\n')) != std::string::npos) {
    std::string line = input_.substr(0, nl);
    input_.erase(0, nl + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (passphrase_wanted_) {
      auto take = std::move(passphrase_wanted_);
      passphrase_wanted_ = nullptr;
      take(std::move(line));
      continue;
    }
    handle_line(line);
  }
}

void Console::handle_line(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  if (words.empty()) return;
  const std::string verb = words[0];
  try {
    ParsedArgs args =
        parse_args({words.begin() + 1, words.end()}, {{"watch", false}, {"security", true}, {"passphrase-file", true}});
    if (verb == "quit" || verb == "exit") {
      quit_typed_ = true;
      quit();
    } else if (verb == "help") {
      ctx_.io.out << kConsoleHelp;
      ctx_.io.out.flush();
    } else if (verb == "sync") {
      link_.request_sync();
    } else if (verb == "status") {
      const auto& st = link_.stats();
      print(std::string("link: ") + hostlink::link_state_text(link_.state()) + ", frames sent " +
            std::to_string(st.frames_sent) + ", received " + std::to_string(st.frames_received) + ", errors " +
            std::to_string(st.frame_errors) + ", syncs " + std::to_string(st.syncs) + ", queued " +
            std::to_string(link_.tx_pending()));
    } else if (verb == "send") {
      expect_positional(args, 2, 2, "send <channel> <hex>");
      uint8_t channel = parse_channel(args.positional[0]);
      auto data = parse_hex(args.positional[1]);
      if (data.size() > hostlink::kFrameMaxData) throw UsageError("at most 1019 bytes fit in one frame");
      link_.send(channel, data);
    } else if (verb == "key") {
      expect_positional(args, 2, 2, "key <ok|back|start> <press|release|tap>");
      control_lines(key_lines(args.positional[0], args.positional[1]), false, line);
    } else if (verb == "switch") {
      expect_positional(args, 1, 1, "switch <position>");
      control_lines({switch_line(args.positional[0])}, false, line);
    } else if (verb == "encoder") {
      expect_positional(args, 1, 2, "encoder <steps> [<ms per step>]");
      control_lines({encoder_line(args.positional[0], args.positional.size() > 1 ? args.positional[1] : "")}, false,
                    line);
    } else if (verb == "light") {
      expect_positional(args, 0, 0, "light [--watch]");
      control_lines({"light"}, true, line);
      if (args.has("watch") && !watching_) {
        watching_ = true;
        control_lines({"watch light"}, false, line);
      }
    } else if (verb == "wifi") {
      wifi_line(args);
    } else if (verb == "bridge") {
      bridge_line(args);
    } else {
      throw UsageError("unknown command '" + verb + "' (try help)");
    }
  } catch (const std::exception& e) {
    print(std::string("error: ") + e.what());
  }
}

// Control commands are answered in order; the answers are matched to them
// as they arrive.
void Console::control_lines(const std::vector<std::string>& lines, bool light_query, const std::string& label) {
  bool first_connect = !ctx_.has_control();
  hostlink::ControlClient& control = ctx_.control();
  if (first_connect) {
    session_.loop().watch(
        control.fd(), [&control] { return control.closed() ? short{0} : short{POLLIN}; },
        [this](short) { on_control(); });
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    control.send_line(lines[i]);
    pending_.push_back({label, light_query, i + 1 == lines.size()});
  }
}

void Console::on_control() {
  hostlink::ControlClient& control = ctx_.control();
  for (const auto& line : control.read_lines()) on_control_line(line);
  if (control.closed()) {
    for (const auto& p : pending_) {
      if (p.last) print("error: " + p.label + ": the device closed the control connection");
    }
    pending_.clear();
    watching_ = false;
  }
}

void Console::on_control_line(const std::string& line) {
  hostlink::ReplyLine kind = hostlink::classify_reply_line(line);
  if (kind == hostlink::ReplyLine::Light && (pending_.empty() || !pending_.front().light_query)) {
    if (auto rgb = hostlink::parse_light_line(line)) show_light(*rgb, true);  // a watched change
    return;
  }
  if (pending_.empty()) return;  // nothing asked: ignore
  Pending p = pending_.front();
  switch (kind) {
    case hostlink::ReplyLine::Data:
      print(line);  // part of a longer answer
      return;
    case hostlink::ReplyLine::Ok:
      if (p.light_query) return;  // the colour is still to come
      pending_.pop_front();
      if (p.last) print("ok");
      return;
    case hostlink::ReplyLine::Error:
      pending_.pop_front();
      print("error: " + p.label + ": the device refused: " + (line.size() > 6 ? line.substr(6) : line));
      return;
    case hostlink::ReplyLine::Light:
      pending_.pop_front();
      show_light(*hostlink::parse_light_line(line), false);
      return;
  }
}

void Console::show_light(const hostlink::Rgb& rgb, bool only_changes) {
  if (only_changes && last_light_ && *last_light_ == rgb) return;
  last_light_ = rgb;
  print("light " + light_text(rgb, ctx_.io.out_is_tty));
}

hostlink::wifi::Client& Console::wifi() {
  if (!wifi_) wifi_ = std::make_unique<hostlink::wifi::Client>(link_);  // channel 1 is its from now on
  return *wifi_;
}

void Console::wifi_line(const ParsedArgs& args) {
  using hostlink::wifi::encode_request;
  if (args.positional.empty()) throw UsageError("wifi scan|join|leave|status|mac ...");
  const std::string verb = args.positional[0];
  if (verb == "join") {
    expect_positional(args, 2, 2, "wifi join <ssid> [--security M] [--passphrase-file F]");
    JoinOptions options = join_options(args, 1);
    std::optional<WifiSecurityMode> security;
    if (options.security) security = *hostlink::wifi::parse_security(*options.security);
    wifi_join(options.ssid, security, options.passphrase_file);
    return;
  }
  expect_positional(args, 1, 1, "wifi " + verb);
  WifiRequestType type;
  if (verb == "scan") {
    type = WifiRequestTypeScan;
  } else if (verb == "leave") {
    type = WifiRequestTypeDisconnect;
  } else if (verb == "status") {
    type = WifiRequestTypeGetInfo;
  } else if (verb == "mac") {
    type = WifiRequestTypeGetHwAddress;
  } else {
    throw UsageError("unknown wifi command '" + verb + "' (scan, join, leave, status, mac)");
  }
  wifi().request(encode_request(type), [this, type](const WifiResponse& r) {
    std::vector<std::string> lines;
    if (type == WifiRequestTypeScan) lines = hostlink::wifi::scan_lines(r);
    if (type == WifiRequestTypeGetInfo && r.status == WifiStatusOk) lines = hostlink::wifi::info_lines(r);
    if (type == WifiRequestTypeGetHwAddress && r.status == WifiStatusOk) {
      lines.push_back(hostlink::wifi::mac_text(r.hw_address.octet));
    }
    for (const auto& line : lines) print("wifi: " + line);
    print("wifi: " + hostlink::wifi::status_name(r.status));
  });
}

void Console::wifi_join(const std::string& ssid, std::optional<WifiSecurityMode> security,
                        std::optional<std::string> file) {
  if (!security) {
    // The network's own security, from a scan.
    hold_input(true);
    wifi().request(hostlink::wifi::encode_request(WifiRequestTypeScan), [this, ssid, file](const WifiResponse& r) {
      struct Release {
        Console* console;
        ~Release() { console->hold_input(false); }
      } release{this};
      for (size_t i = 0; i < std::min<size_t>(r.scan_results.count, WIFI_SCAN_RESULTS_MAX); ++i) {
        const WifiScanResult& found = r.scan_results.data[i];
        if (ssid != std::string(found.ssid, strnlen(found.ssid, sizeof found.ssid))) continue;
        if (found.security_mode >= WifiSecurityModeUnsupported) {
          print("error: wifi join: '" + ssid + "' uses a security the device does not support");
          return;
        }
        wifi_join(ssid, static_cast<WifiSecurityMode>(found.security_mode), file);
        return;
      }
      print("error: wifi join: no network '" + ssid + "' in a scan (give --security)");
    });
    return;
  }
  if (*security == WifiSecurityModeOpen) return wifi_connect(ssid, *security, "");
  if (file) return wifi_connect(ssid, *security, read_passphrase(ctx_, *file));
  print("passphrase for " + ssid + ":");
  passphrase_wanted_ = [this, ssid, security](std::string passphrase) {
    wifi_connect(ssid, *security, std::move(passphrase));
  };
}

void Console::wifi_connect(const std::string& ssid, WifiSecurityMode security, std::string passphrase) {
  std::vector<uint8_t> request;
  try {
    request = hostlink::wifi::encode_connect(ssid, security, passphrase);
  } catch (const std::invalid_argument& e) {
    print(std::string("error: wifi join: ") + e.what());
  }
  std::fill(passphrase.begin(), passphrase.end(), '\0');
  if (request.empty()) return;
  print("wifi: joining " + ssid + " ...");
  wifi().request(std::move(request), [this, ssid](const WifiResponse& r) {
    print("wifi: " + std::string(r.status == WifiStatusOk ? "joined " + ssid + ": " : "") +
          hostlink::wifi::status_name(r.status));
  });
}

void Console::bridge_line(const ParsedArgs& args) {
  expect_positional(args, 1, 1, "bridge <tap>|off");
  const std::string name = args.positional[0];
  if (name == "off") {
    if (!bridge_) throw std::runtime_error("no bridge runs");
    bridge_->detach(session_.loop(), link_);
    print("bridge: " + bridge_->name() + " stopped");
    bridge_.reset();
    return;
  }
  if (bridge_) throw std::runtime_error("a bridge to " + bridge_->name() + " runs already");
  wifi().request(hostlink::wifi::encode_request(WifiRequestTypeGetHwAddress), [this, name](const WifiResponse& r) {
    if (r.status != WifiStatusOk) {
      print("error: bridge: the station's MAC address: " + hostlink::wifi::status_name(r.status));
      return;
    }
    std::array<uint8_t, 6> mac;
    std::memcpy(mac.data(), r.hw_address.octet, mac.size());
    try {
      bridge_ = std::make_unique<hostlink::TapBridge>(name, mac);
    } catch (const std::exception& e) {
      print(std::string("error: bridge: ") + e.what());
      return;
    }
    bridge_->attach(session_.loop(), link_);
    print("bridge: " + name + " (" + hostlink::wifi::mac_text(mac.data()) + ") carries channel 2");
  });
}

void Console::on_event(const LinkEvent& e) {
  switch (e.type) {
    case LinkEvent::Type::SyncStarted: print("link: syncing (" + e.detail + ")"); break;
    case LinkEvent::Type::InSync: print("link: in sync"); break;
    case LinkEvent::Type::SyncLost: print("link: sync lost: " + e.detail); break;
    case LinkEvent::Type::FrameError: print("link: corrupted frame: " + e.detail); break;
    case LinkEvent::Type::UnknownChannel: print("link: " + e.detail); break;
    case LinkEvent::Type::Closed:
      print("link: closed: " + e.detail);
      status_ = 1;
      break;
  }
}

}  // namespace

int cmd_console(Context& ctx, const ParsedArgs& args) {
  expect_positional(args, 0, 0, "console");
  Console console(ctx);
  return console.run();
}

namespace {

const CommandRegistration kRegistration{{"Console",
                                         0,
                                         {
                                             {"console",
                                              "",
                                              "interactive console: the link kept in sync, frames and events shown",
                                              "Line commands: sync, status, send <channel> <hex>, key <key> <action>,\n"
                                              "switch <position>, encoder <steps>, light [--watch], wifi scan|join|\n"
                                              "leave|status|mac, bridge <tap>|off, help, quit.",
                                              {},
                                              cmd_console},
                                         }}};

}  // namespace

}  // namespace tovi_host
