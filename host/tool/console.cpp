/*
 * Turns typed command lines into frames on the intercom link, lines on the control socket or Wi-Fi
 * requests, and passes what comes back to a ConsoleView. A line enters through command(), which
 * may take it as a passphrase, queue it or split it into words; answers arrive later as callbacks
 * from the session's poll loop. Control answers carry no identifier, so pending_ must hold one
 * entry for each line sent, in the same order. Call start() before run(), because it installs the
 * callbacks and the timer deadline that the rest relies on. After quit(), run() ends once nothing
 * is outstanding or the grace time is over.
 */
#include "console.h"

#include <poll.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "commands.h"
#include "hex.h"
#include "lights_mode.h"
#include "verbs.h"
#include "wifi_ops.h"

namespace tovi_host {

namespace {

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
    "  lights preset <name> [RRGGBB], lights brightness <0..1>\n"
    "                               status-light commands on channel 3\n"
    "  wifi scan|leave|status|mac   the device's Wi-Fi station\n"
    "  wifi join <ssid> [--security M] [--passphrase-file F]\n"
    "                               without F a secured network takes the next line as passphrase\n"
    "  bridge <tap>|off             carry channel 2 to and from a TAP device\n"
    "  help, quit\n";

}  // namespace

const char* ConsoleCore::help_text() { return kConsoleHelp; }

// link_ is taken from session_, and members are initialised in the order the class declares them,
// so session_ has to stay declared before link_.
ConsoleCore::ConsoleCore(Context& ctx, ConsoleView& view)
    : ctx_(ctx), view_(view), session_(ctx.intercom()), link_(session_.link()) {}

void ConsoleCore::start() {
  for (uint8_t ch = 0; ch < hostlink::kChannelCount; ++ch) {
    link_.set_rx_callback(ch, [this](const hostlink::Frame& f) { view_.frame(f); });
  }
  link_.set_event_callback([this](const LinkEvent& e) { on_event(e); });
  // One deadline serves the whole timer queue: it reports the earliest entry's time, or none when
  // the queue is empty.
  session_.loop().add_deadline([this] { return timers_.empty() ? std::nullopt : std::optional(timers_.front().at); },
                               [this] {
                                 // The timer leaves the queue before its function runs, because
                                 // that function may call after() and insert into timers_, which
                                 // would invalidate a reference to the front.
                                 Timer t = std::move(timers_.front());
                                 timers_.pop_front();
                                 t.fn();
                               });
  // Asked for last, so that the frame and event callbacks are already in place when the answer
  // comes.
  link_.request_sync();
}

// Returns status_, which on_event() sets to 1 when the link closes; an exception out of the loop
// gives 1 in either case.
int ConsoleCore::run() {
  try {
    session_.run_until([this] { return finished(); }, std::nullopt);
  } catch (const std::exception& e) {
    if (status_ == 0) view_.say(std::string("link: ") + e.what());  // else the Closed event said it
    return 1;
  }
  return status_;
}

bool ConsoleCore::finished() const {
  // Without a quit the loop goes on however idle it is. After one, the deadline ends it even with
  // work outstanding; before that, the link, the control answers, the Wi-Fi client and a join's
  // scan must all be done.
  if (!quit_at_) return false;
  if (ctx_.clock.now() >= *quit_at_) return true;
  return session_.flushed() && pending_.empty() && (!wifi_ || wifi_->idle()) && !held_;
}

void ConsoleCore::quit() {
  // Only the first call sets the deadline; repeating quit does not extend it.
  if (quit_at_) return;
  // An answer of the Wi-Fi service may take as long as a join.
  bool wifi_busy = (wifi_ && !wifi_->idle()) || held_;
  quit_at_ = ctx_.clock.now() + (wifi_busy ? hostlink::Duration(kWifiJoinTimeout) : hostlink::Duration(kQuitGrace));
  // Wake up when the grace ends even if nothing else happens.
  session_.loop().add_deadline([this] { return quit_at_; }, [] {});
}

void ConsoleCore::command(const std::string& line) {
  // Checked before the line is split, so a passphrase keeps its spaces, and a line such as "help"
  // or an empty one is taken as the passphrase too.
  if (passphrase_wanted_) {
    auto take = std::move(passphrase_wanted_);
    // A moved-from std::function has an unspecified value, and secret_line_wanted() compares with
    // nullptr, so it is cleared explicitly. Doing so before the call keeps any new request the
    // callback might make.
    passphrase_wanted_ = nullptr;
    take(line);
    return;
  }
  if (held_) {
    held_lines_.push_back(line);
    return;
  }
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  if (words.empty()) return;
  try {
    run_words(words, line);
  } catch (const std::exception& e) {
    view_.say(std::string("error: ") + e.what());
  }
}

void ConsoleCore::run_words(const std::vector<std::string>& words, const std::string& line) {
  const std::string& verb = words[0];
  ParsedArgs args =
      parse_args({words.begin() + 1, words.end()}, {{"watch", false}, {"security", true}, {"passphrase-file", true}});
  if (verb == "quit" || verb == "exit") {
    quit();
  } else if (verb == "help") {
    // Said line by line, since a view's say() takes a single line.
    std::istringstream help(kConsoleHelp);
    for (std::string l; std::getline(help, l);) view_.say(l);
  } else if (verb == "sync") {
    link_.request_sync();
  } else if (verb == "status") {
    const auto& st = link_.stats();
    view_.say(std::string("link: ") + hostlink::link_state_text(link_.state()) + ", frames sent " +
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
    control(key_lines(args.positional[0], args.positional[1]), line);
  } else if (verb == "switch") {
    expect_positional(args, 1, 1, "switch <position>");
    control({switch_line(args.positional[0])}, line);
  } else if (verb == "encoder") {
    expect_positional(args, 1, 2, "encoder <steps> [<ms per step>]");
    control({encoder_line(args.positional[0], args.positional.size() > 1 ? args.positional[1] : "")}, line);
  } else if (verb == "light") {
    expect_positional(args, 0, 0, "light [--watch]");
    // The query goes out before the watch, so its pending entry is in front and the first colour
    // counts as the asked one.
    control({"light"}, line, true);
    if (args.has("watch")) watch_light();
  } else if (verb == "lights") {
    // These go out as frames on the link, not over the control socket, so no pending entry is made
    // and no "ok" follows. A third word is accepted only for a preset; with brightness it ends in
    // the usage error.
    expect_positional(args, 2, 3, "lights preset <name> [RRGGBB] | lights brightness <0..1>");
    const auto& p = args.positional;
    if (p[0] == "preset") {
      link_.send(kChannelStatusLights, lights_preset_command(p[1], p.size() > 2 ? std::optional(p[2]) : std::nullopt));
    } else if (p[0] == "brightness" && p.size() == 2) {
      link_.send(kChannelStatusLights, lights_brightness_command(p[1]));
    } else {
      throw UsageError("usage: lights preset <name> [RRGGBB] | lights brightness <0..1>");
    }
  } else if (verb == "wifi") {
    wifi_words(args);
  } else if (verb == "bridge") {
    bridge_words(args);
  } else {
    throw UsageError("unknown command '" + verb + "' (try help)");
  }
}

/* ---- Wi-Fi and the bridge ---- */

hostlink::wifi::Client& ConsoleCore::wifi() {
  if (!wifi_) wifi_ = std::make_unique<hostlink::wifi::Client>(link_);
  return *wifi_;
}

// Releasing runs the waiting lines in the order they were typed. held_ is tested again before each
// one, because a released line may itself be a join that holds; the remaining lines then stay
// queued for the next release.
void ConsoleCore::hold_lines(bool held) {
  held_ = held;
  while (!held_ && !held_lines_.empty()) {
    std::string line = std::move(held_lines_.front());
    held_lines_.pop_front();
    command(line);
  }
}

void ConsoleCore::wifi_words(const ParsedArgs& args) {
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
  static const std::pair<const char*, WifiRequestType> kVerbs[] = {{"scan", WifiRequestTypeScan},
                                                                   {"leave", WifiRequestTypeDisconnect},
                                                                   {"status", WifiRequestTypeGetInfo},
                                                                   {"mac", WifiRequestTypeGetHwAddress}};
  auto found = std::find_if(std::begin(kVerbs), std::end(kVerbs), [&](const auto& v) { return verb == v.first; });
  if (found == std::end(kVerbs)) {
    throw UsageError("unknown wifi command '" + verb + "' (scan, join, leave, status, mac)");
  }
  const WifiRequestType type = found->second;
  // The result lines come first and the status name last, whatever the outcome. Info and the MAC
  // address are read from the response only when its status is Ok.
  wifi().request(encode_request(type), [this, type](const WifiResponse& r) {
    std::vector<std::string> lines;
    if (type == WifiRequestTypeScan) lines = hostlink::wifi::scan_lines(r);
    if (type == WifiRequestTypeGetInfo && r.status == WifiStatusOk) lines = hostlink::wifi::info_lines(r);
    if (type == WifiRequestTypeGetHwAddress && r.status == WifiStatusOk) {
      lines.push_back(hostlink::wifi::mac_text(r.hw_address.octet));
    }
    for (const auto& line : lines) view_.say("wifi: " + line);
    view_.say("wifi: " + hostlink::wifi::status_name(r.status));
  });
}

// Runs up to twice for one join: without a security it scans and calls itself again with the mode
// found, and with one it settles where the passphrase comes from.
void ConsoleCore::wifi_join(const std::string& ssid, std::optional<WifiSecurityMode> security,
                            std::optional<std::string> file) {
  if (!security) {
    // The network's own security, from a scan; what is typed meanwhile waits.
    hold_lines(true);
    wifi().request(hostlink::wifi::encode_request(WifiRequestTypeScan), [this, ssid, file](const WifiResponse& r) {
      std::optional<uint8_t> found;
      // The count comes from the device, so it is capped at the array's size before it is used as
      // an index bound.
      for (size_t i = 0; i < std::min<size_t>(r.scan_results.count, WIFI_SCAN_RESULTS_MAX); ++i) {
        const WifiScanResult& net = r.scan_results.data[i];
        // A name that fills the whole field has no terminating NUL, hence strnlen. There is no
        // break, so of several entries with the same name the last one decides.
        if (ssid == std::string(net.ssid, strnlen(net.ssid, sizeof net.ssid))) found = net.security_mode;
      }
      if (!found) {
        view_.say("error: wifi join: no network '" + ssid + "' in a scan (give --security)");
      } else if (*found >= WifiSecurityModeUnsupported) {
        view_.say("error: wifi join: '" + ssid + "' uses a security the device does not support");
      } else {
        wifi_join(ssid, static_cast<WifiSecurityMode>(*found), file);
      }
      // Has to come after wifi_join(): if that asked for a passphrase, the first held line is now
      // taken as the answer, so a script can send the join and its passphrase back to back. It
      // also runs after an error, or the held lines would never be released.
      hold_lines(false);
    });
    return;
  }
  if (*security == WifiSecurityModeOpen) return wifi_connect(ssid, *security, "");
  if (file) return wifi_connect(ssid, *security, read_passphrase(ctx_, *file));
  view_.say("passphrase for " + ssid + ":");
  // The captures are copies, because this function has returned by the time the next line is
  // typed.
  passphrase_wanted_ = [this, ssid, security](std::string passphrase) {
    wifi_connect(ssid, *security, std::move(passphrase));
  };
}

void ConsoleCore::wifi_connect(const std::string& ssid, WifiSecurityMode security, std::string passphrase) {
  std::vector<uint8_t> request;
  try {
    request = hostlink::wifi::encode_connect(ssid, security, passphrase);
  } catch (const std::invalid_argument& e) {
    view_.say(std::string("error: wifi join: ") + e.what());
  }
  // The catch above does not return, so the passphrase is overwritten after a refused request as
  // well; the request left empty then tells that encoding failed.
  std::fill(passphrase.begin(), passphrase.end(), '\0');
  if (request.empty()) return;
  view_.say("wifi: joining " + ssid + " ...");
  wifi().request(std::move(request), [this, ssid](const WifiResponse& r) {
    view_.say("wifi: " + std::string(r.status == WifiStatusOk ? "joined " + ssid + ": " : "") +
              hostlink::wifi::status_name(r.status));
  });
}

void ConsoleCore::bridge_words(const ParsedArgs& args) {
  expect_positional(args, 1, 1, "bridge <tap>|off");
  const std::string name = args.positional[0];
  if (name == "off") {
    if (!bridge_) throw std::runtime_error("no bridge runs");
    // Detached from the loop and the link before the object is destroyed, and its name is said
    // while it still exists.
    bridge_->detach(session_.loop(), link_);
    view_.say("bridge: " + bridge_->name() + " stopped");
    bridge_.reset();
    return;
  }
  if (bridge_) throw std::runtime_error("a bridge to " + bridge_->name() + " runs already");
  // The bridge is built with the station's MAC address, so it can only be created once the device
  // has answered.
  wifi().request(hostlink::wifi::encode_request(WifiRequestTypeGetHwAddress), [this, name](const WifiResponse& r) {
    if (r.status != WifiStatusOk) {
      view_.say("error: bridge: the station's MAC address: " + hostlink::wifi::status_name(r.status));
      return;
    }
    std::array<uint8_t, 6> mac;
    std::memcpy(mac.data(), r.hw_address.octet, mac.size());
    try {
      bridge_ = std::make_unique<hostlink::TapBridge>(name, mac);
    } catch (const std::exception& e) {
      view_.say(std::string("error: bridge: ") + e.what());
      return;
    }
    bridge_->attach(session_.loop(), link_);
    view_.say("bridge: " + name + " (" + hostlink::wifi::mac_text(mac.data()) + ") carries channel 2");
  });
}

void ConsoleCore::after(hostlink::Duration delay, std::function<void()> fn) {
  Timer t{ctx_.clock.now() + delay, std::move(fn)};
  // upper_bound finds the first timer that is strictly later, which keeps the queue sorted and
  // equal times in the order they were added: with 100, 200 and 300 queued, a new 200 goes between
  // 200 and 300.
  auto at =
      std::upper_bound(timers_.begin(), timers_.end(), t.at, [](hostlink::Time a, const Timer& b) { return a < b.at; });
  timers_.insert(at, std::move(t));
}

void ConsoleCore::watch_light() {
  if (watching_) return;
  watching_ = true;
  // Sent without a report, so its "ok" is consumed silently; a refusal is still said.
  control({"watch light"}, "watch light", false, false);
}

void ConsoleCore::control(const std::vector<std::string>& lines, const std::string& label, bool light_query,
                          bool report) {
  // The press is sent now without a report, and the release goes through this function again after
  // kTapHold, so a tap yields one "ok". Each of those calls has a single line and does not match
  // this test.
  if (lines.size() == 2 && lines[1].rfind("key ", 0) == 0) {  // a tap: the release follows
    control({lines[0]}, label, false, false);
    after(kTapHold, [this, release = lines[1], label, report] { control({release}, label, false, report); });
    return;
  }
  // Read before ctx_.control() is called, so that the socket is added to the poll loop only once.
  bool first_connect = !ctx_.has_control();
  hostlink::ControlClient& control = ctx_.control();
  if (first_connect) {
    session_.loop().watch(
        control.fd(), [&control] { return control.closed() ? short{0} : short{POLLIN}; },
        [this](short) { on_control(); });
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    control.send_line(lines[i]);
    const bool last = i + 1 == lines.size();
    // Each line gets its own entry because each is answered. Of two lines sent with report, the
    // first is stored with last and report_ok false, so the person sees one "ok", after the
    // second.
    pending_.push_back({label, light_query && last, last, report && last});
  }
}

void ConsoleCore::on_control() {
  hostlink::ControlClient& control = ctx_.control();
  // Lines already received are matched before the closed check, so only commands really left
  // unanswered are reported as failed, once each through their last line.
  for (const auto& line : control.read_lines()) on_control_line(line);
  if (control.closed()) {
    for (const auto& p : pending_) {
      if (p.last) view_.say("error: " + p.label + ": the device closed the control connection");
    }
    // Emptied so that finished() does not wait for answers that cannot come; clearing watching_
    // lets a later watch_light() send its command again.
    pending_.clear();
    watching_ = false;
  }
}

// Control commands are answered in order; the answers are matched to them as they arrive.
void ConsoleCore::on_control_line(const std::string& line) {
  hostlink::ReplyLine kind = hostlink::classify_reply_line(line);
  if (kind == hostlink::ReplyLine::Light && (pending_.empty() || !pending_.front().light_query)) {
    if (auto rgb = hostlink::parse_light_line(line)) show_light(*rgb, false);  // a watched change
    return;
  }
  if (pending_.empty()) return;  // nothing asked: ignore
  // A copy, since the label is still needed after pop_front() has destroyed the entry.
  Pending p = pending_.front();
  switch (kind) {
    case hostlink::ReplyLine::Data:
      view_.say(line);  // part of a longer answer
      return;
    case hostlink::ReplyLine::Ok:
      if (p.light_query) return;  // the colour is still to come
      pending_.pop_front();
      if (p.report_ok) view_.say("ok");
      return;
    case hostlink::ReplyLine::Error:
      pending_.pop_front();
      // Drops the first six characters, so "error busy" is shown as "busy"; a line of six
      // characters or fewer is shown whole.
      view_.say("error: " + p.label + ": the device refused: " + (line.size() > 6 ? line.substr(6) : line));
      return;
    // Reached only when the front entry is a light query; other light lines were handled above as
    // watched changes.
    case hostlink::ReplyLine::Light:
      pending_.pop_front();
      show_light(*hostlink::parse_light_line(line), true);
      return;
  }
}

void ConsoleCore::show_light(const hostlink::Rgb& rgb, bool asked) {
  // An asked colour is shown even when unchanged, and it is remembered too: after an answer of 255
  // 0 0, a watched 255 0 0 stays silent and 0 0 255 is reported.
  if (!asked && last_light_ && *last_light_ == rgb) return;  // only changes
  last_light_ = rgb;
  view_.light(rgb, asked);
}

void ConsoleCore::on_event(const LinkEvent& e) {
  // Set before the view is told; run() returns it, and a nonzero value keeps run() from saying the
  // link error a second time.
  if (e.type == LinkEvent::Type::Closed) status_ = 1;
  view_.link_event(e);
}

}  // namespace tovi_host
