// tovi-host: its command line (arguments, help, exit status, messages) and
// its commands against the fake board.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "args.h"
#include "fake_board.h"
#include "hex.h"
#include "sync_buffer.h"
#include "tool.h"

namespace hostlink_test {
namespace {

using tovi_host::run_tool;
using tovi_host::UsageError;

struct ToolRun {
  int status;
  std::string out;
  std::string err;
};

// Runs the tool inside the test process and captures both streams. The -1 stands where the console
// tests pass the descriptor to read commands from, so this helper suits commands that take no
// input.
ToolRun run(std::vector<std::string> args, bool tty = false) {
  std::ostringstream out, err;
  int status = run_tool(args, {out, err, -1, tty});
  return {status, out.str(), err.str()};
}

// ---- the command line without a device -----------------------------------------

struct CliCase {
  // Becomes part of the test's name, so it must be unique in the table and made of letters and
  // digits.
  const char* name;
  std::vector<std::string> args;
  int status;
  const char* err_has;  // "" for an empty stderr
  // The default matches whatever was printed, since an empty string is found in every string.
  const char* out_has = "";
};

// GoogleTest finds this by argument lookup and shows the case's name in its messages instead of
// the raw bytes of the struct.
void PrintTo(const CliCase& c, std::ostream* os) { *os << c.name; }

class ToolCommandLine : public testing::TestWithParam<CliCase> {};

TEST_P(ToolCommandLine, StatusAndMessage) {
  const CliCase& c = GetParam();
  ToolRun r = run(c.args);
  EXPECT_EQ(r.status, c.status) << r.err;
  // An empty expectation is a check too: stderr must then hold nothing at all. Otherwise the text
  // may stand anywhere in it.
  if (*c.err_has) {
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
  } else {
    EXPECT_EQ(r.err, "");
  }
  EXPECT_NE(r.out.find(c.out_has), std::string::npos) << r.out;
  if (c.status == 2) {
    EXPECT_NE(r.err.find("--help'."), std::string::npos) << "usage errors point to --help";
  }
}

// The expected messages below spell this path out again, so change them together.
const std::string kMissing = "/nonexistent-tovi-board";

// Status 2 is for a command line that is wrong in itself, status 1 for a correct one that fails
// when carried out. Several values sit just past a limit: channel 16, 10001 encoder steps, 0 ms
// per step. The 2040 hex digits make 1020 bytes, too many for one frame. In BadCount the -2 is
// taken as the value of --count and then refused as a number, not reported as an unknown option.
// The two cases without a board also show that --board-dir is accepted before and after the
// command.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToolCommandLine,
    testing::Values(
        CliCase{"Help", {"--help"}, 0, "", "Usage: tovi-host [--board-dir DIR] <command>"},
        CliCase{"HelpListsCommands", {"-h"}, 0, "", "\nFront panel and light:\n  key "},
        CliCase{"CommandHelp", {"send", "--help"}, 0, "", "Usage: tovi-host [--board-dir DIR] send <channel> <hex>"},
        CliCase{"HelpBeforeCommand", {"--help", "recv"}, 0, "", "--count N"},
        CliCase{"HelpCommand", {"help", "light"}, 0, "", "Print the status light's colour"},
        CliCase{"HelpUnknown", {"help", "nope"}, 2, "tovi-host: help: unknown command 'nope'"},
        CliCase{"NoCommand", {}, 2, "tovi-host: no command given"},
        CliCase{"UnknownCommand", {"frobnicate"}, 2, "tovi-host: unknown command 'frobnicate'"},
        CliCase{"UnknownOption", {"light", "--bright"}, 2, "tovi-host: light: unknown option '--bright'"},
        CliCase{"OptionWithoutValue", {"recv", "0", "--count"}, 2, "option '--count' needs a value"},
        CliCase{"FlagWithValue", {"light", "--watch=yes"}, 2, "option '--watch' takes no value"},
        CliCase{"ChannelTooHigh", {"send", "16", "00"}, 2, "invalid channel '16' (expected 0 to 15)"},
        CliCase{"ChannelNotANumber", {"send", "lights", "00"}, 2, "invalid channel 'lights'"},
        CliCase{"BadHexDigit", {"send", "3", "0g"}, 2, "'g' is not a hex digit"},
        CliCase{"OddHex", {"send", "3", "012"}, 2, "odd number of digits"},
        CliCase{"FrameTooBig", {"send", "3", std::string(2040, 'a')}, 2, "1020 bytes do not fit in one frame"},
        CliCase{"MissingArgument", {"send", "3"}, 2, "missing arguments; usage: send <channel> <hex>"},
        CliCase{"ExtraArgument", {"sync", "now"}, 2, "unexpected argument 'now'"},
        CliCase{"BadCount", {"recv", "0", "--count", "-2"}, 2, "invalid count '-2'"},
        CliCase{"BadTimeout", {"sync", "--timeout", "soon"}, 2, "invalid timeout 'soon'"},
        CliCase{"BadKey", {"key", "menu", "press"}, 2, "invalid key 'menu' (expected ok, back or start)"},
        CliCase{"BadKeyAction", {"key", "ok", "hold"}, 2, "invalid key action 'hold'"},
        CliCase{"BadSwitch", {"switch", "middle"}, 2, "invalid switch position 'middle'"},
        CliCase{"EncoderNotInteger", {"encoder", "1.5"}, 2, "invalid encoder steps '1.5'"},
        CliCase{"EncoderBeyondTheBoardsLimit", {"encoder", "10001"}, 2, "(expected -10000 to 10000)"},
        CliCase{"EncoderBadStepTime", {"encoder", "3", "0"}, 2, "invalid ms per step '0' (expected 1 to 1000)"},
        CliCase{"LogWithoutFile", {"log"}, 2, "pass --log-file PATH"},
        CliCase{"LogFileMissing", {"log", "--log-file", kMissing + "/log", "--no-follow"}, 1, "cannot open"},
        // A missing board is a failure, not a usage error.
        CliCase{"NoBoardIntercom",
                {"--board-dir", kMissing, "sync"},
                1,
                "tovi-host: sync: cannot connect to /nonexistent-tovi-board/intercom.sock: No such file or directory"},
        CliCase{"NoBoardControl",
                {"key", "ok", "tap", "--board-dir", kMissing},
                1,
                "cannot connect to /nonexistent-tovi-board/control.sock"}),
    [](const testing::TestParamInfo<CliCase>& info) { return std::string(info.param.name); });

// The flag beside each option name tells the parser whether it takes a value. The second
// --watch-like word counts as an argument only because it follows the bare double dash, so has()
// stays false.
TEST(ToolArgs, NegativeNumbersAreArgumentsAndDoubleDashEndsOptions) {
  auto a = tovi_host::parse_args({"-3", "--count=4", "--", "--watch"}, {{"count", true}, {"watch", false}});
  EXPECT_EQ(a.positional, (std::vector<std::string>{"-3", "--watch"}));
  EXPECT_EQ(a.value("count"), "4");
  EXPECT_FALSE(a.has("watch"));
  // Global options stop at the command name; the rest is the command's.
  auto g = tovi_host::parse_args({"--board-dir", "/b", "send", "--help"}, {{"board-dir", true}}, true);
  // Parsing stopped at "send", so the --help behind it is left among the positionals for the
  // command's own parse and does not set the global help flag.
  EXPECT_EQ(g.value("board-dir"), "/b");
  EXPECT_FALSE(g.help);
  EXPECT_EQ(g.positional, (std::vector<std::string>{"send", "--help"}));
}

// The completion script as bash runs it: what it offers after the words typed so far.
struct CompletionCase {
  const char* line;  // the words before the cursor; a trailing blank starts a new word
  // The offers in order, joined by single blanks as bash prints the array.
  const char* offered;
};

class ToolCompletion : public testing::TestWithParam<CompletionCase> {};

// Writes the script to a file, sources it in a real bash, fills in by hand the variables bash
// would set on a Tab press, calls the completion function and compares the offers it leaves in
// COMPREPLY.
TEST_P(ToolCompletion, OffersTheWordsThatFit) {
  // The process id keeps test programs running side by side apart. Cases within one program run in
  // turn and can reuse the name.
  const std::string script = "/tmp/tovi-host-completion-" + std::to_string(getpid());
  // The temporary stream is closed at the end of this statement, so the script is complete on disk
  // before bash reads it.
  std::ofstream(script) << run({"completion"}).out;
  std::string line = GetParam().line;
  std::string words = line;
  // Left for bash to work out: the index of the last word. "tovi-host key ok " gives four words
  // with the empty one added below, so the index is 3.
  std::string cword = "$((${#COMP_WORDS[@]} - 1))";
  // The shell would drop a trailing blank, so the new word being started is passed as an explicit
  // empty string.
  if (!line.empty() && line.back() == ' ') words += "\"\"";
  // The whole bash program stands in single quotes, so a case's line must not contain one. Errors
  // from bash are merged into the output and so show up in the comparison.
  std::string command = "bash -c 'source " + script + "; COMP_WORDS=(" + words + "); COMP_CWORD=" + cword +
                        "; _tovi_host; echo \"${COMPREPLY[*]}\"' 2>&1";
  std::string out;
  // If the pipe cannot be opened, the output stays empty and the comparison fails, because even an
  // empty offer ends in a newline.
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[512];
    while (fgets(buffer, sizeof buffer, p)) out += buffer;
    pclose(p);
  }
  std::filesystem::remove(script);
  EXPECT_EQ(out, std::string(GetParam().offered) + "\n") << command;
}

// The --board-dir case checks that the option's value is skipped when looking for the command. The
// "key ok" case checks that the first argument's choices are not offered again for the second.
INSTANTIATE_TEST_SUITE_P(Cases, ToolCompletion,
                         testing::Values(CompletionCase{"tovi-host ke", "key keys"},
                                         CompletionCase{"tovi-host --board-dir /b sw", "switch"},
                                         CompletionCase{"tovi-host key ", "ok back start --help --board-dir"},
                                         CompletionCase{"tovi-host key ok ", "--help --board-dir"},
                                         CompletionCase{"tovi-host shell -", "--help -c --timeout --board-dir"},
                                         CompletionCase{"tovi-host help li", "light lights"}));

TEST(ToolHex, AcceptedForms) {
  // No digits means no bytes and is not an error; sending an empty frame depends on it.
  EXPECT_EQ(tovi_host::parse_hex(""), std::vector<uint8_t>{});
  EXPECT_EQ(tovi_host::parse_hex("0x0A0b"), (std::vector<uint8_t>{0x0A, 0x0B}));
  EXPECT_EQ(tovi_host::parse_hex("01 02:03-ff"), (std::vector<uint8_t>{1, 2, 3, 0xFF}));
  // Separators may stand between whole bytes only, so this is not read as the byte 01.
  EXPECT_THROW(tovi_host::parse_hex("0 1"), UsageError);  // a separator inside a byte
  EXPECT_EQ(tovi_host::format_hex(std::vector<uint8_t>{0x00, 0xAB, 0x5F}), "00ab5f");
}

TEST(ToolLog, ShowsTheLastLines) {
  std::string path = "/tmp/tovi-host-log-test-" + std::to_string(getpid());
  // Each call replaces the file's content, and the stream is closed before the tool opens it.
  // Without --no-follow the run would go on waiting for new lines.
  auto show = [&](const std::string& content, const std::string& lines) {
    std::ofstream(path, std::ios::binary) << content;
    return run({"log", "--log-file", path, "--lines", lines, "--no-follow"});
  };
  EXPECT_EQ(show("a\nb\nc\n", "2").out, "b\nc\n");
  EXPECT_EQ(show("a\nb\nc\n", "10").out, "a\nb\nc\n");
  // An unfinished last line counts as one of the two and is printed as it is, with no newline
  // added.
  EXPECT_EQ(show("a\nb\npartial", "2").out, "b\npartial");
  EXPECT_EQ(show("a\nb\n", "0").out, "");
  EXPECT_EQ(show("", "3").out, "");
  EXPECT_EQ(show("a\nb\n", "1").status, 0);
  std::filesystem::remove(path);
}

// ---- commands against the fake board -------------------------------------------

// Ends a command running on a thread of its own, however the test ends.
struct StopAndJoin {
  // Must make the thread's work end, and must bear being called after the test has already ended
  // it, since the destructor calls it in either case.
  std::function<void()> stop;
  // Only a reference, so the thread has to be declared before the guard and outlive it.
  std::thread& thread;
  // A failed ASSERT returns from the test early, and destroying a thread that is still joinable
  // would terminate the program. Stopping comes first because join would otherwise wait for a
  // command that has no reason to end.
  ~StopAndJoin() {
    stop();
    if (thread.joinable()) thread.join();
  }
};

class ToolOnBoard : public testing::Test {
 protected:
  // Puts the board's directory in front of the command, where global options are read.
  ToolRun on_board(std::vector<std::string> args, bool tty = false) {
    args.insert(args.begin(), {"--board-dir", board->dir()});
    return run(args, tty);
  }
  // Held by pointer so that a test can destroy the board while a command is using it. GoogleTest
  // builds a new fixture for each test, so logs and sync counts start afresh. The link starts out
  // of sync, which leaves it to the tool to bring it up.
  std::unique_ptr<FakeBoard> board =
      std::make_unique<FakeBoard>(FakeBoard::Options{.in_sync_at_start = false, .light = {12, 34, 56}});
};

TEST_F(ToolOnBoard, SyncPrintsInSync) {
  ToolRun r = on_board({"sync"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "in sync\n");
  EXPECT_TRUE(board->wait_for([](FakeBoard::State& s) { return s.device->syncs() == 1; }));
}

TEST_F(ToolOnBoard, SendDeliversOneFrame) {
  ToolRun r = on_board({"send", "status-lights", "01 02 03"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  // The tool may finish before the board has read the frame, hence the wait. It is an ASSERT
  // because the code below indexes the frame list.
  ASSERT_TRUE(board->wait_for([](FakeBoard::State& s) { return s.device->frames().size() == 1; }));
  board->with_state([](FakeBoard::State& s) {
    EXPECT_EQ(s.device->frames()[0], (hostlink::Frame{3, {1, 2, 3}}));
    EXPECT_EQ(s.device->error(), "");
  });
  // A second run syncs again with the device that is now in sync.
  ASSERT_EQ(on_board({"send", "7", ""}).status, 0);
  ASSERT_TRUE(board->wait_for([](FakeBoard::State& s) { return s.device->frames().size() == 2; }));
  board->with_state([](FakeBoard::State& s) {
    EXPECT_EQ(s.device->frames()[1], (hostlink::Frame{7, {}}));
    // Each run makes its own sync, so two runs add up to two, even though the device was already
    // in sync at the second.
    EXPECT_EQ(s.device->syncs(), 2u);
  });
}

// The frame on channel 5 sits between the two wanted ones, so it would use up the count if it were
// counted: the second line of output would then be missing.
TEST_F(ToolOnBoard, RecvPrintsFramesAsHex) {
  board->device_send_frame(0, {0, 0, 1, 0});
  board->device_send_frame(5, {0xEE});  // another channel: not printed
  board->device_send_frame(0, {0, 0, 1, 1});
  ToolRun r = on_board({"recv", "input", "--count", "2", "--timeout", "10000"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "00000100\n00000101\n");
}

// A count of 0 sets no limit, so the timeout is the normal end of the run and gives status 0.
TEST_F(ToolOnBoard, RecvWithoutCountEndsWellAtItsTimeout) {
  board->device_send_frame(2, {0xAB});
  ToolRun r = on_board({"recv", "2", "--count", "0", "--timeout", "500"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ab\n");
}

// Without --count one frame is wanted, so here the same timeout is a failure, and the message says
// how far it got.
TEST_F(ToolOnBoard, RecvTimesOutWithWhatItGot) {
  ToolRun r = on_board({"recv", "1", "--timeout", "300"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tovi-host: recv: timed out after 0 of 1 frame(s)\n");
}

TEST_F(ToolOnBoard, ControlCommandsReachTheBoard) {
  EXPECT_EQ(on_board({"key", "ok", "tap"}).status, 0);
  EXPECT_EQ(on_board({"key", "start", "press"}).status, 0);
  EXPECT_EQ(on_board({"switch", "apps"}).status, 0);
  EXPECT_EQ(on_board({"encoder", "-3"}).status, 0);
  EXPECT_EQ(on_board({"encoder", "2", "10"}).status, 0);
  // Five runs leave six entries, because a tap is sent as a press and a release. The log is read
  // without waiting, which relies on a command being logged before its run returns.
  board->with_state([](FakeBoard::State& s) {
    EXPECT_EQ(s.control_log, (std::vector<std::string>{"key ok press", "key ok release", "key start press",
                                                       "switch apps", "encoder -3", "encoder 2 10"}));
  });
}

// The board's own reason is passed on to the user after the name of the command.
TEST_F(ToolOnBoard, RefusedControlCommandFails) {
  board->fail_control_with("switch is stuck");
  ToolRun r = on_board({"switch", "off"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tovi-host: switch: the device refused: switch is stuck\n");
}

TEST_F(ToolOnBoard, LightPrintsRgbWithASwatchOnATerminal) {
  EXPECT_EQ(on_board({"light"}).out, "12 34 56\n");
  // On a terminal the numbers are followed by four blanks with the light's colour as background,
  // then a reset so that the colour does not spill into later text. Without a terminal the line
  // stays plain for scripts.
  EXPECT_EQ(on_board({"light"}, true).out, "12 34 56 \033[48;2;12;34;56m    \033[0m\n");
}

TEST_F(ToolOnBoard, LightWatchPrintsEveryChange) {
  // The tool's thread writes these while the test reads them, which an ordinary string stream does
  // not allow.
  SyncBuffer out_buf, err_buf;
  std::ostream out(&out_buf), err(&err_buf);
  // Written by the tool's thread, so it is read only after the join.
  int status = -1;
  std::thread tool([&] {
    status = run_tool({"--board-dir", board->dir(), "light", "--watch"}, {out, err, -1, false});
  });
  // However the test ends, the board goes first so that the watch ends.
  StopAndJoin guard{[&] { board.reset(); }, tool};
  ASSERT_TRUE(out_buf.wait_for_text("12 34 56\n"));
  // The second entry has to be in before the light changes, or the change could come too early for
  // the watch to report it.
  ASSERT_TRUE(board->wait_for([](FakeBoard::State& s) { return s.control_log.size() == 2; }));  // watching
  board->set_light({12, 34, 56});  // no change: nothing printed
  board->set_light({1, 2, 3});
  ASSERT_TRUE(out_buf.wait_for_text("1 2 3\n"));
  board->set_light({0, 0, 0});
  ASSERT_TRUE(out_buf.wait_for_text("0 0 0\n"));
  // The waits above would also pass with an extra line in between. Comparing the whole text is
  // what shows that the unchanged colour printed nothing.
  EXPECT_EQ(out_buf.text(), "12 34 56\n1 2 3\n0 0 0\n");
  // Has to come before the join, since the watch has no other end. The guard's later reset of the
  // empty pointer does nothing.
  board.reset();  // the device goes away: the watch ends
  tool.join();
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err_buf.text(), "tovi-host: light: the device closed the control connection\n");
}

// Plays a whole session through a pipe. Each typed line is followed by a wait for its effect where
// the next step depends on it, so the order of traffic is fixed even though tool, board and test
// run on their own.
TEST_F(ToolOnBoard, ConsoleRunsCommandsAndShowsTraffic) {
  int in[2];
  ASSERT_EQ(pipe(in), 0);
  SyncBuffer out_buf;
  // Both streams share one buffer, so the waits find error messages as well as normal output.
  std::ostream out(&out_buf), err(&out_buf);
  int status = -1;
  std::thread tool([&] { status = run_tool({"--board-dir", board->dir(), "console"}, {out, err, in[0], false}); });
  StopAndJoin guard{[&] {
                      if (in[1] >= 0) ::close(in[1]);  // the end of input ends the console
                      // Marks the end as closed, so that a second call cannot close a descriptor
                      // number that has since been reused.
                      in[1] = -1;
                    },
                    tool};
  // A failed ASSERT in here leaves only this lambda; the test itself goes on to its next wait.
  auto type = [&](const std::string& line) {
    std::string l = line + "\n";
    ASSERT_EQ(::write(in[1], l.data(), l.size()), static_cast<ssize_t>(l.size()));
  };

  type("send 3 0a0b");  // queued until the link is in sync
  ASSERT_TRUE(out_buf.wait_for_text("link: in sync\n"));
  ASSERT_TRUE(board->wait_for([](FakeBoard::State& s) { return s.device->frames().size() == 1; }));
  board->device_send_frame(0, {0, 0, 2, 1});
  // The line gives channel number, channel name, payload length in brackets and the payload in
  // hex.
  ASSERT_TRUE(out_buf.wait_for_text("rx 0 input [4] 00000201\n"));

  type("key back tap");
  // The wait searches everything printed since the start, so a text to wait for must not have
  // appeared earlier in the session.
  ASSERT_TRUE(out_buf.wait_for_text("ok\n"));
  type("light --watch");
  ASSERT_TRUE(out_buf.wait_for_text("light 12 34 56\n"));
  // Press, release, the first reading of the light and the watch request make four. Only then is
  // the light changed.
  ASSERT_TRUE(board->wait_for([](FakeBoard::State& s) { return s.control_log.size() == 4; }));
  board->set_light({7, 8, 9});
  ASSERT_TRUE(out_buf.wait_for_text("light 7 8 9\n"));
  // A bad value and an unknown command each print an error and leave the console running, as the
  // commands after them show.
  type("switch sideways");
  ASSERT_TRUE(out_buf.wait_for_text("error: invalid switch position 'sideways'"));
  type("frobnicate");
  ASSERT_TRUE(out_buf.wait_for_text("error: unknown command 'frobnicate' (try help)\n"));
  type("sync");
  // Waits for the second sync to reach the device, so that the next frame is sent after it.
  ASSERT_TRUE(board->wait_for([](FakeBoard::State& s) { return s.device->syncs() == 2; }));
  type("send 1 ff");
  // Ends the console while the pipe's write end is still open; the guard closes that end later.
  type("quit");
  tool.join();
  ::close(in[0]);
  EXPECT_EQ(status, 0) << out_buf.text();
  // The last frame may still be on its way through the socket when the tool has quit.
  ASSERT_TRUE(board->wait_for([](FakeBoard::State& s) { return s.device->frames().size() == 2; }));
  board->with_state([](FakeBoard::State& s) {
    EXPECT_EQ(s.device->frames()[0], (hostlink::Frame{3, {0x0A, 0x0B}}));
    EXPECT_EQ(s.device->frames()[1], (hostlink::Frame{1, {0xFF}}));
    // The refused switch position is absent here: it was turned down without reaching the board.
    EXPECT_EQ(s.control_log, (std::vector<std::string>{"key back press", "key back release", "light", "watch light"}));
    EXPECT_EQ(s.device->error(), "");
  });
}

TEST_F(ToolOnBoard, ConsoleEndsAtTheEndOfInput) {
  int in[2];
  ASSERT_EQ(pipe(in), 0);
  const std::string script = "send 2 01\n";
  // Written in full before the tool starts. One short line fits in the pipe's buffer, so the write
  // does not block although nobody is reading yet.
  ASSERT_EQ(::write(in[1], script.data(), script.size()), static_cast<ssize_t>(script.size()));
  ::close(in[1]);
  // Plain string streams are enough here, because the tool runs on the test's own thread and is
  // finished when they are read.
  std::ostringstream out, err;
  EXPECT_EQ(run_tool({"--board-dir", board->dir(), "console"}, {out, err, in[0], false}), 0) << out.str();
  ::close(in[0]);
  // What was queued left before the console ended.
  ASSERT_TRUE(board->wait_for([](FakeBoard::State& s) { return s.device->frames().size() == 1; }));
}

}  // namespace
}  // namespace hostlink_test
