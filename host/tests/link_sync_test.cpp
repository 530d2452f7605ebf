// The link's sync against the device model in virtual time: who starts it,
// lost and stray bytes, a late device. Each case ends with frames both ways,
// which only arrive intact when both ends agree on the frame alignment.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "test_world.h"

namespace hostlink_test {
namespace {

using hostlink::Handshake;
using hostlink::LinkEvent;

struct SyncCase {
  const char* name;
  DeviceModel::Options device;
  std::function<void(LinkBench&)> setup;
  unsigned min_fallbacks = 0;
};

void PrintTo(const SyncCase& c, std::ostream* os) { *os << c.name; }

DeviceModel::Options booting_at(std::optional<Time> t) {
  DeviceModel::Options o;
  o.boot_at = t;
  return o;
}

void expect_frames_both_ways(LinkBench& b) {
  const std::vector<uint8_t> to_device = {1, 2, 3, 0x55, 0xAA};
  const std::vector<uint8_t> to_host = {0x55, 0x55, 9};
  b.link->set_rx_queue(IntercomChannelInput, true);
  b.link->send(IntercomChannelStatusLights, to_device);
  b.device.send_frame(b.world.now(), IntercomChannelInput, to_host);
  ASSERT_TRUE(b.run_until([&] { return !b.device.frames().empty() && b.link->queued(0) > 0; }, 1s));
  EXPECT_EQ(b.device.frames().back(), (hostlink::Frame{3, to_device}));
  EXPECT_EQ(b.link->pop(0), (hostlink::Frame{0, to_host}));
}

class LinkSync : public testing::TestWithParam<SyncCase> {};

TEST_P(LinkSync, EndsInSyncWithFramesFlowing) {
  const SyncCase& c = GetParam();
  LinkBench b(c.device);
  if (c.setup) c.setup(b);
  ASSERT_TRUE(b.run_until_both_in_sync(10s))
      << "host " << hostlink::link_state_text(b.link->state()) << ", device error '" << b.device.error() << "'";
  EXPECT_TRUE(b.saw(LinkEvent::Type::InSync));
  EXPECT_EQ(b.device.syncs(), 1u);
  EXPECT_GE(b.link->handshake_fallbacks(), c.min_fallbacks);
  expect_frames_both_ways(b);
  b.world.run_for(200ms);
  EXPECT_EQ(b.device.error(), "");
  EXPECT_TRUE(b.link->in_sync());
  EXPECT_EQ(b.wire.host_credit_violations(), 0u);
  EXPECT_EQ(b.wire.device_credit_violations(), 0u);
  EXPECT_EQ(b.device.credit_violations(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinkSync,
    testing::Values(
        SyncCase{"DevicePulsesAtStart", booting_at(Time{0}), nullptr},
        SyncCase{"HostRequestsWhileTheDeviceIsInSync", booting_at(std::nullopt),
                 [](LinkBench& b) {
                   b.device.force_in_sync(b.world.now());
                   b.link->request_sync();
                 }},
        SyncCase{"HostRequestsAsTheDeviceStarts", booting_at(Time{0}), [](LinkBench& b) { b.link->request_sync(); }},
        // The device is not armed until its first sync, so the host's pulls go
        // unanswered; its own pulse 3 s later starts the sync.
        SyncCase{"LateDevice", booting_at(std::chrono::seconds(3)), [](LinkBench& b) { b.link->request_sync(); }},
        SyncCase{"DevicesFirstLeadersLost", booting_at(Time{0}), [](LinkBench& b) { b.wire.lose_device_bytes(40); }},
        // Every leader of the first attempt is lost: the device fails it,
        // waits, pulses again and the second attempt succeeds.
        SyncCase{"DevicesWholeFirstAttemptLost", booting_at(Time{0}),
                 [](LinkBench& b) { b.wire.lose_device_bytes(201); }},
        // A noise byte 0xAA while the device is in step one: the host answers
        // it, the device drops the answer and keeps polling; the host sees its
        // leaders while settling and starts over.
        // (The device's first leader is lost so that the host's answer reaches
        // the device before any leader of the host does.)
        SyncCase{"StrayAnswerWhileTheDeviceIsInStepOne", booting_at(Time{0}),
                 [](LinkBench& b) {
                   b.wire.lose_device_bytes(1);
                   b.world.at(Time{1000}, [&b] { b.wire.inject_to_host({0x00, 0xAA}); });
                 },
                 1},
        // A lone noise 0x55 after the host answered must not make it send again
        // into the device's frame stream.
        SyncCase{"StrayLeaderWhileSettling", booting_at(Time{0}),
                 [](LinkBench& b) {
                   ASSERT_TRUE(b.run_until([&] { return b.link->handshake_phase() == Handshake::Phase::Settling; }));
                   b.world.after(10ms, [&b] { b.wire.inject_to_host({0x55}); });
                 }},
        // The host shows up after the device's first pulse: the first attempt's
        // leaders come with no pulse and the host does not know the alignment.
        SyncCase{"HostMissesThePulse", booting_at(Time{0}),
                 [](LinkBench& b) {
                   b.wire.hide_device_sync(true);
                   b.wire.lose_device_bytes(60);
                   b.world.at(Time{1000}, [&b] { b.link->request_sync(); });
                 }}),
    [](const testing::TestParamInfo<SyncCase>& info) { return std::string(info.param.name); });

// Before the device has started its handshake, the host sends nothing: a byte
// then would be taken as frame data by a device still receiving frames.
TEST(LinkSyncQuiet, HostSilentUntilTheDeviceLeads) {
  LinkBench b(booting_at(std::chrono::seconds(3)));
  b.link->request_sync();
  b.world.run_for(2900ms);
  EXPECT_TRUE(b.wire.host_sent().empty());
  ASSERT_TRUE(b.run_until_both_in_sync());
  for (const auto& s : b.wire.host_sent()) EXPECT_GE(s.time, Time{std::chrono::seconds(3)});
}

TEST(LinkSyncQuiet, HostPullsAgainWhenTheDeviceDoesNotReact) {
  LinkBench b(booting_at(std::nullopt));
  b.link->request_sync();
  bool was_released = b.wire.host_line_released();
  unsigned pulls = was_released ? 0 : 1;
  // Count the host's falling edges over 5 s of a device that never answers.
  for (int i = 0; i < 5000; ++i) {
    b.world.run_for(1ms);
    bool released = b.wire.host_line_released();
    if (was_released && !released) ++pulls;
    was_released = released;
  }
  EXPECT_EQ(pulls, 3u);  // at 0 s, 2 s and 4 s
  EXPECT_EQ(b.link->state(), hostlink::LinkState::Syncing);
}

}  // namespace
}  // namespace hostlink_test
