// The console's full-screen view. One poll loop serves the terminal's keys,
// the intercom, the control socket, the log file and the window-size and
// termination signals; the screen is redrawn (ncurses keeps it to what
// changed) once after whatever happened. The keys go to the device's shell
// except the front panel's (function keys, PageUp/PageDown) and Ctrl+], which
// opens the console's own command line.
#include "console_screen.h"

#include <curses.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <vector>

#include "console.h"
#include "file_follower.h"
#include "frame_format.h"
#include "lights_mode.h"
#include "shell_mode.h"
#include "terminal_pane.h"
#include "verbs.h"

namespace tovi_host {

namespace {

using hostlink::LinkEvent;

constexpr size_t kKeptLines = 500;
constexpr int kMinRows = 16;
constexpr int kMinCols = 50;
constexpr auto kLogInterval = std::chrono::milliseconds(200);
constexpr std::streamoff kLogBacklog = 64 * 1024;  // of an existing log, shown at start
constexpr int kSwatchWidth = 8;
constexpr auto kShellAnswer = std::chrono::seconds(1);        // a new shell greets within this
constexpr auto kShellClose = std::chrono::milliseconds(200);  // and an old one is gone after this

enum Pair : short { kPairTitle = 9, kPairHeader = 10, kPairSwatch = 11 };

/* Signals reach the poll loop through a pipe: window size changes and requests to end. */
int g_signal_pipe[2] = {-1, -1};
void on_signal(int number) {
  const char c = static_cast<char>(number);
  ssize_t r = ::write(g_signal_pipe[1], &c, 1);
  (void)r;
}

/* The terminal in curses mode for the life of the object; back as it was on every way out. */
class CursesTerminal {
 public:
  CursesTerminal() {
    std::setlocale(LC_ALL, "");
    if (::pipe(g_signal_pipe) != 0) throw std::runtime_error("pipe failed");
    // Before curses starts, so that it leaves SIGWINCH to us.
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    for (int s : {SIGWINCH, SIGTERM, SIGHUP, SIGINT}) ::sigaction(s, &sa, &saved_[s]);
    screen_ = ::newterm(nullptr, stdout, stdin);
    if (screen_ == nullptr) {
      restore_signals();
      throw std::runtime_error("cannot use this terminal (TERM=" + std::string(getenv("TERM") ? getenv("TERM") : "") +
                               ")");
    }
    ::set_term(screen_);
    ::raw();
    ::noecho();
    ::nonl();
    ::keypad(stdscr, FALSE);  // the keys' own bytes go to the device's shell
    if (::has_colors()) {
      ::start_color();
      ::use_default_colors();
      for (short c = 0; c < 8; ++c) ::init_pair(static_cast<short>(c + 1), c, -1);
      ::init_pair(kPairTitle, COLOR_BLACK, COLOR_CYAN);
      ::init_pair(kPairHeader, COLOR_CYAN, -1);
    }
  }
  ~CursesTerminal() {
    ::endwin();
    ::delscreen(screen_);
    restore_signals();
    ::close(g_signal_pipe[0]);
    ::close(g_signal_pipe[1]);
  }
  CursesTerminal(const CursesTerminal&) = delete;
  CursesTerminal& operator=(const CursesTerminal&) = delete;

 private:
  void restore_signals() {
    for (int s : {SIGWINCH, SIGTERM, SIGHUP, SIGINT}) ::sigaction(s, &saved_[s], nullptr);
  }
  SCREEN* screen_ = nullptr;
  struct sigaction saved_[NSIG] {};
};

/* Whether the terminal draws 24-bit colours (else the swatch takes the nearest of its palette). */
bool terminal_has_true_colour() {
  const char* colorterm = std::getenv("COLORTERM");
  if (colorterm && (std::strcmp(colorterm, "truecolor") == 0 || std::strcmp(colorterm, "24bit") == 0)) return true;
  return ::tigetflag("RGB") > 0 || ::tigetflag("Tc") > 0;
}

short nearest_palette_colour(const hostlink::Rgb& rgb) {
  if (COLORS >= 256) {
    auto level = [](uint8_t v) { return (v * 5 + 127) / 255; };
    return static_cast<short>(16 + 36 * level(rgb.r) + 6 * level(rgb.g) + level(rgb.b));
  }
  return static_cast<short>((rgb.r > 127 ? COLOR_RED : 0) | (rgb.g > 127 ? COLOR_GREEN : 0) |
                            (rgb.b > 127 ? COLOR_BLUE : 0));
}

/* What a key sequence does when the shell has the keys. */
enum class Key { None, Ok, Back, Start, Tovi, Status, Off, Apps, Settings, EncoderUp, EncoderDown, Command };

struct Binding {
  std::string sequence;
  Key key;
};

/* The front panel's keys as this terminal sends them (terminfo) and as xterm-like terminals do. */
std::vector<Binding> key_bindings() {
  std::vector<Binding> bindings;
  auto add = [&](const char* capability, std::vector<std::string> fallbacks, Key key) {
    char* s = ::tigetstr(capability);
    if (s != nullptr && s != reinterpret_cast<char*>(-1) && *s) bindings.push_back({s, key});
    for (auto& f : fallbacks) bindings.push_back({f, key});
  };
  add("kf1", {"\033OP", "\033[11~"}, Key::Ok);
  add("kf2", {"\033OQ", "\033[12~"}, Key::Back);
  add("kf3", {"\033OR", "\033[13~"}, Key::Start);
  add("kf5", {"\033[15~"}, Key::Tovi);
  add("kf6", {"\033[17~"}, Key::Status);
  add("kf7", {"\033[18~"}, Key::Off);
  add("kf8", {"\033[19~"}, Key::Apps);
  add("kf9", {"\033[20~"}, Key::Settings);
  add("kpp", {"\033[5~"}, Key::EncoderUp);
  add("knp", {"\033[6~"}, Key::EncoderDown);
  bindings.push_back({std::string(1, kShellEscapeKey), Key::Command});
  // Longest first, so that no sequence is taken for a shorter one it begins with.
  std::sort(bindings.begin(), bindings.end(),
            [](const Binding& a, const Binding& b) { return a.sequence.size() > b.sequence.size(); });
  return bindings;
}

/* Removes colour and other escape sequences and carriage returns (for the log pane). */
std::string plain_text(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\033' && i + 1 < text.size() && text[i + 1] == '[') {
      i += 2;
      while (i < text.size() && !(text[i] >= 0x40 && text[i] <= 0x7E)) ++i;
      continue;
    }
    if (c == '\r') continue;
    out += c;
  }
  return out;
}

class ScreenConsole final : public ConsoleView {
 public:
  ScreenConsole(Context& ctx, std::string log_path)
      : ctx_(ctx), core_(ctx, *this), log_(log_path, log_start(log_path)), bindings_(key_bindings()) {}

  int run();

  void frame(const hostlink::Frame& f) override { event("rx " + describe_frame(f)); }
  void light(const hostlink::Rgb& rgb, bool) override {
    light_ = rgb;
    dirty_ = true;
  }
  void say(const std::string& line) override {
    status_line_ = line;
    if (line.rfind("link: ", 0) == 0) farewell_ = line;
    if (line != "ok") event(line);  // an answer's "ok" only in the status line
    dirty_ = true;
  }
  void link_event(const LinkEvent& e) override {
    switch (e.type) {
      case LinkEvent::Type::SyncStarted: event("link: syncing (" + e.detail + ")"); break;
      case LinkEvent::Type::InSync:
        event("link: in sync");
        if (!shell_open_) open_shell();
        break;
      case LinkEvent::Type::SyncLost: event("link: sync lost: " + e.detail); break;
      case LinkEvent::Type::FrameError: event("link: corrupted frame: " + e.detail); break;
      case LinkEvent::Type::UnknownChannel: event("link: " + e.detail); break;
      case LinkEvent::Type::Closed:
        farewell_ = "link: closed: " + e.detail;
        event(farewell_);
        break;
    }
  }

 private:
  int screen();
  static std::streamoff log_start(const std::string& path) {
    std::error_code ec;
    auto size = static_cast<std::streamoff>(std::filesystem::file_size(path, ec));
    return ec ? 0 : std::max<std::streamoff>(0, size - kLogBacklog);
  }

  void event(const std::string& line) {
    events_.push_back(line);
    if (events_.size() > kKeptLines) events_.pop_front();
    dirty_ = true;
  }

  // The device keeps one shell: a host before us may have left its own open, which refuses our
  // Spawn. Without a word from the shell after a while, that one is closed and ours opened.
  void open_shell(bool retry = true) {
    core_.link().send(kShellChannel, shell_status_message(CliIntercomMessageTypeSpawn));
    shell_open_ = true;
    shell_heard_ = false;
    core_.after(kShellAnswer, [this, retry] {
      if (!shell_open_ || shell_heard_ || !core_.link().in_sync()) return;
      if (!retry) {
        event("shell: the device does not answer on channel 4");
        return;
      }
      core_.link().send(kShellChannel, shell_status_message(CliIntercomMessageTypeDisconnect));
      core_.after(kShellClose, [this] { open_shell(false); });
    });
  }

  void on_shell_frame(const hostlink::Frame& f) {
    std::string error;
    auto message = parse_shell_message(f.data, &error);
    if (!message) {
      if (!error.empty()) event("shell: " + error);
      return;
    }
    if (message->type == CliIntercomMessageTypeDisconnect) {
      shell_open_ = false;
      shell_.write("\r\n\033[7m the device closed its shell: Enter opens another \033[0m\r\n");
    } else {
      shell_heard_ = true;
      shell_.write(message->bytes);
    }
    dirty_ = true;
  }

  void on_input_event(const hostlink::Frame& f) { event(input_event_text(f.data)); }

  void on_keys();
  void shell_keys(const std::string& keys);
  void command_keys(const std::string& keys);
  void front_panel(Key key);
  void run_command_line(const std::string& line);
  void on_signal_pipe();
  void follow_log();

  void layout();
  void render();
  void draw_title();
  void draw_light_row();
  void draw_shell(int top, int height, int width);
  void draw_lines(const std::deque<std::string>& lines, int top, int left, int height, int width);
  void draw_header(int row, int left, int width, const char* title);
  void paint_swatch();

  Context& ctx_;
  ConsoleCore core_;
  FileFollower log_;
  std::vector<Binding> bindings_;
  TerminalPane shell_{10, 40};
  bool shell_open_ = false;
  bool shell_heard_ = false;  // the shell we opened has said something
  std::deque<std::string> events_;
  std::deque<std::string> log_lines_;
  std::string log_partial_;
  std::optional<hostlink::Rgb> light_;
  std::string status_line_;
  std::string farewell_;     // why the console ended, for after the screen is gone
  bool commanding_ = false;  // the console's command line has the keys
  std::string command_;
  bool dirty_ = true;
  bool true_colour_ = false;
  bool quitting_ = false;
  std::optional<hostlink::Time> next_log_;
  // Layout.
  int rows_ = 0, cols_ = 0;
  int body_top_ = 2, body_height_ = 0, shell_width_ = 0, log_top_ = 0, log_height_ = 0;
  std::pair<int, int> swatch_at_{-1, -1};
};

int ScreenConsole::run() {
  int status = screen();
  // The screen is gone with the terminal's state: say why on the terminal as it is again.
  if (status != 0 && !farewell_.empty()) ctx_.io.err << "tovi-host: console: " << farewell_ << "\n";
  return status;
}

int ScreenConsole::screen() {
  CursesTerminal terminal;
  true_colour_ = terminal_has_true_colour();
  if (has_colors()) ::init_pair(kPairSwatch, COLOR_BLACK, COLOR_BLACK);
  layout();
  core_.start();
  hostlink::Link& link = core_.link();
  link.set_rx_callback(kChannelInput, [this](const hostlink::Frame& f) { on_input_event(f); });
  link.set_rx_callback(kShellChannel, [this](const hostlink::Frame& f) { on_shell_frame(f); });
  core_.control({"light"}, "light", true);
  core_.watch_light();

  hostlink::PollLoop& loop = core_.session().loop();
  loop.watch(
      ctx_.io.in_fd, [this] { return quitting_ ? short{0} : short{POLLIN}; }, [this](short) { on_keys(); });
  loop.watch(
      g_signal_pipe[0], [] { return short{POLLIN}; }, [this](short) { on_signal_pipe(); });
  next_log_ = ctx_.clock.now();
  loop.add_deadline([this] { return next_log_; }, [this] { follow_log(); });
  // Last: draws what the handlers before it changed.
  loop.add_deadline([this] { return dirty_ ? std::optional(ctx_.clock.now()) : std::nullopt; }, [this] { render(); });
  render();
  return core_.run();
}

/* ---- Keys ---- */

void ScreenConsole::on_keys() {
  char buffer[4096];
  ssize_t n = ::read(ctx_.io.in_fd, buffer, sizeof buffer);
  if (n <= 0) {
    quitting_ = true;
    core_.quit();
    return;
  }
  std::string keys(buffer, static_cast<size_t>(n));
  if (commanding_) {
    command_keys(keys);
  } else {
    shell_keys(keys);
  }
  dirty_ = true;
}

void ScreenConsole::shell_keys(const std::string& keys) {
  std::string to_shell;
  for (size_t i = 0; i < keys.size();) {
    const Binding* hit = nullptr;
    for (const auto& b : bindings_) {
      if (keys.compare(i, b.sequence.size(), b.sequence) == 0) {
        hit = &b;
        break;
      }
    }
    if (hit == nullptr) {
      to_shell += keys[i++];
      continue;
    }
    i += hit->sequence.size();
    if (hit->key == Key::Command) {
      commanding_ = true;
      command_.clear();
      command_keys(keys.substr(i));  // the rest of what was typed belongs to the command line
      break;
    }
    front_panel(hit->key);
  }
  if (to_shell.empty()) return;
  if (!shell_open_) {
    if (to_shell.find('\r') != std::string::npos && core_.link().in_sync()) open_shell();
    return;
  }
  for (const auto& message : shell_data_messages(shell_translate_keys(to_shell))) {
    core_.link().send(kShellChannel, message);
  }
}

void ScreenConsole::command_keys(const std::string& keys) {
  for (char c : keys) {
    if (!commanding_) break;
    if (c == '\r' || c == '\n') {
      commanding_ = false;
      run_command_line(command_);
      command_.clear();
    } else if (c == 0x1B || c == kShellEscapeKey) {
      commanding_ = false;  // cancelled
    } else if (c == 0x7F || c == 0x08) {
      if (!command_.empty()) command_.pop_back();
    } else if (static_cast<unsigned char>(c) >= 0x20) {
      command_ += c;
    }
  }
}

void ScreenConsole::run_command_line(const std::string& line) {
  const std::string word = line.substr(0, line.find(' '));
  if (word == "quit" || word == "exit") {
    // The device's shell is told to close first; what is queued still goes out.
    if (shell_open_) core_.link().send(kShellChannel, shell_status_message(CliIntercomMessageTypeDisconnect));
    quitting_ = true;
  }
  core_.command(line);
}

void ScreenConsole::front_panel(Key key) {
  static const char* const kKeys[] = {"ok", "back", "start"};
  static const char* const kPositions[] = {"tovi", "status", "off", "apps", "settings"};
  auto index = static_cast<int>(key);
  if (key >= Key::Ok && key <= Key::Start) {
    const std::string name = kKeys[index - static_cast<int>(Key::Ok)];
    core_.control(key_lines(name, "tap"), "key " + name + " tap");
  } else if (key >= Key::Tovi && key <= Key::Settings) {
    const std::string name = kPositions[index - static_cast<int>(Key::Tovi)];
    core_.control({switch_line(name)}, "switch " + name);
  } else if (key == Key::EncoderUp || key == Key::EncoderDown) {
    const std::string steps = key == Key::EncoderUp ? "1" : "-1";
    core_.control({encoder_line(steps)}, "encoder " + steps);
  }
}

void ScreenConsole::on_signal_pipe() {
  char signals[64];
  ssize_t n = ::read(g_signal_pipe[0], signals, sizeof signals);
  for (ssize_t i = 0; i < n; ++i) {
    if (signals[i] == SIGWINCH) {
      winsize ws{};
      if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        ::resizeterm(ws.ws_row, ws.ws_col);
      }
      layout();
      ::clearok(curscr, TRUE);  // everything again: the terminal may have reflowed what it showed
    } else if (!quitting_) {
      run_command_line("quit");
    }
  }
  dirty_ = true;
}

void ScreenConsole::follow_log() {
  next_log_ = ctx_.clock.now() + kLogInterval;
  std::string text = log_.read_new();
  if (text.empty()) return;
  log_partial_ += plain_text(text);
  size_t start = 0;
  for (size_t nl; (nl = log_partial_.find('\n', start)) != std::string::npos; start = nl + 1) {
    log_lines_.push_back(log_partial_.substr(start, nl - start));
    if (log_lines_.size() > kKeptLines) log_lines_.pop_front();
  }
  log_partial_.erase(0, start);
  dirty_ = true;
}

/* ---- Drawing ---- */

void ScreenConsole::layout() {
  getmaxyx(stdscr, rows_, cols_);
  if (rows_ < kMinRows || cols_ < kMinCols) return;
  log_height_ = std::max(4, (rows_ - 4) / 3);
  log_top_ = rows_ - 2 - log_height_;
  body_height_ = log_top_ - body_top_;
  shell_width_ = std::max(20, cols_ * 3 / 5);
  shell_.resize(body_height_ - 1, shell_width_);
}

void ScreenConsole::draw_header(int row, int left, int width, const char* title) {
  attron(COLOR_PAIR(kPairHeader) | A_BOLD);
  mvhline(row, left, ACS_HLINE, width);
  mvprintw(row, left + 1, " %s ", title);
  attroff(COLOR_PAIR(kPairHeader) | A_BOLD);
}

void ScreenConsole::draw_title() {
  const auto& st = core_.link().stats();
  char text[256];
  std::snprintf(text, sizeof text,
                " Tovi Hub   link: %s   sent %llu  received %llu  errors %llu  syncs %llu  queued %zu",
                hostlink::link_state_text(core_.link().state()), static_cast<unsigned long long>(st.frames_sent),
                static_cast<unsigned long long>(st.frames_received), static_cast<unsigned long long>(st.frame_errors),
                static_cast<unsigned long long>(st.syncs), core_.link().tx_pending());
  attron(COLOR_PAIR(kPairTitle));
  mvhline(0, 0, ' ', cols_);
  mvaddnstr(0, 0, text, cols_);
  attroff(COLOR_PAIR(kPairTitle));
}

void ScreenConsole::draw_light_row() {
  mvaddstr(1, 1, "light ");
  swatch_at_ = {1, 7};
  if (!light_) {
    mvaddstr(1, 7, "(asking)");
    swatch_at_ = {-1, -1};
    return;
  }
  if (!true_colour_ && has_colors()) {
    ::init_pair(kPairSwatch, COLOR_BLACK, nearest_palette_colour(*light_));
    attron(COLOR_PAIR(kPairSwatch));
    mvhline(1, 7, ' ', kSwatchWidth);
    attroff(COLOR_PAIR(kPairSwatch));
  }
  mvprintw(1, 7 + kSwatchWidth + 1, "%u %u %u", light_->r, light_->g, light_->b);
}

void ScreenConsole::draw_shell(int top, int height, int width) {
  for (int row = 0; row < height && row < shell_.rows(); ++row) {
    move(top + row, 0);
    for (int col = 0; col < width && col < shell_.cols(); ++col) {
      TerminalPane::Cell c = shell_.cell(row, col);
      if (c.text.empty()) continue;
      attr_t a = (c.bold ? A_BOLD : 0) | (c.underline ? A_UNDERLINE : 0) | (c.reverse ? A_REVERSE : 0);
      if (c.colour >= 0 && has_colors()) a |= COLOR_PAIR(c.colour + 1);
      attron(a);
      mvaddstr(top + row, col, c.text.c_str());
      attroff(a);
    }
  }
}

void ScreenConsole::draw_lines(const std::deque<std::string>& lines, int top, int left, int height, int width) {
  const size_t shown = std::min<size_t>(lines.size(), static_cast<size_t>(std::max(height, 0)));
  for (size_t i = 0; i < shown; ++i) {
    mvaddnstr(top + static_cast<int>(i), left, lines[lines.size() - shown + i].c_str(), width);
  }
}

void ScreenConsole::render() {
  dirty_ = false;
  erase();
  if (rows_ < kMinRows || cols_ < kMinCols) {
    mvprintw(0, 0, "The console needs %dx%d; this terminal is %dx%d.", kMinCols, kMinRows, cols_, rows_);
    refresh();
    return;
  }
  draw_title();
  draw_light_row();
  draw_header(body_top_, 0, shell_width_, shell_open_ ? "shell" : "shell (closed)");
  draw_header(body_top_, shell_width_, cols_ - shell_width_, "events");
  mvvline(body_top_ + 1, shell_width_, ACS_VLINE, body_height_ - 1);
  draw_shell(body_top_ + 1, body_height_ - 1, shell_width_);
  draw_lines(events_, body_top_ + 1, shell_width_ + 2, body_height_ - 1, cols_ - shell_width_ - 2);
  draw_header(log_top_, 0, cols_, ("device log " + log_.path()).c_str());
  draw_lines(log_lines_, log_top_ + 1, 0, log_height_ - 1, cols_);
  attron(A_DIM);
  mvaddnstr(rows_ - 2, 0, "F1 ok  F2 back  F3 start  F5-F9 switch  PgUp/PgDn encoder  Ctrl+] command (help, quit)",
            cols_);
  attroff(A_DIM);
  if (commanding_) {
    // A passphrase is typed blind.
    const std::string shown =
        core_.secret_line_wanted() ? "passphrase> " + std::string(command_.size(), '*') : "console> " + command_;
    mvaddnstr(rows_ - 1, 0, shown.c_str(), cols_);
    curs_set(1);
  } else {
    mvaddnstr(rows_ - 1, 0, status_line_.c_str(), cols_);
    auto [row, col] = shell_.cursor();
    move(body_top_ + 1 + std::min(row, body_height_ - 2), std::min(col, shell_width_ - 1));
    curs_set(shell_open_ ? 1 : 0);
  }
  refresh();
  paint_swatch();
}

/* curses knows 256 colours at most: a true-colour terminal gets the swatch's exact colour directly,
 * between a saved and restored cursor (position and attributes), after curses has drawn. */
void ScreenConsole::paint_swatch() {
  if (!true_colour_ || !light_ || swatch_at_.first < 0) return;
  std::printf("\0337\033[%d;%dH\033[48;2;%u;%u;%um%*s\033[0m\0338", swatch_at_.first + 1, swatch_at_.second + 1,
              light_->r, light_->g, light_->b, kSwatchWidth, "");
  std::fflush(stdout);
}

}  // namespace

int run_console_screen(Context& ctx, const std::optional<std::string>& log_file) {
  ScreenConsole console(ctx, log_file.value_or(ctx.board_dir + "/device.log"));
  return console.run();
}

}  // namespace tovi_host
