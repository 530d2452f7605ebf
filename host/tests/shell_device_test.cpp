// `tovi-host shell` against the virtual device in real time: one-shot
// commands, and the interactive mode as a person uses it, in a terminal
// (tmux). The screen is read back after line editing, history recall and a
// completion menu. The same for `tovi-host console`'s full-screen view: its
// shell pane, the front panel's keys, the light's swatch, a resize and the
// terminal given back. Waits poll the screen (bounded); no pass condition
// depends on time.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

std::string run_capture(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  ::pclose(p);
  return out;
}

/** The virtual device, started for each test and ended by its process id. */
class ShellOnDevice : public testing::Test {
 protected:
  void SetUp() override {
    name_ = "tovi-shell-" + std::to_string(getpid());
    dir_ = "/tmp/" + name_;
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    int err[2];
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    device_ = fork();
    ASSERT_GE(device_, 0);
    if (device_ == 0) {
      dup2(err[1], STDERR_FILENO);
      execl(TOVI_DEVICE_PATH, TOVI_DEVICE_PATH, "--board-dir", dir_.c_str(), "--log", (dir_ + "/device.log").c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    ::close(err[1]);
    std::string said;
    char buffer[512];
    while (said.find("board at ") == std::string::npos) {
      pollfd p{err[0], POLLIN, 0};
      ASSERT_GT(::poll(&p, 1, 10000), 0) << said;  // only a guard against a hang
      ssize_t n = ::read(err[0], buffer, sizeof buffer);
      ASSERT_GT(n, 0) << said;
      said.append(buffer, static_cast<size_t>(n));
    }
    ::close(err[0]);
  }

  void TearDown() override {
    if (device_ > 0) {
      ::kill(device_, SIGTERM);
      int status = 0;
      ::waitpid(device_, &status, 0);
    }
    if (HasFailure()) {
      std::string log = run_capture("tail -c 4000 " + dir_ + "/device.log");
      std::printf("---- device log ----\n%s\n---- end ----\n", log.c_str());
    }
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  std::string tool(const std::string& args) {
    return run_capture(std::string(TOVI_HOST_PATH) + " --board-dir " + dir_ + " " + args + " 2>&1; echo rc=$?");
  }

  std::string name_;
  std::string dir_;
  pid_t device_ = -1;
};

TEST_F(ShellOnDevice, OneShotCommandsPrintTheirOutput) {
  EXPECT_EQ(tool("shell -c 'echo hello  there'"), "hello  there\nrc=0\n");
  std::string free = tool("shell -c free");
  EXPECT_EQ(free.find("Free heap size: "), 0u) << free;
  EXPECT_NE(free.find("\nMaximum pool block: "), std::string::npos) << free;
  // Each run opened and closed its own shell: the next one starts fresh.
  std::string unknown = tool("shell -c nope");
  EXPECT_NE(unknown.find("could not find command `nope`"), std::string::npos) << unknown;
  EXPECT_NE(unknown.find("rc=0"), std::string::npos);
  EXPECT_NE(tool("shell -c").find("rc=2"), std::string::npos);  // -c needs its line
}

class ShellInTmux : public ShellOnDevice {
 protected:
  void SetUp() override {
    if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    ShellOnDevice::SetUp();
    if (HasFatalFailure()) return;
    // The pane stays after the tool ends, so that its last words can be read.
    std::string tool = tool_command() == "console" ? "COLORTERM=truecolor " : "";
    tool +=
        std::string(TOVI_HOST_PATH) + " --board-dir " + dir_ + " " + tool_command() + "; echo tool-exit=$?; sleep 600";
    ASSERT_EQ(tmux("new-session -d -x 100 -y 30 -s shell \"" + tool + "\""), 0);
    // Everything the pane prints is copied into a FIFO: the test waits on it for the
    // screen to change instead of sleeping.
    std::string fifo = dir_ + "/pane.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    pane_output_ = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(pane_output_, 0);
    ASSERT_EQ(tmux("pipe-pane -t shell 'cat > " + fifo + "'"), 0);
  }

  virtual std::string tool_command() { return "shell"; }

  void TearDown() override {
    if (!name_.empty()) tmux("kill-server");
    if (pane_output_ >= 0) ::close(pane_output_);
    ShellOnDevice::TearDown();
  }

  int tmux(const std::string& args) {
    return std::system(("tmux -L " + name_ + " -f /dev/null " + args + " >/dev/null 2>&1").c_str());
  }
  void keys(const std::string& names) { tmux("send-keys -t shell " + names); }
  void text(const std::string& literal) { tmux("send-keys -t shell -l '" + literal + "'"); }
  std::string screen() { return run_capture("tmux -L " + name_ + " capture-pane -p -t shell"); }
  // With the colours, as escape sequences.
  std::string coloured_screen() { return run_capture("tmux -L " + name_ + " capture-pane -e -p -t shell"); }
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    std::string s = screen();
    size_t start = 0;
    for (size_t nl; (nl = s.find('\n', start)) != std::string::npos; start = nl + 1) {
      std::string line = s.substr(start, nl - start);
      while (!line.empty() && line.back() == ' ') line.pop_back();
      out.push_back(line);
    }
    return out;
  }
  /** Returns once the pane printed something, or after 100 ms (tmux may repaint just after). */
  void wait_for_pane_output() {
    pollfd p{pane_output_, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) {
      char sink[4096];
      while (::read(pane_output_, sink, sizeof sink) > 0) {
      }
    }
  }
  int pane_output_ = -1;

  /** Checks the screen each time the pane prints, until `check` holds; false (with the screen) after a bounded number
   * of rounds (generous: a loaded machine running sanitized builds is slow to repaint). */
  bool screen_shows(const std::function<bool(const std::vector<std::string>&)>& check) {
    for (int i = 0; i < 600; ++i) {
      if (check(lines())) return true;
      wait_for_pane_output();
    }
    ADD_FAILURE() << "screen:\n" << screen();
    return false;
  }
  bool has_line(const std::string& wanted) {
    return screen_shows([&](const std::vector<std::string>& ls) {
      for (const auto& l : ls) {
        if (l == wanted) return true;
      }
      return false;
    });
  }
  /** The last line that starts with the prompt. */
  std::string prompt_line(const std::vector<std::string>& ls) {
    for (auto it = ls.rbegin(); it != ls.rend(); ++it) {
      if (it->rfind("917>:", 0) == 0) return *it;
    }
    return "";
  }
  /** The screen's lines lose their trailing blanks, so "917>: " reads as "917>:". */
  bool prompt_shows(std::string wanted) {
    while (!wanted.empty() && wanted.back() == ' ') wanted.pop_back();
    return screen_shows([&](const std::vector<std::string>& ls) { return prompt_line(ls) == wanted; });
  }
};

TEST_F(ShellInTmux, LineEditingHistoryAndCompletionOnTheScreen) {
  ASSERT_TRUE(has_line("Run `help` or `?` to list available commands"));
  ASSERT_TRUE(prompt_shows("917>: "));

  // Typed with the first letter missing, a letter too few in two words and a stray one.
  text("cho hllo wrld");
  ASSERT_TRUE(prompt_shows("917>: cho hllo wrld"));
  keys("Home");
  text("e");  // insert at the start
  keys("End C-Left Right");
  text("oZ");  // in the middle of the last word
  keys("BSpace");
  ASSERT_TRUE(prompt_shows("917>: echo hllo world"));
  keys("C-Left C-Left Left Left Left");
  text("e");
  ASSERT_TRUE(prompt_shows("917>: echo hello world"));
  keys("Enter");
  ASSERT_TRUE(has_line("hello world"));
  ASSERT_TRUE(prompt_shows("917>: "));

  keys("Up");  // history recall
  ASSERT_TRUE(prompt_shows("917>: echo hello world"));
  keys("C-u");  // not an editing key: ignored, the line stays
  keys("End BSpace BSpace BSpace BSpace BSpace");
  text("there");
  ASSERT_TRUE(prompt_shows("917>: echo hello there"));
  keys("Enter");
  ASSERT_TRUE(has_line("hello there"));

  // Completion menu: two candidates under the line, the first in reverse video.
  ASSERT_TRUE(prompt_shows("917>: "));
  text("fr");
  keys("Tab");
  ASSERT_TRUE(screen_shows([&](const std::vector<std::string>& ls) {
    for (size_t i = 0; i + 1 < ls.size(); ++i) {
      if (ls[i] == "917>: fr" && ls[i + 1].find("free") == 0 && ls[i + 1].find("free_blocks") != std::string::npos)
        return true;
    }
    return false;
  }));
  keys("Right Left Enter");  // back to the first: Enter takes it and closes the menu
  ASSERT_TRUE(screen_shows([&](const std::vector<std::string>& ls) {
    std::string p = prompt_line(ls);
    if (p != "917>: free" && p != "917>: free_blocks") return false;
    for (const auto& l : ls) {
      if (l.find("free_blocks") != std::string::npos && l.rfind("917>:", 0) != 0) return false;  // menu gone
    }
    return true;
  }));
  keys("C-c");
  ASSERT_TRUE(prompt_shows("917>: "));

  keys("C-]");  // leaves the tool; the device's shell is closed
  ASSERT_TRUE(screen_shows([](const std::vector<std::string>& ls) {
    for (const auto& l : ls) {
      if (l.find("tool-exit=0") != std::string::npos) return true;
    }
    return false;
  }));
}

/* The console's full-screen view in a 100x30 terminal that draws true colour. */
class ConsoleInTmux : public ShellInTmux {
 protected:
  std::string tool_command() override { return "console"; }
  static bool any_line(const std::vector<std::string>& ls, const std::function<bool(const std::string&)>& f) {
    for (const auto& l : ls) {
      if (f(l)) return true;
    }
    return false;
  }
  bool shows(const std::string& text) {
    return screen_shows([&](const std::vector<std::string>& ls) {
      return any_line(ls, [&](const std::string& l) { return l.find(text) != std::string::npos; });
    });
  }
  /* The shell pane is the left part of the body: its lines start at the first column. */
  bool shell_line(const std::string& text) {
    return screen_shows([&](const std::vector<std::string>& ls) {
      return any_line(ls, [&](const std::string& l) {
        return l.rfind(text, 0) == 0 && (l.size() == text.size() || l[text.size()] == ' ');
      });
    });
  }
};

TEST_F(ConsoleInTmux, ShellKeysLightResizeAndTheTerminalGivenBack) {
  ASSERT_TRUE(shows("link: in sync"));
  ASSERT_TRUE(shell_line("917>:"));

  // The keys go to the device's shell, line editing and all.
  text("cho hello therx");
  keys("Home");
  text("e");
  keys("End Left");
  text("e");
  keys("Right BSpace Enter");
  ASSERT_TRUE(shell_line("hello there"));

  // F1 taps the Ok key: the device reports press and release on channel 0.
  keys("F1");
  ASSERT_TRUE(shows("key ok press"));
  ASSERT_TRUE(shows("key ok release"));
  keys("F8");
  ASSERT_TRUE(shows("switch apps"));

  // A status-light preset from the console's command line; the swatch takes the light's colour.
  keys("C-]");
  text("lights preset static ff8000");
  ASSERT_TRUE(shows("console> lights preset static ff8000"));
  keys("Enter");
  ASSERT_TRUE(shows("light          255 128 0"));
  EXPECT_NE(coloured_screen().find("\033[48;2;255;128;0m        "), std::string::npos) << coloured_screen();

  // A smaller window: everything is laid out again within it.
  ASSERT_EQ(tmux("resize-window -t shell -x 80 -y 24"), 0);
  ASSERT_TRUE(screen_shows([](const std::vector<std::string>& ls) {
    return ls.size() == 24 && ls[0].rfind(" Tovi Hub", 0) == 0 && ls[22].rfind("F1 ok", 0) == 0 && ls[22].size() <= 80;
  }));
  ASSERT_TRUE(shell_line("917>:"));

  // quit: the tool ends with status 0 and the terminal is as it was (no full-screen view left).
  keys("C-]");
  text("quit");
  keys("Enter");
  ASSERT_TRUE(shows("tool-exit=0"));
  EXPECT_FALSE(any_line(lines(), [](const std::string& l) { return l.rfind(" Tovi Hub", 0) == 0; })) << screen();
}

}  // namespace
