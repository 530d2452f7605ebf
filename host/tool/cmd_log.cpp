// log: show and follow the device's log file.
#include <poll.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <stdexcept>

#include "commands.h"
#include "file_follower.h"

namespace tovi_host {

namespace {

constexpr int kFollowIntervalMs = 200;

// Prints the last `lines` lines of the file as they stand (a last line still
// being written stays open, so what is appended continues it); returns the
// offset read up to.
std::streamoff print_tail(std::ostream& out, const std::string& path, long lines) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t start = content.size();
  if (lines > 0) {
    size_t i = content.size();
    if (i > 0 && content[i - 1] == '\n') --i;  // the last line's own break
    long found = 0;
    start = 0;
    while (i > 0) {
      if (content[--i] == '\n' && ++found == lines) {
        start = i + 1;
        break;
      }
    }
  }
  out << content.substr(start);
  out.flush();
  return static_cast<std::streamoff>(content.size());
}

}  // namespace

int cmd_log(Context& ctx, const ParsedArgs& args) {
  expect_positional(args, 0, 0, "log --log-file PATH [--lines N] [--no-follow]");
  auto path = args.value("log-file");
  if (!path) {
    throw UsageError(
        "no log file: the device writes its log to its standard output; "
        "to show a log written to a file, pass --log-file PATH");
  }
  long lines = 10;
  if (auto v = args.value("lines")) lines = parse_integer(*v, 0, 1'000'000, "line count");
  std::streamoff offset = print_tail(ctx.io.out, *path, lines);
  if (args.has("no-follow")) return 0;

  // Follow: print what is appended, from the start of a new file when the device restarts.
  FileFollower follower(*path, offset);
  while (true) {
    ::poll(nullptr, 0, kFollowIntervalMs);
    ctx.io.out << follower.read_new();
    ctx.io.out.flush();
  }
}

namespace {

const CommandRegistration kRegistration{
    {"Device",
     50,
     {
         {"log",
          "--log-file PATH [--lines N] [--no-follow]",
          "show the device log",
          "The device writes its log to its standard output, or to a file: this shows the\n"
          "last lines of that file and follows it as it grows.\n"
          "--lines N     lines to show first (default 10)\n"
          "--no-follow   stop after those",
          {{"log-file", true}, {"lines", true}, {"no-follow", false}},
          cmd_log},
     }}};

}  // namespace

}  // namespace tovi_host
