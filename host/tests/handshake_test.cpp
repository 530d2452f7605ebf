// The host's handshake machine against scripted device bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostlink/handshake.h"

namespace {

using namespace std::chrono_literals;
using hostlink::Handshake;
using hostlink::Time;
using Phase = Handshake::Phase;

// Bytes handed over in one receive call with one time stamp. Bytes in the same Arrival count as
// back to back; bytes in separate ones have a gap the machine can measure.
struct Arrival {
  Time at;
  std::vector<uint8_t> bytes;
};

struct HandshakeCase {
  const char* name;
  // Passed to start(). When true, the first leader is answered at once; when false, the machine
  // stays in Confirming until leaders arrive spaced out with nothing between them.
  bool confirmed;
  std::vector<Arrival> arrivals;
  // Time of the last advance, after all arrivals. It decides whether the settle time has run out:
  // with the 0xAA at 5 ms, an end of 44 is still Settling and 46 is Done.
  Time end;
  // All bytes the host sends over the whole script, in order, so one answer too many fails the
  // case just as a missing one does.
  std::vector<uint8_t> expected_sent;
  Phase expected_phase;
};

void PrintTo(const HandshakeCase& c, std::ostream* os) { *os << c.name; }

constexpr Time ms(long v) { return std::chrono::milliseconds(v); }

class HandshakeScript : public testing::TestWithParam<HandshakeCase> {};

// What the host sends reaches the wire at once here, so the settle time runs
// from the arrival that produced the 0xAA.
TEST_P(HandshakeScript, SendsExactlyWhatTheDeviceNeeds) {
  const HandshakeCase& c = GetParam();
  Handshake hs;
  hs.start(c.confirmed);
  std::vector<uint8_t> sent;
  for (const Arrival& a : c.arrivals) {
    // Time moves on before the bytes are given, so a settle time that ran out between two arrivals
    // is seen before the new bytes are.
    hs.advance(a.at);
    hs.receive(a.at, a.bytes, sent);
    // Called after each arrival, even if nothing was sent. It must not restart a settle time
    // already running: in the stray leader case the 0xAA goes out at 1 ms and this call comes
    // again at 20, yet the phase is Done at 50, which a restart at 20 would not allow.
    hs.answer_sent(a.at);
  }
  // No bytes come with this step, so only the passing of time can take the machine from Settling
  // to Done.
  hs.advance(c.end);
  EXPECT_EQ(sent, c.expected_sent);
  EXPECT_EQ(hs.phase(), c.expected_phase) << hostlink::handshake_phase_text(hs.phase());
}

// Two cases traced. Unconfirmed pattern: the leader at 0 ms is only remembered, the one at 5
// confirms and gets the single 0x55, and the 0xAA at 6 is answered and has settled by 50.
// Fallback: the 0xAA at 0 is answered, the leader at 5 is tolerated as a stray, the one at 10
// causes the fallback and gets 0x55, and the 0xAA at 15 is answered again, which gives AA 55 AA.
INSTANTIATE_TEST_SUITE_P(
    Cases, HandshakeScript,
    testing::Values(HandshakeCase{"ConfirmedLeaderAnsweredThenAnswerThenSilence",
                                  true,
                                  {{ms(0), {0x55}}, {ms(5), {0xAA}}},
                                  ms(46),
                                  {0x55, 0xAA},
                                  Phase::Done},
                    HandshakeCase{"SettleNotOverBeforeItsTime",
                                  true,
                                  {{ms(0), {0x55}}, {ms(5), {0xAA}}},
                                  ms(44),
                                  {0x55, 0xAA},
                                  Phase::Settling},
                    HandshakeCase{"BytesOtherThanLeaderAndAnswerIgnored",
                                  true,
                                  {{ms(0), {0x00, 0xFF, 0x13}}, {ms(5), {0x55}}, {ms(6), {0x7E, 0xAA}}},
                                  ms(50),
                                  {0x55, 0xAA},
                                  Phase::Done},
                    // Stale leaders arriving together get one answer: the device's FIFO
                    // must not fill with leaders that step two then has to drain.
                    HandshakeCase{"BurstOfLeadersGetsOneAnswer",
                                  true,
                                  {{ms(0), {0x55, 0x55, 0x55, 0x55, 0x55}}},
                                  ms(10),
                                  {0x55},
                                  Phase::Answering},
                    HandshakeCase{"EachPolledLeaderAnswered",
                                  true,
                                  {{ms(0), {0x55}}, {ms(5), {0x55}}, {ms(10), {0x55}}},
                                  ms(11),
                                  {0x55, 0x55, 0x55},
                                  Phase::Answering},
                    // Unknown alignment: leaders inside a burst of frame bytes are data.
                    HandshakeCase{"UnconfirmedIgnoresBackToBackLeaders",
                                  false,
                                  {{ms(0), {0x03, 0x55, 0x55, 0x55, 0xAA, 0x55}}, {ms(1), {0x55, 0xAA}}},
                                  ms(20),
                                  {},
                                  Phase::Confirming},
                    HandshakeCase{"UnconfirmedLeaderWithOtherByteBetweenIsData",
                                  false,
                                  {{ms(0), {0x55}}, {ms(3), {0x00}}, {ms(6), {0x55}}},
                                  ms(20),
                                  {},
                                  Phase::Confirming},
                    HandshakeCase{"UnconfirmedStepOnePatternConfirms",
                                  false,
                                  {{ms(0), {0x10, 0x55}}, {ms(5), {0x55}}, {ms(6), {0xAA}}},
                                  ms(50),
                                  {0x55, 0xAA},
                                  Phase::Done},
                    // Nothing may follow the 0xAA: it would land behind the device's
                    // FIFO clear and shift every frame.
                    HandshakeCase{"NothingSentAfterTheAnswer",
                                  true,
                                  {{ms(0), {0x55}}, {ms(1), {0xAA, 0x55}}, {ms(2), {0xAA}}},
                                  ms(50),
                                  {0x55, 0xAA},
                                  Phase::Done},
                    HandshakeCase{"OneStrayLeaderWhileSettlingDoesNotUndoTheSync",
                                  true,
                                  {{ms(0), {0x55}}, {ms(1), {0xAA}}, {ms(20), {0x55}}},
                                  ms(50),
                                  {0x55, 0xAA},
                                  Phase::Done},
                    // The 0xAA was a stray byte: the device, still in step one, dropped
                    // our answer and keeps polling with leaders.
                    HandshakeCase{"LeadersWhileSettlingFallBackAndAnswerAgain",
                                  true,
                                  {{ms(0), {0xAA}}, {ms(5), {0x55}}, {ms(10), {0x55}}, {ms(15), {0xAA}}},
                                  ms(60),
                                  {0xAA, 0x55, 0xAA},
                                  Phase::Done}),
    [](const testing::TestParamInfo<HandshakeCase>& info) { return std::string(info.param.name); });

TEST(Handshake, FallbacksCounted) {
  Handshake hs;
  hs.start(true);
  std::vector<uint8_t> sent;
  hs.receive(ms(0), std::vector<uint8_t>{0xAA}, sent);
  hs.answer_sent(ms(0));
  // Two leaders in one call are enough to leave Settling, with no gap needed between them, unlike
  // in Confirming. The pair counts as one fallback, not two.
  hs.receive(ms(5), std::vector<uint8_t>{0x55, 0x55}, sent);
  EXPECT_EQ(hs.fallbacks(), 1u);
  EXPECT_EQ(hs.phase(), Phase::Answering);
}

// The detector keeps state between calls: a leader is judged by its distance in time from an
// earlier one, so the order and the times of the feeds matter. The first leader has nothing to be
// measured against and is refused.
TEST(LeaderDetector, NeedsTheGapBetweenTwoLoneLeaders) {
  hostlink::LeaderDetector d(2ms);
  EXPECT_FALSE(d.feed(ms(0), 0x55));
  EXPECT_FALSE(d.feed(ms(1), 0x55));  // too close
  EXPECT_TRUE(d.feed(ms(3), 0x55));
  // The next leader comes 7 ms after the last one, well over the 2 ms gap, so without the reset it
  // would be accepted.
  d.reset();
  EXPECT_FALSE(d.feed(ms(10), 0x55));  // no earlier leader after a reset
}

}  // namespace
