// The intercom socket: message coding, the transport's handling of a peer
// (credit, sync line, protocol abuse), and a link over a real socket to the
// fake board.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "fake_board.h"
#include "hostlink/board.h"
#include "hostlink/link.h"
#include "hostlink/poll_loop.h"
#include "hostlink/socket_transport.h"
#include "hostlink/wire_message.h"

namespace hostlink_test {
namespace {

using namespace hostlink;
using wire::Message;

// The bytes count up and wrap at 256, so the byte at index 4096 is 0 again. EncodesAndSplits
// relies on that to recognise the single byte left for the second data message.
std::vector<uint8_t> encode_data(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i);
  std::vector<uint8_t> out;
  wire::append_data(out, bytes);
  return out;
}

TEST(WireMessage, EncodesAndSplits) {
  std::vector<uint8_t> out;
  wire::append_sync(out, false);
  // The first credit message carries the 32-bit maximum, 0xFFFFFFFF, and the second the remaining
  // 6, so the sum is still 0x100000005.
  wire::append_credit(out, 0x1'0000'0005ull);  // beyond 32 bits: two messages
  auto data = encode_data(4097);               // two messages: 4096 + 1
  out.insert(out.end(), data.begin(), data.end());

  wire::MessageReader reader;
  std::vector<Message> got;
  // Feeding single bytes makes the reader keep a partial header or payload from one call to the
  // next, as it must when a stream socket cuts messages anywhere.
  for (uint8_t b : out) ASSERT_TRUE(reader.feed(std::span(&b, 1), got));  // byte by byte
  // One sync, two credit and two data messages, in the order they were appended.
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0].type, 'S');
  EXPECT_FALSE(got[0].released());
  EXPECT_EQ(got[1].credit(), 0xFFFFFFFFu);
  EXPECT_EQ(got[2].credit(), 6u);
  EXPECT_EQ(got[3].payload.size(), 4096u);
  EXPECT_EQ(got[4].payload, std::vector<uint8_t>{0});
  // Nothing for empty input.
  std::vector<uint8_t> none;
  wire::append_data(none, {});
  wire::append_credit(none, 0);
  EXPECT_TRUE(none.empty());
}

struct MalformedCase {
  const char* name;
  std::vector<uint8_t> bytes;
  const char* error;
};

// Makes gtest print a failing case by its name.
void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

class WireMalformed : public testing::TestWithParam<MalformedCase> {};

// Refused at the header: the reader never waits for a bogus length's bytes.
TEST_P(WireMalformed, RefusedWithAReason) {
  wire::MessageReader reader;
  std::vector<Message> got;
  // The whole case goes in with one call, and the refusal must leave no message behind in the
  // output.
  EXPECT_FALSE(reader.feed(GetParam().bytes, got));
  EXPECT_EQ(reader.error(), GetParam().error);
  EXPECT_TRUE(got.empty());
  // These bytes are a well-formed sync message, so only the remembered failure can make the reader
  // refuse them. After an error the message boundaries are lost, and reading on could take payload
  // for a header.
  EXPECT_FALSE(reader.feed(std::vector<uint8_t>{'S', 1, 0, 1}, got));  // stays failed
}

// A header is the type and a two-byte length, low byte first: 0x01, 0x10 is 0x1001, or 4097, one
// over the limit. That case supplies no payload, so the length alone must be enough to refuse it.
// SyncBadValue has a correct header and is refused for its value.
INSTANTIATE_TEST_SUITE_P(
    Cases, WireMalformed,
    testing::Values(MalformedCase{"UnknownType", {'X', 0, 0}, "unknown message type 0x58"},
                    MalformedCase{"DataTooLong", {'D', 0x01, 0x10}, "data message of 4097 bytes (limit 4096)"},
                    MalformedCase{"CreditWrongSize", {'C', 2, 0, 1, 2}, "credit message of 2 bytes (must be 4)"},
                    MalformedCase{"SyncWrongSize", {'S', 0, 0}, "sync message of 0 bytes (must be 1)"},
                    MalformedCase{"SyncBadValue", {'S', 1, 0, 7}, "sync message with value 7 (must be 0 or 1)"}),
    [](const testing::TestParamInfo<MalformedCase>& info) { return std::string(info.param.name); });

// ---- the transport against a raw peer --------------------------------------------

struct Recorder : TransportEvents {
  std::vector<uint8_t> bytes;
  // Keeps each reported level in order, so a test can tell a missing report from a repeated one.
  std::vector<bool> levels;
  unsigned credits = 0;
  // Stays empty until the transport reports that it closed.
  std::string closed;
  void on_transport_bytes(std::span<const uint8_t> b) override { bytes.insert(bytes.end(), b.begin(), b.end()); }
  void on_transport_credit() override { ++credits; }
  void on_transport_sync_level(bool released) override { levels.push_back(released); }
  void on_transport_closed(const std::string& reason) override { closed = reason; }
};

class SocketPeer : public testing::Test {
 protected:
  // A socket pair stands in for the device: the transport gets one end and the test writes raw
  // bytes to the other. No poll loop runs here, so the transport reads only when a test calls
  // handle_readable.
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    peer_ = fds[1];
    transport_ = std::make_unique<SocketTransport>(fds[0]);
    transport_->set_events(&recorder_);
  }
  void TearDown() override { ::close(peer_); }

  // The bytes are in the socket before handle_readable is called, so the recorder already shows
  // their effect when this returns and the tests need no waiting.
  void peer_write(const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(::write(peer_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    transport_->handle_readable();
  }
  // Everything the transport wrote so far, decoded.
  std::vector<Message> peer_read() {
    // Each call returns only the messages written since the call before. The zero timeout in poll
    // ends the loop once the socket is empty, and reader_ is a member so that a message cut
    // between two reads is completed by the next one.
    std::vector<Message> got;
    uint8_t buffer[65536];
    pollfd p{peer_, POLLIN, 0};
    while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
      ssize_t n = ::read(peer_, buffer, sizeof buffer);
      if (n <= 0) break;
      reader_.feed(std::span<const uint8_t>(buffer, static_cast<size_t>(n)), got);
    }
    return got;
  }
  static std::vector<uint8_t> credit(uint32_t n) {
    std::vector<uint8_t> out;
    wire::append_credit(out, n);
    return out;
  }
  static std::vector<uint8_t> sync(bool release) {
    std::vector<uint8_t> out;
    wire::append_sync(out, release);
    return out;
  }

  int peer_ = -1;
  std::unique_ptr<SocketTransport> transport_;
  Recorder recorder_;
  wire::MessageReader reader_;
};

TEST_F(SocketPeer, AnnouncesItsLineAndCreditOnConnect) {
  // The sync message is expected ahead of the credit although the test never drives the line: the
  // transport announces its released line by itself.
  transport_->grant(4096);
  auto got = peer_read();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].type, 'S');
  EXPECT_TRUE(got[0].released());
  EXPECT_EQ(got[1].type, 'C');
  EXPECT_EQ(got[1].credit(), 4096u);
}

TEST_F(SocketPeer, SendsNoMoreThanThePeersCredit) {
  // Discards the sync message sent on connecting, so that the count below covers only what the
  // sends produce.
  peer_read();
  std::vector<uint8_t> payload(100, 0x42);
  transport_->send(payload);  // no credit yet
  peer_write(credit(30));
  // The full 30 are still there, so the earlier send without credit was not kept back and sent
  // when the credit came.
  EXPECT_EQ(transport_->tx_credit(), 30u);
  EXPECT_EQ(recorder_.credits, 1u);
  // Of the 100 bytes offered, 30 go out in one data message and use up the credit; the other 70
  // are not sent.
  transport_->send(payload);
  EXPECT_EQ(transport_->tx_credit(), 0u);
  auto got = peer_read();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].payload.size(), 30u);
}

TEST_F(SocketPeer, LineLevelIsBothDrives) {
  peer_write(sync(false));
  peer_write(sync(true));
  EXPECT_EQ(recorder_.levels, (std::vector<bool>{false, true}));
  // The line is high only while both ends release it. With the host pulling, the peer's low and
  // high below change nothing, so the recorder stays at two reports; the host's own pull is not
  // reported either.
  transport_->drive_sync(false);
  EXPECT_FALSE(transport_->sync_level());
  peer_write(sync(false));  // already low: no change to report
  peer_write(sync(true));
  EXPECT_EQ(recorder_.levels.size(), 2u);
  // The released line announced on connecting, then the host's pull.
  auto got = peer_read();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_FALSE(got[1].released());
}

TEST_F(SocketPeer, DeliversDataWithinTheGrant) {
  transport_->grant(10);
  peer_write({'D', 3, 0, 1, 2, 3});
  peer_write({'D', 0, 0});  // an empty data message is harmless
  EXPECT_EQ(recorder_.bytes, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_TRUE(transport_->is_open());
}

struct AbuseCase {
  const char* name;
  std::vector<uint8_t> bytes;
  // The complete text, compared both with the reason passed to the event and with close_reason().
  const char* reason;
};

void PrintTo(const AbuseCase& c, std::ostream* os) { *os << c.name; }

// SocketPeer already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would add a second Test base.
class SocketAbuse : public SocketPeer, public testing::WithParamInterface<AbuseCase> {};

// Whatever the device sends, the host disconnects with a reason.
TEST_P(SocketAbuse, DisconnectsWithAReason) {
  // A grant of 4 puts the five bytes of DataBeyondCredit one over, while the single good byte of
  // GoodDataThenGarbage fits.
  transport_->grant(4);
  peer_write(GetParam().bytes);
  EXPECT_FALSE(transport_->is_open());
  EXPECT_EQ(recorder_.closed, GetParam().reason);
  EXPECT_EQ(transport_->close_reason(), GetParam().reason);
  // These pass by returning: neither call may throw on a closed transport.
  transport_->send(std::vector<uint8_t>{1});  // harmless once closed
  transport_->grant(1);
}

// GoodDataThenGarbage puts both messages into one write, so the error turns up after a valid
// message in the same input. Its bad sync message is refused on the length 5, without the five
// bytes ever arriving.
INSTANTIATE_TEST_SUITE_P(
    Cases, SocketAbuse,
    testing::Values(AbuseCase{"DataBeyondCredit",
                              {'D', 5, 0, 1, 2, 3, 4, 5},
                              "protocol error from the device: 5 data bytes beyond its credit of 4"},
                    AbuseCase{
                        "MalformedMessage", {'Q', 0, 0}, "protocol error from the device: unknown message type 0x51"},
                    AbuseCase{"GoodDataThenGarbage",
                              {'D', 1, 0, 9, 'S', 5, 0},
                              "protocol error from the device: sync message of 5 bytes (must be 1)"}),
    [](const testing::TestParamInfo<AbuseCase>& info) { return std::string(info.param.name); });

TEST_F(SocketPeer, PeerClosingIsReported) {
  ::close(peer_);
  peer_ = ::dup(0);  // keep TearDown's close harmless
  // The read finds the end of the stream. An orderly close gets its own reason, without the
  // protocol error prefix.
  transport_->handle_readable();
  EXPECT_EQ(recorder_.closed, "the device closed the connection");
}

TEST(SocketConnect, MissingSocketNamesThePath) {
  try {
    SocketTransport::connect("/nonexistent-dir/intercom.sock");
    FAIL() << "connected to nothing";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "cannot connect to /nonexistent-dir/intercom.sock: No such file or directory");
  }
  // 200 characters do not fit into the path field of a Unix socket address, which holds 108 bytes
  // on Linux.
  EXPECT_THROW(SocketTransport::connect(std::string(200, 'x')), std::runtime_error);
}

// ---- a link over the socket to the fake board -------------------------------------

struct SocketLinkRig {
  // Connects while constructing, so the board must exist first, and a failed connect throws out of
  // the constructor.
  explicit SocketLinkRig(FakeBoard& board)
      : transport(SocketTransport::connect(intercom_socket_path(board.dir()))), link(*transport, clock), loop(clock) {
    loop.add_link(*transport, link);
  }
  bool run_until(const std::function<bool()>& done) {
    // The deadline is only a guard against a hang; it is taken from the same clock the loop was
    // built with.
    return loop.run_until(done, clock.now() + std::chrono::seconds(10));
  }
  // The host's loop keeps running meanwhile: the device needs its credit.
  bool run_until(FakeBoard& board, const std::function<bool(FakeBoard::State&)>& pred) {
    return run_until([&] { return board.check(pred); });
  }
  // The order of these members matters: link is built from the transport and the clock, and loop
  // from the clock, so both must come after them. Destruction runs in reverse, with the loop
  // first.
  SteadyClock clock;
  std::unique_ptr<SocketTransport> transport;
  Link link;
  PollLoop loop;
};

TEST(SocketLink, SyncsWithABootingDeviceAndCarriesFrames) {
  FakeBoard board;
  SocketLinkRig rig(board);
  ASSERT_TRUE(rig.run_until([&] { return rig.link.in_sync(); })) << link_state_text(rig.link.state());
  // The payload consists of 0x55, the handshake's leader byte, which has to pass as plain data
  // once both ends are in sync.
  rig.link.send(IntercomChannelStatusLights, std::vector<uint8_t>(8, 0x55));
  // The loop does not run between this line and the next, so the queue is switched on before the
  // host reads the frame.
  board.device_send_frame(IntercomChannelInput, {0, 0, 1, 0});
  rig.link.set_rx_queue(IntercomChannelInput, true);
  ASSERT_TRUE(rig.run_until([&] { return rig.link.queued(IntercomChannelInput) == 1; }));
  EXPECT_EQ(rig.link.pop(IntercomChannelInput), (Frame{0, {0, 0, 1, 0}}));
  ASSERT_TRUE(rig.run_until(board, [](FakeBoard::State& s) { return s.device->frames().size() == 1; }));
  board.with_state([](FakeBoard::State& s) {
    EXPECT_EQ(s.device->frames()[0], (Frame{3, std::vector<uint8_t>(8, 0x55)}));
    EXPECT_EQ(s.device->error(), "");
    EXPECT_EQ(s.protocol_errors, 0u);
  });
}

TEST(SocketLink, HostRequestResyncsADeviceAlreadyInSync) {
  FakeBoard board(FakeBoard::Options{.in_sync_at_start = true});
  SocketLinkRig rig(board);
  rig.link.request_sync();
  ASSERT_TRUE(rig.run_until([&] { return rig.link.in_sync(); })) << link_state_text(rig.link.state());
  // The host can finish before the device has handled its last bytes, so this waits instead of
  // checking once.
  ASSERT_TRUE(board.wait_for([](FakeBoard::State& s) { return s.device->syncs() == 1; }));
  rig.link.send(1, std::vector<uint8_t>{7});
  ASSERT_TRUE(rig.run_until(board, [](FakeBoard::State& s) { return s.device->frames().size() == 1; }));
}

TEST(SocketLink, BusyDeviceIsTriedAgain) {
  FakeBoard board(FakeBoard::Options{.refuse_first = 2});
  SocketLinkRig rig(board);
  ASSERT_TRUE(rig.run_until([&] { return rig.link.in_sync(); })) << link_state_text(rig.link.state());
  // The connection attempts are repeated inside connect, before the rig's loop starts. Refused
  // attempts are counted apart from the one connection that was accepted.
  EXPECT_TRUE(board.check([](FakeBoard::State& s) { return s.refused == 2 && s.intercom_connections == 1; }));
}

TEST(SocketLink, DeviceBusyForTooLongIsAnError) {
  FakeBoard board(FakeBoard::Options{.refuse_first = 1000});
  try {
    // 1000 refusals are more than connect can use up in 100 ms, so the time limit ends the
    // attempts and the error names a busy device instead of a failed connection.
    SocketTransport::connect(intercom_socket_path(board.dir()), std::chrono::milliseconds(100));
    FAIL() << "connected to a busy device";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "the device at " + intercom_socket_path(board.dir()) + " is busy with another host");
  }
}

TEST(SocketLink, DeviceThatBreaksTheProtocolClosesTheLink) {
  FakeBoard board;
  SocketLinkRig rig(board);
  std::vector<LinkEvent> events;
  rig.link.set_event_callback([&](const LinkEvent& e) { events.push_back(e); });
  // A Unix socket connect can return before the other side accepts, so the raw bytes wait until
  // the board has its connection.
  ASSERT_TRUE(board.wait_for([](FakeBoard::State& s) { return s.intercom_connections == 1; }));
  board.send_raw_intercom({'Z', 0, 0});
  ASSERT_TRUE(rig.run_until([&] { return rig.link.state() == LinkState::Closed; }));
  // back() on an empty vector is undefined, so the test stops here if no event came.
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().type, LinkEvent::Type::Closed);
  EXPECT_EQ(events.back().detail, "protocol error from the device: unknown message type 0x5A");
  // Unlike the transport, which ignores a send once closed, the link throws.
  EXPECT_THROW(rig.link.send(1, std::vector<uint8_t>{1}), std::runtime_error);
}

}  // namespace
}  // namespace hostlink_test
