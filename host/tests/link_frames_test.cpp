// Frames and flow control once the link is in sync, and re-syncs that happen
// while frames are on the wire.
#include <gtest/gtest.h>

#include <numeric>

#include "test_world.h"

namespace hostlink_test {
namespace {

using hostlink::Frame;
using hostlink::LinkEvent;

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 31);
  return v;
}

DeviceModel::Options device_options(size_t fifo = 64, size_t chunk = hostlink::kFrameSize,
                                    Duration chunk_time = Duration{0}) {
  DeviceModel::Options o;
  o.fifo_size = fifo;
  o.tx_chunk = chunk;
  o.tx_chunk_time = chunk_time;
  return o;
}

hostlink::LinkConfig window(size_t bytes) {
  hostlink::LinkConfig c;
  c.rx_window = bytes;
  return c;
}

class LinkFrames : public testing::Test {
 protected:
  void start(DeviceModel::Options options = device_options(), hostlink::LinkConfig config = {}) {
    bench = std::make_unique<LinkBench>(options, config);
    ASSERT_TRUE(bench->run_until_both_in_sync());
  }
  bool run_until(const std::function<bool()>& done, Duration limit = 5s) { return bench->run_until(done, limit); }
  Time now() const { return bench->world.now(); }
  // Nothing of the host may reach a device that still receives frames.
  void expect_host_silent_before_handshake(Time since) {
    ASSERT_TRUE(bench->device.last_handshake_start());
    for (const auto& s : bench->wire.host_sent()) {
      if (s.time >= since) {
        EXPECT_GE(s.time, *bench->device.last_handshake_start()) << int(s.byte);
      }
    }
  }
  void expect_clean() {
    EXPECT_EQ(bench->device.error(), "");
    EXPECT_EQ(bench->wire.host_credit_violations(), 0u);
    EXPECT_EQ(bench->wire.device_credit_violations(), 0u);
    EXPECT_EQ(bench->device.credit_violations(), 0u);
  }
  std::unique_ptr<LinkBench> bench;
};

TEST_F(LinkFrames, BothWaysInOrderAcrossChannelsAndSizes) {
  // The device delivers in small pieces, as a UART with DMA would.
  start(device_options(64, 100, std::chrono::microseconds(90)));
  std::vector<Frame> host_got;
  for (uint8_t ch = 0; ch < hostlink::kChannelCount; ++ch) {
    bench->link->set_rx_callback(ch, [&](const Frame& f) { host_got.push_back(f); });
  }
  std::vector<Frame> sent;
  const size_t sizes[] = {0, 1, 462, 1018, 1019};
  for (size_t i = 0; i < std::size(sizes); ++i) {
    Frame f{static_cast<uint8_t>(i * 3), pattern(sizes[i], static_cast<uint8_t>(i))};
    sent.push_back(f);
    bench->link->send(f.channel, f.data);
    bench->device.send_frame(now(), f.channel, f.data);
  }
  ASSERT_TRUE(
      run_until([&] { return host_got.size() == sent.size() && bench->device.frames().size() == sent.size(); }));
  EXPECT_EQ(host_got, sent);
  EXPECT_EQ(bench->device.frames(), sent);
  EXPECT_EQ(bench->link->stats().frames_sent, sent.size());
  EXPECT_EQ(bench->link->stats().frames_received, sent.size());
  expect_clean();
}

TEST_F(LinkFrames, QueuedBeforeSyncLeaveAfterIt) {
  bench = std::make_unique<LinkBench>(device_options());
  bench->link->send(1, pattern(10, 1));
  bench->link->send(2, pattern(20, 2));
  EXPECT_EQ(bench->link->tx_pending(), 2u);
  ASSERT_TRUE(run_until([&] { return bench->device.frames().size() == 2; }));
  EXPECT_EQ(bench->device.frames()[0], (Frame{1, pattern(10, 1)}));
  EXPECT_EQ(bench->device.frames()[1], (Frame{2, pattern(20, 2)}));
  EXPECT_EQ(bench->link->tx_pending(), 0u);
}

TEST_F(LinkFrames, SendRefusesBadArguments) {
  start();
  EXPECT_THROW(bench->link->send(16, pattern(1, 0)), std::invalid_argument);
  EXPECT_THROW(bench->link->send(0, pattern(1020, 0)), std::invalid_argument);
  EXPECT_THROW(bench->link->set_rx_queue(16, true), std::invalid_argument);
  EXPECT_EQ(bench->link->tx_pending(), 0u);
  EXPECT_THROW(hostlink::Link(bench->wire, bench->world.clock, window(1023)), std::invalid_argument);
}

// A device whose receive callback is slow: its FIFO (the host's credit)
// fills and the host waits rather than overrun it.
TEST_F(LinkFrames, HostNeverSendsBeyondTheDevicesCredit) {
  start(device_options(16));
  bench->device.set_rx_hold(now(), true);
  for (uint8_t i = 0; i < 3; ++i) bench->link->send(i, pattern(700, i));
  bench->world.run_for(50ms);
  EXPECT_EQ(bench->link->stats().bytes_sent - bench->wire.host_sent().size(), 0u);
  EXPECT_TRUE(bench->device.frames().empty());
  EXPECT_EQ(bench->link->tx_pending(), 3u);
  bench->device.set_rx_hold(now(), false);
  ASSERT_TRUE(run_until([&] { return bench->device.frames().size() == 3; }));
  for (uint8_t i = 0; i < 3; ++i) EXPECT_EQ(bench->device.frames()[i], (Frame{i, pattern(700, i)}));
  expect_clean();
}

// Frames left in a queue hold their credit: with a window of two frames the
// device can send two, and one more for each frame popped.
TEST_F(LinkFrames, CreditReturnsAsQueuedFramesArePopped) {
  start(device_options(), window(2 * hostlink::kFrameSize));
  bench->link->set_rx_queue(1, true);
  for (uint8_t i = 0; i < 5; ++i) bench->device.send_frame(now(), 1, pattern(50, i));
  bench->world.run_for(100ms);
  EXPECT_EQ(bench->link->queued(1), 2u);
  EXPECT_EQ(bench->device.tx_pending(), 3u);

  EXPECT_EQ(bench->link->pop(1), (Frame{1, pattern(50, 0)}));
  bench->world.run_for(100ms);
  EXPECT_EQ(bench->link->queued(1), 2u);
  EXPECT_EQ(bench->device.tx_pending(), 2u);

  for (uint8_t i = 1; i < 5; ++i) {
    ASSERT_TRUE(run_until([&] { return bench->link->queued(1) > 0; }));
    EXPECT_EQ(bench->link->pop(1), (Frame{1, pattern(50, i)}));
  }
  EXPECT_FALSE(bench->link->pop(1).has_value());
  expect_clean();
}

TEST_F(LinkFrames, DroppedAndCallbackFramesReturnCreditAtOnce) {
  start(device_options(), window(hostlink::kFrameSize));
  unsigned on_two = 0;
  bench->link->set_rx_callback(2, [&](const Frame&) { ++on_two; });
  for (uint8_t i = 0; i < 4; ++i) bench->device.send_frame(now(), static_cast<uint8_t>(i % 2 ? 2 : 9), pattern(5, i));
  ASSERT_TRUE(run_until([&] { return bench->device.tx_pending() == 0 && on_two == 2; }));
  EXPECT_EQ(bench->link->stats().frames_received, 4u);
  expect_clean();
}

TEST_F(LinkFrames, FrameOnChannelBeyondTheTableDroppedLinkStaysUp) {
  start();
  auto f = hostlink::frame_encode(20, pattern(4, 0));
  bench->wire.inject_to_host({f.begin(), f.end()});
  EXPECT_TRUE(bench->saw(LinkEvent::Type::UnknownChannel));
  EXPECT_TRUE(bench->link->in_sync());
  bench->link->set_rx_queue(3, true);
  bench->device.send_frame(now(), 3, pattern(4, 1));
  ASSERT_TRUE(run_until([&] { return bench->link->queued(3) == 1; }));
}

// A corrupted frame means the alignment is gone: the host reports it and
// asks for a sync, after which frames flow again.
TEST_F(LinkFrames, CorruptedFrameReportedThenResync) {
  start();
  auto f = hostlink::frame_encode(3, pattern(10, 0));
  f[5] ^= 0xFF;
  bench->wire.inject_to_host({f.begin(), f.end()});
  EXPECT_TRUE(bench->saw(LinkEvent::Type::FrameError));
  EXPECT_TRUE(bench->saw(LinkEvent::Type::SyncLost));
  EXPECT_EQ(bench->link->stats().frame_errors, 1u);
  ASSERT_TRUE(run_until([&] { return bench->link->in_sync() && bench->device.syncs() == 2; }));
  bench->link->send(4, pattern(3, 3));
  ASSERT_TRUE(run_until([&] { return bench->device.frames().size() == 1; }));
  EXPECT_EQ(bench->device.frames()[0], (Frame{4, pattern(3, 3)}));
  expect_clean();
}

// A host request while the device is busy sending frames full of leaders:
// the device finishes its frame, and the host keeps taking frames until the
// handshake's first leader arrives where a frame would start.
TEST_F(LinkFrames, RequestInSyncDeliversFramesStillInFlight) {
  start(device_options(64, 64, std::chrono::microseconds(57)));
  std::vector<Frame> got;
  bench->link->set_rx_callback(5, [&](const Frame& f) { got.push_back(f); });
  const std::vector<uint8_t> leaders(1019, 0x55);
  bench->device.send_frame(now(), 5, leaders);
  bench->device.send_frame(now(), 5, leaders);
  bench->world.run_for(std::chrono::microseconds(300));  // part of the first frame is out
  Time requested = now();
  bench->link->request_sync();
  ASSERT_TRUE(run_until([&] { return bench->link->in_sync() && bench->device.syncs() == 2; }));
  expect_host_silent_before_handshake(requested);
  ASSERT_GE(got.size(), 1u);
  EXPECT_EQ(got[0], (Frame{5, leaders}));
  // The device's second frame went after the sync.
  ASSERT_TRUE(run_until([&] { return got.size() == 2; }));
  EXPECT_EQ(got[1], (Frame{5, leaders}));
  EXPECT_EQ(bench->link->stats().frame_errors, 0u);
  expect_clean();
}

// A host that starts while the device is in sync with an earlier host and
// streaming: the host does not know where frames begin, and must not send a
// byte until the device's reception has stopped for the handshake.
TEST_F(LinkFrames, FreshHostJoinsAStreamingDevice) {
  DeviceModel::Options o = device_options(64, 64, std::chrono::microseconds(57));
  o.boot_at = std::nullopt;
  bench = std::make_unique<LinkBench>(o);
  bench->device.force_in_sync(now());
  std::vector<uint8_t> worst(1019, 0x55);
  for (int i = 0; i < 4; ++i) bench->device.send_frame(now(), 7, worst);
  bench->world.run_for(std::chrono::microseconds(500));
  bench->link->request_sync();
  ASSERT_TRUE(run_until([&] { return bench->link->in_sync() && bench->device.in_sync(); }));
  EXPECT_EQ(bench->device.syncs(), 1u);
  expect_host_silent_before_handshake(Time{0});
  bench->link->send(1, pattern(8, 8));
  ASSERT_TRUE(run_until([&] { return bench->device.frames().size() == 1; }));
  EXPECT_EQ(bench->device.frames()[0], (Frame{1, pattern(8, 8)}));
  expect_clean();
}

// The host finishes the frame it is sending before it pulls the line: its
// tail would otherwise be read as frame data by the device.
TEST_F(LinkFrames, RequestWaitsForTheFrameBeingSent) {
  start(device_options(32));
  bench->device.set_rx_hold(now(), true);
  bench->link->send(6, pattern(900, 6));
  bench->world.run_for(5ms);  // 32 bytes out, the rest held back
  bench->link->request_sync();
  bench->world.run_for(5ms);
  EXPECT_TRUE(bench->wire.host_line_released());
  bench->device.set_rx_hold(now(), false);
  ASSERT_TRUE(run_until([&] { return bench->link->in_sync() && bench->device.syncs() == 2; }));
  ASSERT_EQ(bench->device.frames().size(), 1u);
  EXPECT_EQ(bench->device.frames()[0], (Frame{6, pattern(900, 6)}));
  expect_clean();
}

// A device that restarts (its pulse) while the host is half way through a
// frame: the host syncs again and sends the whole frame once more.
TEST_F(LinkFrames, DeviceRestartMidFrameFrameSentAgainWhole) {
  start(device_options(32));
  bench->device.set_rx_hold(now(), true);
  bench->link->send(2, pattern(600, 2));
  bench->link->send(3, pattern(10, 3));
  bench->world.run_for(5ms);
  bench->device.set_rx_hold(now(), false);
  bench->device.restart(now());
  ASSERT_TRUE(run_until([&] { return bench->device.frames().size() == 2; }));
  EXPECT_EQ(bench->device.frames()[0], (Frame{2, pattern(600, 2)}));
  EXPECT_EQ(bench->device.frames()[1], (Frame{3, pattern(10, 3)}));
  EXPECT_TRUE(bench->saw(LinkEvent::Type::SyncLost));
  EXPECT_EQ(bench->link->stats().syncs, 2u);
  expect_clean();
}

// A callback may send and request syncs from inside the engine.
TEST_F(LinkFrames, CallbacksMayCallBackIntoTheLink) {
  start();
  bench->link->set_rx_callback(1, [&](const Frame& f) { bench->link->send(2, f.data); });
  bench->link->set_event_callback([&](const LinkEvent& e) {
    bench->events.push_back(e);
    if (e.type == LinkEvent::Type::InSync) bench->link->send(3, pattern(2, 0));
  });
  bench->device.send_frame(now(), 1, pattern(30, 1));
  ASSERT_TRUE(run_until([&] { return bench->device.frames().size() == 1; }));
  EXPECT_EQ(bench->device.frames()[0], (Frame{2, pattern(30, 1)}));
  bench->link->request_sync();
  ASSERT_TRUE(run_until([&] { return bench->device.frames().size() == 2; }));
  EXPECT_EQ(bench->device.frames()[1], (Frame{3, pattern(2, 0)}));
  expect_clean();
}

}  // namespace
}  // namespace hostlink_test
