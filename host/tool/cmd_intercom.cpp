// sync, send, recv: the intercom link.
#include <ostream>
#include <stdexcept>

#include "commands.h"
#include "frame_format.h"
#include "hex.h"
#include "verbs.h"

namespace tovi_host {

using hostlink::Duration;

int cmd_sync(Context& ctx, const ParsedArgs& args) {
  expect_positional(args, 0, 0, "sync [--timeout MS]");
  // A default is given, so the result is dereferenced without a test. recv passes nullopt instead
  // and has to check for an absent time-out.
  auto timeout = *timeout_option(args, kDefaultSyncTimeout);
  ctx.intercom().sync(timeout);
  ctx.io.out << "in sync\n";
  return 0;
}

int cmd_send(Context& ctx, const ParsedArgs& args) {
  expect_positional(args, 2, 2, "send <channel> <hex>");
  // The channel, the bytes, their number and the time-out are all checked before the intercom
  // session is requested, so a typing mistake is reported without involving the device.
  uint8_t channel = parse_channel(args.positional[0]);
  std::vector<uint8_t> data = parse_hex(args.positional[1]);
  // The limit comes from kFrameMaxData, but the 1019 in the message and in the help text is
  // written by hand and must be changed along with it.
  if (data.size() > hostlink::kFrameMaxData) {
    throw UsageError(std::to_string(data.size()) + " bytes do not fit in one frame (at most 1019)");
  }
  auto timeout = *timeout_option(args, kDefaultSyncTimeout);
  IntercomSession& s = ctx.intercom();
  s.sync(timeout);
  s.link().send(channel, data);
  // The same time-out is applied afresh to the sync and to the flush, so with the default of 5
  // seconds the two waits can add up to 10.
  s.flush(timeout);
  return 0;
}

int cmd_recv(Context& ctx, const ParsedArgs& args) {
  expect_positional(args, 1, 1, "recv <channel> [--count N] [--timeout MS]");
  uint8_t channel = parse_channel(args.positional[0]);
  long count = 1;
  if (auto v = args.value("count")) count = parse_integer(*v, 0, 1'000'000'000, "count");
  auto timeout = timeout_option(args, std::nullopt);
  std::optional<hostlink::Time> until;
  // The deadline is fixed before the session is requested, so connecting and synchronising use up
  // part of --timeout.
  if (timeout) until = ctx.clock.now() + *timeout;
  // Time left until the deadline, or nullopt for no limit. With --timeout 3000 and 1200 ms spent,
  // it gives 1800 ms; past the deadline it gives 0, not a negative wait.
  auto remaining = [&]() -> std::optional<Duration> {
    if (!until) return std::nullopt;
    return std::max<Duration>(*until - ctx.clock.now(), Duration{0});
  };

  IntercomSession& s = ctx.intercom();
  long got = 0;
  // Set before the sync, so that a frame arriving right after it already has a receiver. Each line
  // is flushed so a reader on a pipe gets frames as they come.
  s.link().set_rx_callback(channel, [&](const hostlink::Frame& f) {
    ctx.io.out << format_frame_hex(f) << "\n";
    ctx.io.out.flush();
    ++got;
  });
  s.link().set_event_callback([&](const hostlink::LinkEvent& e) {
    // Corrupted frames are reported on the error stream, which keeps the output pure hex. They do
    // not add to got.
    if (e.type == hostlink::LinkEvent::Type::FrameError) ctx.io.err << "tovi-host: recv: " << e.detail << "\n";
  });
  s.sync(remaining().value_or(kDefaultSyncTimeout));
  // With --count 0 the condition never holds, so only the deadline, if there is one, ends the
  // wait. Using >= also covers several frames being handled between two checks.
  bool done = s.run_until([&] { return count > 0 && got >= count; }, remaining());
  // Running out of time is an error only when a count was asked for: --count 3 with two frames
  // received fails with "timed out after 2 of 3 frame(s)", while --count 0 ends with 0.
  if (!done && count > 0) {
    throw std::runtime_error("timed out after " + std::to_string(got) + " of " + std::to_string(count) + " frame(s)");
  }
  return 0;
}

namespace {

const OptionSpec kTimeout{"timeout", true};

// channel_names() is called while static objects are being built, before main, so it must not
// depend on objects in other files that may not be constructed yet.
const CommandRegistration kRegistration{
    {"Intercom",
     10,
     {
         {"sync",
          "[--timeout MS]",
          "connect to the device and synchronise the intercom",
          "Requests a sync over the sync line and runs the byte handshake; prints \"in sync\".\n"
          "--timeout MS  give up after MS milliseconds (default 5000)",
          {kTimeout},
          cmd_sync},
         {"send",
          "<channel> <hex> [--timeout MS]",
          "send one frame",
          "Synchronises, then sends one frame on <channel> (0 to 15 or a name: input, wifi,\n"
          "wifi-data, status-lights, cli, ble, crypto-backup, matter, debug) carrying the\n"
          "bytes <hex> (up to 1019; blanks, ':' or '-' may separate them).\n"
          "--timeout MS  for the sync and the send each (default 5000)",
          {kTimeout},
          cmd_send,
          channel_names()},
         {"recv",
          "<channel> [--count N] [--timeout MS]",
          "print received frames as hex",
          "Synchronises, then prints the data of each frame received on <channel>, one line\n"
          "per frame, in hex.\n"
          "--count N     stop after N frames (default 1; 0: until the time-out or for ever)\n"
          "--timeout MS  fail when they have not all arrived after MS milliseconds",
          {{"count", true}, kTimeout},
          cmd_recv,
          channel_names()},
     }}};

}  // namespace

}  // namespace tovi_host
