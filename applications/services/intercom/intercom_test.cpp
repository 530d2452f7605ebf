// The intercom service on the simulated board, against a small host model on the
// other end of the wire, in virtual time.
#include "intercom.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "intercom_test_support.h"
#include "kite_hal.h"
#include "kite_kernel.h"
#include "kite_pubsub.h"
#include "kite_record.h"
#include "kite_test_support.h"
#include "kite_thread.h"
#include "sim/board.h"

using intercom_test::build_frame;
using intercom_test::FrameBytes;
using intercom_test::Host;
using intercom_test::HostFrame;
using kite_test::kMs;
using kite_test::kSecond;

namespace {

// Runs the intercom service on a simulated board and plays the host at the other end of the wire.
// start() boots the board and launches device_main, which hooks up the recording callbacks and
// then runs the test's device script. The test body sets the host's behaviour, advances virtual
// time with reached() or run_for(), and then inspects three things: the shared g_device, the
// host's record and the log. Failures in the firmware show up as log lines, published events or a
// halted chip.
constexpr const char* kRetryLine = "Initial sync failed, retrying in 500 ms";

/** What the device side saw; written by firmware threads, read by the test between runs. */
struct DeviceView {
    // Assigned after the subscription and the callbacks are in place, so a non-null pointer also
    // means that recording has begun.
    Intercom* intercom = nullptr;
    std::vector<HostFrame> frames;    // every delivered frame, in order
    std::vector<bool> sync_states;    // SyncStateChanged values published
    std::vector<std::string> errors;  // Error messages published
    // Stays false when the script blocks or the chip halts inside it; the misuse tests depend on
    // that.
    bool script_done = false;
};

DeviceView g_device;
// Empty when a test needs no device-side action; device_main then goes straight to script_done.
std::function<void(Intercom*)> g_script;

// One function serves all listened channels: the channel number arrives in the context pointer,
// where device_main put it. The bytes are copied, so the record does not depend on the caller's
// buffer after the return.
void record_frame(const void* data, size_t size, void* context) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    g_device.frames.push_back(HostFrame{static_cast<uint8_t>(reinterpret_cast<uintptr_t>(context)),
                                        std::vector<uint8_t>(bytes, bytes + size)});
}

// Appends one entry per publication without merging repeats, which is why a successful re-sync can
// be seen as a second true in a row.
void record_event(const void* message, void*) {
    const IntercomEvent* event = static_cast<const IntercomEvent*>(message);
    if(event->type == IntercomEventTypeSyncStateChanged) g_device.sync_states.push_back(event->is_in_sync);
    if(event->type == IntercomEventTypeError) g_device.errors.push_back(event->message);
}

/** Channels with a receive callback; 6 stays without one. */
constexpr IntercomChannel kListenedChannels[] = {IntercomChannelInput, IntercomChannelStatusLights, IntercomChannelBle};

// Body of the "Test" thread. The service gets its own thread and is reached through its record, as
// another firmware user would do it. Subscription and callbacks come before the script, so
// whatever the script provokes is recorded.
int32_t device_main(void*) {
    kite_hal_init();
    KiteThread* service = kite_thread_alloc_ex("IntercomSrv", 2048, intercom_srv, nullptr);
    kite_thread_start(service);
    Intercom* intercom = static_cast<Intercom*>(kite_record_open("intercom"));
    kite_pubsub_subscribe(intercom_get_pubsub(intercom), record_event, nullptr);
    for(IntercomChannel channel : kListenedChannels) {
        // The channel is widened to uintptr_t to fit the pointer-sized context; record_frame
        // narrows it back to a byte.
        intercom_set_rx_callback(intercom, channel, record_frame, reinterpret_cast<void*>(uintptr_t{channel}));
    }
    g_device.intercom = intercom;
    if(g_script) g_script(intercom);
    g_device.script_done = true;
    return 0;
}

/** Blocks the calling firmware thread until the link is in sync (device side). */
void wait_in_sync(Intercom* intercom) {
    while(!intercom_is_in_sync(intercom)) kite_delay_ms(1);
}

std::vector<uint8_t> bytes_of(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

std::string text_of(const HostFrame& frame) { return std::string(frame.data.begin(), frame.data.end()); }

/** The tick of every log line whose message contains `text` (a line: tick, colour, tag, message). */
std::vector<uint32_t> line_ticks(const std::string& text) {
    std::vector<uint32_t> ticks;
    const std::string& log = kite_test::log();
    for(size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
        // Searches backwards for the colour escape that follows the tick, then collects the digits
        // before it. The search is not confined to one line: a match inside raw output, such as a
        // frame dump, gets the tick of the last log line above it.
        size_t colour = log.rfind(" \x1b[0;", at);
        // No log line stands before the match, so there is no tick to report and the match is not
        // counted.
        if(colour == std::string::npos) continue;
        size_t start = colour;
        while(start > 0 && std::isdigit(static_cast<unsigned char>(log[start - 1]))) start--;
        // Needs at least one digit right before the escape, because std::stoul throws on an empty
        // string.
        ticks.push_back(static_cast<uint32_t>(std::stoul(log.substr(start, colour - start))));
    }
    return ticks;
}

// Counts matches, not lines: a text that occurs twice in one line counts twice. Zero serves the
// tests as proof that something was not logged.
size_t count_of(const std::string& text) { return line_ticks(text).size(); }

class IntercomSystem : public testing::Test {
protected:
    /** Powers the board on; `script` runs on a device thread once the intercom record exists. */
    void start(std::function<void(Intercom*)> script = nullptr) {
        // Kept in a global because device_main runs later on a firmware thread and is started with
        // a null argument.
        g_script = std::move(script);
        kite_test::boot([] {
            kite_hal_init_early();
            kite_thread_start(kite_thread_alloc_ex("Test", 8192, device_main, nullptr));
        });
        // Lives for the process, like the board whose callbacks reach it.
        host_ = new Host(sim::board::Board::setup());
    }

    // Valid only after start(), which creates the host; before that the pointer is null.
    Host& host() { return *host_; }

    /** Runs until `done`; false (with the log) when the chip halts or 60 s of simulated time pass. */
    bool reached(const std::function<bool()>& done, uint64_t limit_ns = 60 * kSecond) {
        sim::RunResult result = kite_test::run_until(done, limit_ns);
        // The EXPECT puts the log into the failure report, and the returned bool lets the caller's
        // ASSERT_TRUE stop the test before it reads results that never came.
        EXPECT_EQ(result, sim::RunResult::Done) << kite_test::log();
        return result == sim::RunResult::Done;
    }

    // Waits for both ends, since host and device need not finish the handshake at the same moment.
    // The pointer is tested first because device_main may not have stored it yet.
    bool reached_sync() {
        return reached(
            [this] { return host().in_sync() && g_device.intercom && intercom_is_in_sync(g_device.intercom); });
    }

    Host* host_ = nullptr;
};

/* ---- Initial sync ------------------------------------------------------------------ */

struct InitialSyncCase {
    // Also becomes the test name's suffix, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    // Each ignored pulse costs the device one failed attempt: 2 ignored pulses mean 2 retry lines
    // and 3 pulses in all.
    int ignored_pulses;
    std::vector<uint8_t> noise;  // bytes the host sends before its first 0x55
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the
// object's raw bytes.
void PrintTo(const InitialSyncCase& c, std::ostream* os) { *os << c.name; }

// Takes the parameter through WithParamInterface because the fixture already derives from
// testing::Test; TestWithParam would bring in a second copy of that base.
class IntercomInitialSync : public IntercomSystem, public testing::WithParamInterface<InitialSyncCase> {};

TEST_P(IntercomInitialSync, RetriesEveryAttemptUntilTheHostAnswers) {
    const InitialSyncCase& c = GetParam();
    start();
    host().ignore_device_pulses(c.ignored_pulses);
    host().set_noise_before_answer(c.noise);
    ASSERT_TRUE(reached_sync());

    EXPECT_EQ(host().device_pulses(), c.ignored_pulses + 1);
    std::vector<uint32_t> retries = line_ticks(kRetryLine);
    ASSERT_EQ(retries.size(), static_cast<size_t>(c.ignored_pulses));
    // Starts at 1 because an interval needs two retry lines. Of the cases below only the one with
    // 2 ignored pulses gets here, and it checks a single interval.
    for(size_t i = 1; i < retries.size(); i++) {
        // One second of step 1, no step 2, the 500 ms pause, a new pulse.
        EXPECT_NEAR(static_cast<double>(retries[i] - retries[i - 1]), 1500.0, 10.0) << kite_test::log();
    }
    // Failed attempts before the first sync publish nothing: no false state and no error event,
    // just the one true at the end.
    EXPECT_EQ(g_device.sync_states, std::vector<bool>{true});
    EXPECT_TRUE(g_device.errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Hosts, IntercomInitialSync,
                         testing::Values(InitialSyncCase{"Prompt", 0, {}}, InitialSyncCase{"LateByTwoAttempts", 2, {}},
                                         // Noise, including a step-two byte during step one, is read and dropped.
                                         InitialSyncCase{"NoisyLine", 0, {0x00, 0xAA, 0x12, 0xFF}}),
                         [](const testing::TestParamInfo<InitialSyncCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(IntercomSystem, SendBeforeTheInitialSyncTimesOutWithNothingSent) {
    static uint32_t waited = 0;
    // Starts at 1 so that the expected 0 can only come from the call itself.
    static size_t sent = 1;
    start([](Intercom* intercom) {
        uint32_t begin = kite_get_tick();
        sent = intercom_tx(intercom, IntercomChannelStatusLights, "abc", 3, 250);
        waited = kite_get_tick() - begin;
    });
    // Far more pulses than the run can produce, so the link stays down throughout. The transmit
    // right is first given by a successful sync, so the send uses up its whole timeout of 250 and
    // returns 0.
    host().ignore_device_pulses(1000);
    ASSERT_TRUE(reached([] { return g_device.script_done; }));
    EXPECT_EQ(sent, 0u);
    EXPECT_EQ(waited, 250u);
    EXPECT_TRUE(host().received().empty());
}

/* ---- Frames --------------------------------------------------------------------------- */

TEST_F(IntercomSystem, LongSendIsCutIntoFramesOfAtMost1019Bytes) {
    // Static so that the captureless script can reach it from the firmware thread, and so that it
    // outlives the test body.
    static std::vector<uint8_t> payload(2500);
    // i * 31 alone would repeat every 256 bytes once cut to a byte. Adding i / 256 shifts each
    // block: byte 0 is 0 but byte 256 is 1, so misplaced data shows in the comparison.
    for(size_t i = 0; i < payload.size(); i++) payload[i] = static_cast<uint8_t>(i * 31 + i / 256);
    static size_t sent = 0;
    start([](Intercom* intercom) {
        // The script does not wait for sync first; waiting forever for the transmit right covers
        // the initial handshake too.
        sent = intercom_tx(intercom, IntercomChannelWifi, payload.data(), payload.size(), KiteWaitForever);
    });
    ASSERT_TRUE(reached([this] { return host().received().size() == 3; }));
    EXPECT_EQ(sent, 2500u);
    std::vector<uint8_t> joined;
    // 2500 = 1019 + 1019 + 462: full frames first, the remainder last.
    const size_t sizes[] = {1019, 1019, 462};
    for(size_t i = 0; i < 3; i++) {
        const HostFrame& frame = host().received()[i];
        EXPECT_EQ(frame.channel, IntercomChannelWifi);
        EXPECT_EQ(frame.data.size(), sizes[i]);
        joined.insert(joined.end(), frame.data.begin(), frame.data.end());
    }
    EXPECT_EQ(joined, payload);
    EXPECT_EQ(host().invalid_frames(), 0);
}

TEST_F(IntercomSystem, FramesGoToTheirChannelsCallbackOrAreDropped) {
    start();
    // Zero bytes read as channel 0, size 0 and check 0. The frame is accepted because the CRC over
    // its three zero header bytes is 0 as well.
    FrameBytes zero{};
    host().send_raw(zero);                   // channel 0, empty: valid
    host().send_text(6, "nobody listens");   // no callback: dropped silently
    host().send_text(16, "past the table");  // valid, but no such channel
    host().send_text(0xFF, "far past the table");
    host().send_text(IntercomChannelBle, "after");  // the link is still aligned
    host().send_text(IntercomChannelStatusLights, "lights");
    ASSERT_TRUE(reached([] { return g_device.frames.size() == 3; }));
    // Gives a frame that should have been dropped, or a repeated one, time to turn up before the
    // count is checked again.
    kite_test::run_for(50 * kMs);

    ASSERT_EQ(g_device.frames.size(), 3u);
    EXPECT_EQ(g_device.frames[0].channel, IntercomChannelInput);
    EXPECT_TRUE(g_device.frames[0].data.empty());
    EXPECT_EQ(g_device.frames[1].channel, IntercomChannelBle);
    EXPECT_EQ(text_of(g_device.frames[1]), "after");
    EXPECT_EQ(text_of(g_device.frames[2]), "lights");
    // A channel outside the table leaves one log line per frame, while channel 6, which has an
    // entry but no callback, leaves none. Neither counts as a link error, so the sync state stays
    // true.
    EXPECT_EQ(count_of("Frame for invalid channel 16 dropped"), 1u);
    EXPECT_EQ(count_of("Frame for invalid channel 255 dropped"), 1u);
    EXPECT_EQ(count_of("channel 6"), 0u);
    EXPECT_EQ(count_of("[E]"), 0u) << kite_test::log();
    EXPECT_TRUE(intercom_is_in_sync(g_device.intercom));
}

/* ---- Fatal link errors ------------------------------------------------------------------ */

/** The frame dump as the log shows it: header, 1019 data bytes 32 to a line, check. */
std::string expected_dump(uint8_t channel, const std::vector<uint8_t>& data, uint16_t check) {
    char line[64];
    std::snprintf(line, sizeof(line), "chan : %u\r\nsize : %zu\r\ndata : \r\n", channel, data.size());
    std::string dump = line;
    for(size_t i = 0; i < 1019; i++) {
        // Breaks come before bytes 32, 64 and so on up to 992, never before byte 0, which leaves
        // 27 bytes on the last line.
        if(i != 0 && i % 32 == 0) dump += "\r\n";
        // The dump shows the whole data area and not just data_size bytes, so positions past the
        // data are expected as 00.
        std::snprintf(line, sizeof(line), "%02X ", i < data.size() ? data[i] : 0);
        dump += line;
    }
    std::snprintf(line, sizeof(line), "\r\ncheck: 0x%04X", check);
    return dump + line;
}

TEST_F(IntercomSystem, CorruptedFrameFailsTheLinkButTransmissionGoesOn) {
    static size_t sent_after = 0;
    start([](Intercom* intercom) {
        // The link starts out of sync, so without this first wait the loop below would end at once
        // and the send would not come after the failure.
        wait_in_sync(intercom);
        while(intercom_is_in_sync(intercom)) kite_delay_ms(1);
        // The corrupted frame holds only the receive thread, which detected it. The transmit right
        // is still free, so this send goes through.
        sent_after = intercom_tx(intercom, IntercomChannelStatusLights, "still here", 10, 1000);
    });
    ASSERT_TRUE(reached_sync());
    host().send_raw(build_frame(IntercomChannelStatusLights, bytes_of("hello"), 0xBEEF));
    // A valid frame right behind the bad one: it must not be delivered, because reception has
    // stopped by then.
    host().send_text(IntercomChannelBle, "never delivered");
    ASSERT_TRUE(reached([this] { return host().received().size() == 1; }));
    EXPECT_EQ(sent_after, 10u);
    EXPECT_EQ(text_of(host().received()[0]), "still here");

    // The dump comes in one piece, right before the first error line.
    std::string dump = expected_dump(IntercomChannelStatusLights, bytes_of("hello"), 0xBEEF);
    // Searching for the whole expected text at once also proves that nothing else was written into
    // the middle of the dump.
    size_t at = kite_test::log().find(dump);
    ASSERT_NE(at, std::string::npos) << kite_test::log();
    // Takes the first service tag after the dump and expects the message directly behind it and
    // its colour reset, so no other line of the service can lie between dump and error.
    EXPECT_EQ(kite_test::log().find("Corrupted frame received"),
              kite_test::log().find("[IntercomSrv]", at + dump.size()) + std::strlen("[IntercomSrv] \x1b[0m"));

    // The receive thread now only repeats the error every 5 s; reception stays stopped.
    kite_test::run_for(11 * kSecond);
    std::vector<uint32_t> lines = line_ticks("Corrupted frame received");
    // Lines at about 0, 5 and 10 s after the failure fall within the 11 s run; a fourth would come
    // at 15 s.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NEAR(lines[1] - lines[0], 5000u, 2u);  // a delay sleeps whole ticks
    EXPECT_NEAR(lines[2] - lines[1], 5000u, 2u);
    // The error event is published again with each repeated line, whereas the loss of sync below
    // is published once.
    EXPECT_EQ(g_device.errors, std::vector<std::string>(3, "Corrupted frame received"));
    EXPECT_EQ(g_device.sync_states, (std::vector<bool>{true, false}));
    EXPECT_FALSE(intercom_is_in_sync(g_device.intercom));
    EXPECT_TRUE(g_device.frames.empty());
}

TEST_F(IntercomSystem, ResyncRequestAfterAFramingFailureIsRefusedAndSendingGoesOn) {
    // Set by the test between two runs, after the refusal is in the log, so the send surely
    // follows the sync request.
    static bool send_now = false;
    static size_t sent = 0;
    start([](Intercom* intercom) {
        while(!send_now) kite_delay_ms(1);
        sent = intercom_tx(intercom, IntercomChannelStatusLights, "go on", 5, 1000);
    });
    ASSERT_TRUE(reached_sync());
    host().send_raw(build_frame(IntercomChannelStatusLights, bytes_of("bad"), 0x0001));
    ASSERT_TRUE(reached([] { return !intercom_is_in_sync(g_device.intercom); }));
    // The receive thread is held by the failure: a sync could never pause it.
    host().request_sync();
    kite_test::run_for(50 * kMs);
    EXPECT_EQ(count_of("Sync request ignored: link has failed"), 1u) << kite_test::log();
    send_now = true;
    ASSERT_TRUE(reached([this] { return host().received().size() == 1; }));
    // The refused request must not keep the transmit right; if it did, this send would time out
    // after 1000 ms and return 0.
    EXPECT_EQ(sent, 5u);
    EXPECT_EQ(text_of(host().received()[0]), "go on");
    // Still 1, the initial handshake: the refused request started none.
    EXPECT_EQ(host().handshakes(), 1);
}

TEST_F(IntercomSystem, WithErrorHandlingDisabledACorruptedFrameIsOnlyLogged) {
    start([](Intercom* intercom) { intercom_error_handling_disable(intercom); });
    ASSERT_TRUE(reached_sync());
    host().send_raw(build_frame(IntercomChannelStatusLights, bytes_of("bad"), 0x0001));
    host().send_text(IntercomChannelBle, "good");
    // Delivery of "good" shows that the error handler returned and that the receive thread took up
    // the next frame still aligned.
    ASSERT_TRUE(reached([] { return g_device.frames.size() == 1; }));
    EXPECT_EQ(text_of(g_device.frames[0]), "good");
    EXPECT_EQ(count_of("Intercom error in disabled state: 1"), 1u);
    // In the disabled state the frame dump is left out along with the error event, and the link
    // stays in sync.
    EXPECT_EQ(count_of("chan : "), 0u);
    EXPECT_TRUE(g_device.errors.empty());
    EXPECT_TRUE(intercom_is_in_sync(g_device.intercom));
}

TEST_F(IntercomSystem, HostThatStopsReadingIsReportedDeadAfterTheWatchdog) {
    static uint32_t sent_at = 0;
    static size_t second_send = 1;
    start([](Intercom* intercom) {
        wait_in_sync(intercom);
        // Returns 5 although the host reads nothing: the call hands the frame to the DMA and does
        // not wait for it to finish, so the result is no proof of delivery.
        EXPECT_EQ(intercom_tx(intercom, IntercomChannelStatusLights, "stuck", 5, 200), 5u);
        sent_at = kite_get_tick();  // the frame's DMA starts now
        // The right never comes back: the stuck frame holds it and the loop is held.
        second_send = intercom_tx(intercom, IntercomChannelStatusLights, "more", 4, 2000);
    });
    ASSERT_TRUE(reached_sync());
    host().set_reading(false);
    ASSERT_TRUE(reached([] { return g_device.script_done; }));
    kite_test::run_for(6 * kSecond);

    std::vector<uint32_t> lines = line_ticks("Other side has died");
    // The watchdog reports about 1 s after the send. The script ends at about 2 s, when the second
    // send times out, and 6 s more bring the run to 8 s, enough for the repeat at 6 s but not for
    // one at 11 s.
    ASSERT_EQ(lines.size(), 2u) << kite_test::log();
    // The watchdog may not fire before its 1000 ticks are up; 5 ticks of slack allow for
    // scheduling.
    EXPECT_GE(lines[0] - sent_at, 1000u);
    EXPECT_LE(lines[0] - sent_at, 1005u);
    EXPECT_NEAR(lines[1] - lines[0], 5000u, 2u);  // a delay sleeps whole ticks
    EXPECT_EQ(second_send, 0u);
    EXPECT_EQ(g_device.sync_states, (std::vector<bool>{true, false}));
    EXPECT_EQ(g_device.errors.front(), "Other side has died");
    EXPECT_TRUE(host().received().empty());
}

/* ---- Host-requested re-sync -------------------------------------------------------------- */

std::vector<uint8_t> numbered(uint32_t seq, size_t size) {
    std::vector<uint8_t> data(size);
    for(size_t i = 0; i < size; i++) data[i] = static_cast<uint8_t>(seq * 7 + i);
    // Overwrites the first four pattern bytes with the sequence number, so size must be at least
    // 4. For seq 3, byte 4 keeps its pattern value 3 * 7 + 4 = 25.
    std::memcpy(data.data(), &seq, sizeof(seq));
    return data;
}

// Reads the number out of each frame and rebuilds the payload from it, so contents are checked
// here and the returned list lets the caller check order, loss and duplicates.
std::vector<uint32_t> sequence_numbers(const std::vector<HostFrame>& frames, uint8_t channel) {
    std::vector<uint32_t> seqs;
    for(const HostFrame& frame : frames) {
        // A frame on the wrong channel keeps this marker, which then spoils the caller's
        // comparison with the expected list.
        uint32_t seq = 0xFFFFFFFF;
        if(frame.channel == channel && frame.data.size() >= 4) std::memcpy(&seq, frame.data.data(), 4);
        EXPECT_EQ(frame.data, numbered(seq, frame.data.size())) << "frame " << seq;
        seqs.push_back(seq);
    }
    return seqs;
}

TEST_F(IntercomSystem, ResyncWhileFramesFlowBothWaysLosesAndDuplicatesNothing) {
    constexpr uint32_t kFrames = 60;
    start([](Intercom* intercom) {
        for(uint32_t seq = 0; seq < kFrames; seq++) {
            // Sizes run from 300 to 300 + 59 * 11 = 949, below 1019, so each send is exactly one
            // frame and the host's frame count equals the number of sends.
            std::vector<uint8_t> data = numbered(seq, 300 + seq * 11);
            // A failed ASSERT leaves only this lambda, not the test body; the test then fails
            // because the expected frame count is never reached.
            ASSERT_EQ(intercom_tx(intercom, IntercomChannelStatusLights, data.data(), data.size(), KiteWaitForever),
                      data.size());
        }
    });
    ASSERT_TRUE(reached_sync());
    // Queues all 60 host frames at once, from 1019 bytes down to 1019 - 59 * 5 = 724, so that the
    // sync has to cut into a busy line.
    for(uint32_t seq = 0; seq < kFrames; seq++) host().send(IntercomChannelBle, numbered(seq, 1019 - seq * 5));
    // Waits for a third of the device's frames, so the request falls in the middle of the traffic
    // and not before or after it.
    ASSERT_TRUE(reached([this] { return host().received().size() >= 20; }));
    host().request_sync();
    ASSERT_TRUE(reached([this] {
        return host().received().size() == kFrames && g_device.frames.size() == kFrames && host().tx_queued() == 0;
    }));
    // The counts were met exactly; this extra time would bring a late duplicate to light.
    kite_test::run_for(200 * kMs);

    std::vector<uint32_t> expected(kFrames);
    for(uint32_t i = 0; i < kFrames; i++) expected[i] = i;
    EXPECT_EQ(sequence_numbers(host().received(), IntercomChannelStatusLights), expected);
    EXPECT_EQ(sequence_numbers(g_device.frames, IntercomChannelBle), expected);
    EXPECT_EQ(host().handshakes(), 2);
    EXPECT_EQ(host().invalid_frames(), 0);
    // A re-sync that succeeds publishes true a second time and no false in between.
    EXPECT_EQ(g_device.sync_states, (std::vector<bool>{true, true}));
    EXPECT_EQ(count_of("[E]"), 0u) << kite_test::log();
}

TEST_F(IntercomSystem, ResyncRequestedDuringAFrameWaitsUntilItIsSent) {
    static bool first_queued = false;
    // Sent with a 5000 ms timeout, since it has to sit out the stall of about 900 ms and the
    // handshake after it.
    static bool second_sent = false;
    start([](Intercom* intercom) {
        wait_in_sync(intercom);
        ASSERT_EQ(intercom_tx(intercom, IntercomChannelStatusLights, "first", 5, 200), 5u);
        first_queued = true;
        // Queued behind the sync: it leaves once the sync gives the right back.
        second_sent = intercom_tx(intercom, IntercomChannelStatusLights, "second", 6, 5000) == 6;
    });
    ASSERT_TRUE(reached_sync());
    host().set_reading(false);  // "first" stalls in the device's transmitter, holding the right
    ASSERT_TRUE(reached([] { return first_queued; }));
    kite_test::run_for(50 * kMs);
    host().request_sync();
    // The request waits for the frame. Release it shortly before its watchdog would run out:
    // the sync that follows must not let that watchdog fire.
    kite_test::run_for(850 * kMs);
    // About 900 ms (50 + 850) into the stall, still short of the 1000 ms watchdog. The one
    // handshake is the initial one: the request is pending and has not cut the frame off.
    EXPECT_EQ(host().handshakes(), 1);
    EXPECT_TRUE(host().received().empty());
    host().set_reading(true);
    ASSERT_TRUE(reached([this] { return host().received().size() == 2; }));
    // Longer than the watchdog's 1000 ms, so a timer left running from "first" would have logged
    // its error by now.
    kite_test::run_for(2 * kSecond);

    EXPECT_EQ(text_of(host().received()[0]), "first");
    EXPECT_EQ(text_of(host().received()[1]), "second");
    EXPECT_TRUE(second_sent);
    EXPECT_EQ(host().handshakes(), 2);
    EXPECT_EQ(host().invalid_frames(), 0);
    EXPECT_EQ(g_device.sync_states, (std::vector<bool>{true, true}));
    EXPECT_EQ(count_of("[E]"), 0u) << kite_test::log();
}

TEST_F(IntercomSystem, SecondEdgeDuringAResyncIsIgnored) {
    start([](Intercom* intercom) {
        wait_in_sync(intercom);
        // Leaves time for the re-sync and the stray edge to be over, because the send below waits
        // only 100 ms for the transmit right.
        kite_delay_ms(3000);
        intercom_tx(intercom, IntercomChannelStatusLights, "aligned", 7, 100);
    });
    ASSERT_TRUE(reached_sync());
    host().request_sync();
    ASSERT_TRUE(reached([this] { return !host().in_sync(); }));
    kite_test::run_for(10 * kMs);  // inside the device's handshake
    host().pulse();
    ASSERT_TRUE(reached([this] { return host().received().size() == 1; }));

    EXPECT_EQ(text_of(host().received()[0]), "aligned");
    // The initial handshake and the requested one; acting on the second edge would have made it 3.
    EXPECT_EQ(host().handshakes(), 2);
    EXPECT_EQ(host().invalid_frames(), 0);
    EXPECT_EQ(g_device.sync_states, (std::vector<bool>{true, true}));
    EXPECT_EQ(count_of("[E]"), 0u) << kite_test::log();
}

TEST_F(IntercomSystem, FailedHostResyncFailsTheLinkAndHoldsTransmission) {
    static size_t sent_after = 1;
    start([](Intercom* intercom) {
        wait_in_sync(intercom);
        while(intercom_is_in_sync(intercom)) kite_delay_ms(1);
        sent_after = intercom_tx(intercom, IntercomChannelStatusLights, "x", 1, 500);
    });
    ASSERT_TRUE(reached_sync());
    // With the host silent, the first handshake step finds no 0x55 within its 1000 ms and the sync
    // fails.
    host().set_answering(false);
    host().request_sync();
    ASSERT_TRUE(reached([] { return g_device.script_done; }));
    kite_test::run_for(6 * kSecond);

    // The sync took the transmit right and gives it back only on success, so this send runs out
    // its 500 ms. After a corrupted frame, by contrast, sending still works.
    EXPECT_EQ(sent_after, 0u);
    std::vector<uint32_t> lines = line_ticks("Externally requested sync failed");
    // The 6 s run has room for the first line and its repeat 5 s later, but not for a third.
    ASSERT_EQ(lines.size(), 2u) << kite_test::log();
    EXPECT_NEAR(lines[1] - lines[0], 5000u, 2u);  // a delay sleeps whole ticks
    EXPECT_EQ(g_device.sync_states, (std::vector<bool>{true, false}));
}

/* ---- Misuse ------------------------------------------------------------------------------- */

struct MisuseCase {
    const char* name;
    // A plain function pointer, so only lambdas without captures fit; start() wraps it as the
    // device script.
    void (*body)(Intercom*);
};

void PrintTo(const MisuseCase& c, std::ostream* os) { *os << c.name; }

class IntercomMisuse : public IntercomSystem, public testing::WithParamInterface<MisuseCase> {};

TEST_P(IntercomMisuse, StopsTheSystem) {
    start(GetParam().body);
    // Calls run_until directly because reached() would report a halt as a failure. If the misuse
    // went unnoticed, the script would finish and the result would be Done.
    EXPECT_EQ(kite_test::run_until([] { return g_device.script_done; }, 10 * kSecond), sim::RunResult::Halted);
    // Ties the halt to a failed check and not to some other way of stopping.
    EXPECT_TRUE(kite_test::log_contains("kite_check failed")) << kite_test::log();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IntercomMisuse,
    testing::Values(MisuseCase{"CallbackForChannel16",
                               [](Intercom* intercom) {
                                   // IntercomChannelMax is the size of the channel table, hence
                                   // the first index that is out of range.
                                   intercom_set_rx_callback(intercom, IntercomChannelMax, record_frame, nullptr);
                               }},
                    MisuseCase{"SendOfNothing",
                               [](Intercom* intercom) { intercom_tx(intercom, IntercomChannelWifi, "x", 0, 0); }},
                    MisuseCase{"SendOfNullData",
                               [](Intercom* intercom) { intercom_tx(intercom, IntercomChannelWifi, nullptr, 4, 0); }},
                    MisuseCase{"NullInstance", [](Intercom*) { intercom_is_in_sync(nullptr); }}),
    [](const testing::TestParamInfo<MisuseCase>& info) { return std::string(info.param.name); });

}  // namespace
