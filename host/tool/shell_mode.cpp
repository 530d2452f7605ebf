// shell: the user's terminal joined to the device's command line. The
// terminal is put in raw mode, keystrokes go out as Data messages on channel
// 4 and the device's output is written back as it comes. Ctrl+] leaves. With
// -c LINE the tool opens a shell, runs LINE, prints its output and closes.
#include "shell_mode.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <ostream>
#include <stdexcept>

#include "commands.h"

namespace tovi_host {

namespace {

using hostlink::Duration;

constexpr auto kDefaultCommandTimeout = std::chrono::seconds(10);
// After Disconnect, what is queued still goes out.
constexpr auto kLeaveGrace = std::chrono::seconds(2);
// The board drops what is still on the wire when the host goes away: stay
// connected until the last frame (under a millisecond at 11.25 Mbaud) is through.
constexpr auto kWireDrain = std::chrono::milliseconds(50);
// Every prompt of the device's shells ends so: "<name>>: ".
const std::string kPromptEnd = ">: ";

// Raw mode for the user's terminal while the shell runs; restored on every way out.
class RawTerminal {
 public:
  explicit RawTerminal(int fd) : fd_(fd) {
    if (!::isatty(fd_) || ::tcgetattr(fd_, &saved_) != 0) return;
    termios raw = saved_;
    ::cfmakeraw(&raw);
    if (::tcsetattr(fd_, TCSANOW, &raw) == 0) active_ = true;
  }
  ~RawTerminal() {
    if (active_) ::tcsetattr(fd_, TCSANOW, &saved_);
  }
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

class ShellClient {
 public:
  explicit ShellClient(Context& ctx) : ctx_(ctx), session_(ctx.intercom()) {}

  // Syncs, registers for channel 4 and opens the device's shell.
  void open(Duration timeout) {
    session_.link().set_rx_callback(kShellChannel, [this](const hostlink::Frame& f) { on_frame(f); });
    session_.sync(timeout);
    send_status(CliIntercomMessageTypeSpawn);
  }

  void type(const std::string& bytes) {
    for (const auto& message : shell_data_messages(bytes)) session_.link().send(kShellChannel, message);
  }

  // Asks the device to close its shell and waits until that has left.
  void close() {
    if (closed_by_device_) return;
    send_status(CliIntercomMessageTypeDisconnect);
    session_.flush(kLeaveGrace);
    session_.run_until([] { return false; }, kWireDrain);
  }

  bool run_until(const std::function<bool()>& done, std::optional<Duration> timeout) {
    return session_.run_until(done, timeout);
  }

  IntercomSession& session() { return session_; }
  std::string& output() { return output_; }
  bool closed_by_device() const { return closed_by_device_; }
  void set_echo(bool echo) { echo_ = echo; }

 private:
  void send_status(CliIntercomMessageType type) { session_.link().send(kShellChannel, shell_status_message(type)); }

  void on_frame(const hostlink::Frame& f) {
    std::string error;
    auto message = parse_shell_message(f.data, &error);
    if (!message) {
      if (!error.empty()) ctx_.io.err << "tovi-host: shell: " << error << "\n";
      return;
    }
    if (message->type == CliIntercomMessageTypeDisconnect) {
      closed_by_device_ = true;
      return;
    }
    const std::string& bytes = message->bytes;
    output_ += bytes;
    if (echo_) {
      ctx_.io.out << bytes;
      ctx_.io.out.flush();
    }
  }

  Context& ctx_;
  IntercomSession& session_;
  std::string output_;
  bool closed_by_device_ = false;
  bool echo_ = false;
};

// The device's output so far ends with a prompt after `from`.
bool prompt_after(const std::string& output, size_t from) {
  size_t at = output.rfind(kPromptEnd);
  return at != std::string::npos && at >= from && at + kPromptEnd.size() == output.size();
}

// Runs the lines one after the other in one shell, each once the prompt is back (a nested
// shell's prompt counts too); the last one may close the shell (`exit`).
int run_commands(Context& ctx, ShellClient& client, const std::vector<std::string>& lines, Duration timeout) {
  std::string& output = client.output();
  auto wait_prompt = [&](size_t from, const char* what, bool may_close) {
    if (!client.run_until([&] { return client.closed_by_device() || prompt_after(output, from); }, timeout)) {
      throw std::runtime_error(std::string("no prompt from the device ") + what + " within " +
                               std::to_string(timeout.count() / 1000) + " ms");
    }
    if (client.closed_by_device() && !may_close) throw std::runtime_error("the device closed the shell");
  };
  wait_prompt(0, "after opening the shell", false);
  for (size_t i = 0; i < lines.size(); ++i) {
    size_t start = output.size();
    client.type(lines[i] + "\r");
    bool last = i + 1 == lines.size();
    wait_prompt(start + lines[i].size() + 2, "after the command", last);
    ctx.io.out << shell_command_output(output.substr(start), lines[i]);
    ctx.io.out.flush();
    if (client.closed_by_device()) return 0;
  }
  client.close();
  return 0;
}

int run_interactive(Context& ctx, ShellClient& client) {
  ctx.io.err << "tovi-host: shell open; Ctrl+] leaves\r\n";
  ctx.io.err.flush();
  RawTerminal raw(ctx.io.in_fd);
  client.set_echo(true);
  ctx.io.out << client.output();
  ctx.io.out.flush();
  bool leaving = false;
  bool input_open = true;
  client.session().loop().watch(
      ctx.io.in_fd, [&] { return input_open ? short{POLLIN} : short{0}; },
      [&](short) {
        char buffer[1024];
        ssize_t n = ::read(ctx.io.in_fd, buffer, sizeof buffer);
        if (n <= 0) {
          input_open = false;
          leaving = true;
          return;
        }
        std::string keys(buffer, static_cast<size_t>(n));
        size_t escape = keys.find(kShellEscapeKey);
        if (escape != std::string::npos) {
          keys.resize(escape);
          input_open = false;
          leaving = true;
        }
        if (!keys.empty()) client.type(shell_translate_keys(keys));
      });
  client.run_until([&] { return leaving || client.closed_by_device(); }, std::nullopt);
  client.session().loop().unwatch(ctx.io.in_fd);
  bool by_device = client.closed_by_device();
  client.close();
  ctx.io.err << (by_device ? "\r\ntovi-host: the device closed the shell\r\n" : "\r\ntovi-host: shell closed\r\n");
  ctx.io.err.flush();
  return 0;
}

}  // namespace

std::vector<std::vector<uint8_t>> shell_data_messages(const std::string& bytes) {
  std::vector<std::vector<uint8_t>> messages;
  for (size_t at = 0; at < bytes.size(); at += kShellMaxPayload) {
    size_t n = std::min(kShellMaxPayload, bytes.size() - at);
    std::vector<uint8_t> message{intercom_wire_cli_status(CliIntercomMessageTypeData, static_cast<uint8_t>(n))};
    message.insert(message.end(), bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + n));
    messages.push_back(std::move(message));
  }
  return messages;
}

std::vector<uint8_t> shell_status_message(CliIntercomMessageType type) {
  return {intercom_wire_cli_status(static_cast<uint8_t>(type), 0)};
}

std::optional<ShellMessage> parse_shell_message(const std::vector<uint8_t>& data, std::string* error) {
  if (data.empty()) return std::nullopt;  // nothing to show, nothing wrong
  auto type = static_cast<CliIntercomMessageType>(intercom_wire_cli_status_type(data[0]));
  size_t length = intercom_wire_cli_status_length(data[0]);
  if (type == CliIntercomMessageTypeDisconnect) return ShellMessage{type, {}};
  if (type != CliIntercomMessageTypeData || data.size() != 1 + length) {
    char text[96];
    std::snprintf(text, sizeof text, "malformed message from the device (status 0x%x, %zu bytes)", data[0],
                  data.size());
    *error = text;
    return std::nullopt;
  }
  return ShellMessage{type, std::string(data.begin() + 1, data.end())};
}

std::string shell_translate_keys(const std::string& keys) {
  static const std::pair<const char*, const char*> kForms[] = {
      {"\033[1~", "\033[H"}, {"\033[7~", "\033[H"}, {"\033[4~", "\033[F"}, {"\033[8~", "\033[F"}, {"\033OH", "\033[H"},
      {"\033OF", "\033[F"},  {"\033OA", "\033[A"},  {"\033OB", "\033[B"},  {"\033OC", "\033[C"},  {"\033OD", "\033[D"},
  };
  std::string out;
  for (size_t i = 0; i < keys.size();) {
    bool replaced = false;
    if (keys[i] == '\033') {
      for (const auto& [from, to] : kForms) {
        std::string f = from;
        if (keys.compare(i, f.size(), f) == 0) {
          out += to;
          i += f.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += keys[i++];
  }
  return out;
}

std::string shell_command_output(const std::string& terminal, const std::string& line) {
  std::string text = terminal;
  std::string echo = line + "\r\n";
  if (text.compare(0, echo.size(), echo) == 0) text.erase(0, echo.size());
  // The prompt line: "\r\n" and the prompt.
  size_t prompt = text.rfind(kPromptEnd);
  if (prompt != std::string::npos && prompt + kPromptEnd.size() == text.size()) {
    size_t line_start = text.rfind("\r\n", prompt);
    text.erase(line_start == std::string::npos ? 0 : line_start);
  }
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  if (!out.empty() && out.back() != '\n') out += '\n';
  return out;
}

int cmd_shell(Context& ctx, const ParsedArgs& args) {
  expect_positional(args, 0, 0, "shell [-c LINE] [--timeout MS]");
  auto timeout = *timeout_option(args, kDefaultCommandTimeout);
  ShellClient client(ctx);
  client.open(timeout);
  if (args.has("c")) return run_commands(ctx, client, args.values_of("c"), timeout);
  return run_interactive(ctx, client);
}

namespace {

const CommandRegistration kRegistration{
    {"Device",
     50,
     {
         {"shell",
          "[-c LINE] [--timeout MS]",
          "the device's command line (intercom channel 4)",
          "Opens a shell on the device and joins this terminal to it (raw mode): keys go to\n"
          "the device, its output comes back. Ctrl+] leaves (the device's shell is closed);\n"
          "so does `exit` or Ctrl+D typed to the device.\n"
          "-c LINE       run LINE, print its output and close the shell; -c may repeat: the\n"
          "              lines run in order in one shell (nested shells such as nvm_test too)\n"
          "--timeout MS  for the sync and, with -c, for each prompt (default 10000)",
          {{"c", true}, {"timeout", true}},
          cmd_shell},
     }}};

}  // namespace

}  // namespace tovi_host
