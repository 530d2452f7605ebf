#include "console.h"

#include <poll.h>

#include <algorithm>
#include <sstream>

#include "commands.h"
#include "hex.h"
#include "lights_mode.h"
#include "verbs.h"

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
    "  help, quit\n";

}  // namespace

const char* ConsoleCore::help_text() { return kConsoleHelp; }

ConsoleCore::ConsoleCore(Context& ctx, ConsoleView& view)
    : ctx_(ctx), view_(view), session_(ctx.intercom()), link_(session_.link()) {}

void ConsoleCore::start() {
  for (uint8_t ch = 0; ch < hostlink::kChannelCount; ++ch) {
    link_.set_rx_callback(ch, [this](const hostlink::Frame& f) { view_.frame(f); });
  }
  link_.set_event_callback([this](const LinkEvent& e) { on_event(e); });
  session_.loop().add_deadline([this] { return timers_.empty() ? std::nullopt : std::optional(timers_.front().at); },
                               [this] {
                                 Timer t = std::move(timers_.front());
                                 timers_.pop_front();
                                 t.fn();
                               });
  link_.request_sync();
}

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
  if (!quit_at_) return false;
  if (ctx_.clock.now() >= *quit_at_) return true;
  return session_.flushed() && pending_.empty();
}

void ConsoleCore::quit() {
  if (quit_at_) return;
  quit_at_ = ctx_.clock.now() + kQuitGrace;
  // Wake up when the grace ends even if nothing else happens.
  session_.loop().add_deadline([this] { return quit_at_; }, [] {});
}

void ConsoleCore::command(const std::string& line) {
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
  ParsedArgs args = parse_args({words.begin() + 1, words.end()}, {{"watch", false}});
  if (verb == "quit" || verb == "exit") {
    quit();
  } else if (verb == "help") {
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
    control({"light"}, line, true);
    if (args.has("watch")) watch_light();
  } else if (verb == "lights") {
    expect_positional(args, 2, 3, "lights preset <name> [RRGGBB] | lights brightness <0..1>");
    const auto& p = args.positional;
    if (p[0] == "preset") {
      link_.send(kChannelStatusLights, lights_preset_command(p[1], p.size() > 2 ? std::optional(p[2]) : std::nullopt));
    } else if (p[0] == "brightness" && p.size() == 2) {
      link_.send(kChannelStatusLights, lights_brightness_command(p[1]));
    } else {
      throw UsageError("usage: lights preset <name> [RRGGBB] | lights brightness <0..1>");
    }
  } else {
    throw UsageError("unknown command '" + verb + "' (try help)");
  }
}

void ConsoleCore::after(hostlink::Duration delay, std::function<void()> fn) {
  Timer t{ctx_.clock.now() + delay, std::move(fn)};
  auto at =
      std::upper_bound(timers_.begin(), timers_.end(), t.at, [](hostlink::Time a, const Timer& b) { return a < b.at; });
  timers_.insert(at, std::move(t));
}

void ConsoleCore::watch_light() {
  if (watching_) return;
  watching_ = true;
  control({"watch light"}, "watch light", false, false);
}

void ConsoleCore::control(const std::vector<std::string>& lines, const std::string& label, bool light_query,
                          bool report) {
  if (lines.size() == 2 && lines[1].rfind("key ", 0) == 0) {  // a tap: the release follows
    control({lines[0]}, label, false, false);
    after(kTapHold, [this, release = lines[1], label, report] { control({release}, label, false, report); });
    return;
  }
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
    pending_.push_back({label, light_query && last, last, report && last});
  }
}

void ConsoleCore::on_control() {
  hostlink::ControlClient& control = ctx_.control();
  for (const auto& line : control.read_lines()) on_control_line(line);
  if (control.closed()) {
    for (const auto& p : pending_) {
      if (p.last) view_.say("error: " + p.label + ": the device closed the control connection");
    }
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
      view_.say("error: " + p.label + ": the device refused: " + (line.size() > 6 ? line.substr(6) : line));
      return;
    case hostlink::ReplyLine::Light:
      pending_.pop_front();
      show_light(*hostlink::parse_light_line(line), true);
      return;
  }
}

void ConsoleCore::show_light(const hostlink::Rgb& rgb, bool asked) {
  if (!asked && last_light_ && *last_light_ == rgb) return;  // only changes
  last_light_ = rgb;
  view_.light(rgb, asked);
}

void ConsoleCore::on_event(const LinkEvent& e) {
  if (e.type == LinkEvent::Type::Closed) status_ = 1;
  view_.link_event(e);
}

}  // namespace tovi_host
