// The status lights on the simulated board, driven by the host over channel 3,
// seen as the light a person sees, in virtual time.
#include "status_lights.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "chip.h"
#include "input_test_support.h"
#include "intercom_wire_status_lights_vectors.h"

using namespace front_panel_test;

namespace {

// Tests the brightness curve and the command layout directly, then sends payloads to the simulated
// board and compares the light's recorded colour changes with the expected ones. Most board tests
// begin with send_and_see, whose returned time marks the start of the stretch of history they
// examine. Time is virtual, so run lengths are chosen to end between two preset steps, which makes
// the number of changes exact. The refused commands share one parameterised test that places each
// bad payload between two valid ones.
constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kGreen{0, 255, 0};
constexpr Rgb kOff{0, 0, 0};

/* ---- Brightness curve ---------------------------------------------------------------- */

struct ScaleCase {
    uint8_t component;
    float brightness;
    uint8_t expected;
};

TEST(StatusLightsBrightness, ScalesOnThePerceptualCurveAndClamps) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const ScaleCase cases[] = {
        {255, 1.0f, 255}, {128, 1.0f, 128}, {1, 1.0f, 1},   // full brightness changes nothing
        {255, 0.5f, 60},  {128, 0.5f, 30},                  // 255 * 0.5^2.08 + 0.5, truncated
        {255, 0.0f, 0},   {0, 0.5f, 0},     {0, 1.0f, 0},   // off stays off
        {255, 1.5f, 255}, {255, -0.5f, 0},  {255, nan, 0},  // out of range clamps; NaN is dark
    };
    for(const ScaleCase& c : cases) {
        EXPECT_EQ(status_lights_scale_component(c.component, c.brightness), c.expected)
            << "component " << int(c.component) << " at " << c.brightness;
    }
    StatusLightsColor color{10, 128, 255};  // b, g, r
    status_lights_apply_brightness(&color, 0.5f);
    // Each component is scaled separately. For b, 10 * 0.2365 is about 2.37, and adding 0.5 gives
    // 2.87, which truncates to 2.
    EXPECT_EQ(color.r, 60);
    EXPECT_EQ(color.g, 30);
    EXPECT_EQ(color.b, 2);
}

/* ---- The channel 3 command ----------------------------------------------------------- */

/* The command the service reads from the queue is channel 3's wire form: the vectors read as
 * commands mean what they say. */
TEST(StatusLightsWire, CommandIsTheWireForm) {
    for(const IntercomWireStatusLightsVector& v : INTERCOM_WIRE_STATUS_LIGHTS_VECTORS) {
        StatusLightsCommand command;
        // Copying the raw bytes over the struct makes the test depend on field offsets and byte
        // order, which is what the service relies on as well.
        std::memcpy(&command, v.bytes, sizeof(command));
        EXPECT_EQ(command.id, v.id) << v.name;
        if(v.id == StatusLightsCommandIdRunPreset) {
            EXPECT_EQ(command.as_run_preset.preset, v.preset) << v.name;
            EXPECT_EQ(command.as_run_preset.color.r, v.rgb[0]) << v.name;
            EXPECT_EQ(command.as_run_preset.color.g, v.rgb[1]) << v.name;
            EXPECT_EQ(command.as_run_preset.color.b, v.rgb[2]) << v.name;
        } else {
            // Exact float comparison is fine here, since the bits are copied and no arithmetic is
            // done. Every vector that is not RunPreset is read as a brightness.
            EXPECT_EQ(command.as_set_brightness.brightness, v.brightness) << v.name;
        }
    }
}

/* ---- Presets on the light ------------------------------------------------------------ */

class StatusLightsSystem : public FrontPanelSystem {
protected:
    void SetUp() override {
        power_up();
        // A fatal failure in SetUp makes the framework skip the test body, so no test sends
        // commands to a board that has not reached sync.
        ASSERT_TRUE(reached_sync());
    }
    /** Sends and runs until the light shows `expected`; returns the time of that change. */
    uint64_t send_and_see(const std::vector<uint8_t>& payload, Rgb expected) {
        send_lights(payload);
        // EXPECT is used because ASSERT needs a function returning void. On a timeout the test is
        // marked failed but carries on with the latest change it has.
        EXPECT_TRUE(reached([&] { return board().light() == expected; }, 2 * kSecond));
        std::vector<LightSample> history = light_history();
        // The newest sample is the change just waited for. If the light already had the expected
        // colour, this can be the time of an older change.
        return history.empty() ? 0 : history.back().at_ns;
    }
};

TEST_F(StatusLightsSystem, TheVectorsDriveTheLight) {
    struct Step {
        const char* vector;
        Rgb shown;
    };
    // The order matters, because the steps build on each other: the two brightness vectors rescale
    // the orange that BlinkOrange left running. At half brightness 255 becomes 60 and 128 becomes
    // 30.
    const Step steps[] = {
        {"StaticRed", kRed},
        {"BlinkOrange", Rgb{255, 128, 0}},
        {"HalfBrightness", Rgb{60, 30, 0}},
        {"FullBrightness", Rgb{255, 128, 0}},
        {"Off", kOff},
    };
    for(const Step& step : steps) {
        const IntercomWireStatusLightsVector* found = nullptr;
        for(const IntercomWireStatusLightsVector& v : INTERCOM_WIRE_STATUS_LIGHTS_VECTORS) {
            if(std::string(v.name) == step.vector) found = &v;
        }
        // Stops the test on a misspelt vector name before the pointer is used below.
        ASSERT_NE(found, nullptr) << step.vector;
        send_and_see(std::vector<uint8_t>(found->bytes, found->bytes + sizeof(found->bytes)), step.shown);
        EXPECT_EQ(board().light(), step.shown) << step.vector;
    }
}

TEST_F(StatusLightsSystem, StaticColorShowsAtOnceAndStays) {
    uint64_t shown = send_and_see(run_preset_payload(StatusLightsPresetStaticColor, kRed), kRed);
    // The colour is written again every second (a lost PWM write heals): the writes come in
    // bursts, one per second, that leave the light as it was.
    std::vector<uint64_t> bursts;
    // Connected after the first colour is shown, so that first write is not counted. One refresh
    // may signal several changes; those within 10 ms of a burst's start count as the same burst.
    board().chip().pwm.changed.connect([&bursts] {
        uint64_t now = sim::now_ns();
        if(bursts.empty() || now - bursts.back() > 10 * kMs) bursts.push_back(now);
    });
    run_ms(3500);
    std::vector<LightSample> history = light_history_since(shown);
    // The history holds colour changes, not writes, so the refreshes add nothing and only the
    // first red remains.
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].rgb, kRed);
    // In 3500 ms the one-second period elapses three times, at 1000, 2000 and 3000 ms; the fourth
    // refresh would come at 4000 ms.
    ASSERT_EQ(bursts.size(), 3u);
    for(size_t i = 0; i < bursts.size(); i++) {
        EXPECT_NEAR(double(bursts[i] - shown) / kMs, 1000.0 * (i + 1), 2.0) << i;
    }
}

TEST_F(StatusLightsSystem, BlinkTogglesEvery500MsAndRestartsOnWhenRepeated) {
    uint64_t start = send_and_see(run_preset_payload(StatusLightsPresetBlink, kGreen), kGreen);
    // Ends 100 ms after the change at 2000 ms and well before the one due at 2500 ms, so exactly
    // five samples are expected.
    run_ms(2100);
    std::vector<LightSample> history = light_history_since(start);
    ASSERT_EQ(history.size(), 5u);  // on at 0, off at 500, on at 1000, off at 1500, on at 2000
    for(size_t i = 0; i < history.size(); i++) {
        EXPECT_EQ(history[i].rgb, i % 2 == 0 ? kGreen : kOff) << i;
        EXPECT_NEAR(double(history[i].at_ns - history[0].at_ns) / kMs, 500.0 * i, 2.0) << i;
    }

    // Now off (2100 ms is in the on phase: wait for off), then a second Blink: on at once.
    ASSERT_TRUE(reached([&] { return board().light() == kOff; }, kSecond));
    uint64_t restarted = send_and_see(run_preset_payload(StatusLightsPresetBlink, kGreen), kGreen);
    // Long enough for the change at 500 ms but not the one at 1000 ms. A timer still running from
    // the first Blink would put the off change at the wrong time.
    run_ms(700);
    history = light_history_since(restarted);
    ASSERT_EQ(history.size(), 2u);
    EXPECT_NEAR(double(history[1].at_ns - history[0].at_ns) / kMs, 500.0, 2.0);
    EXPECT_EQ(history[1].rgb, kOff);
}

TEST_F(StatusLightsSystem, FadeRisesAndFallsOnStrongComponentsOnlyIn256Steps) {
    send_lights(run_preset_payload(StatusLightsPresetFade, Rgb{200, 100, 0}));
    // The first non-zero red is step 1 of the wave, which gives the test its time origin.
    ASSERT_TRUE(reached([&] { return board().light().r != 0; }, kSecond));
    uint64_t start = light_history().back().at_ns;
    // One cycle is 256 steps of 10 ms, or 2560 ms. Two cycles and a margin contain two peaks, near
    // 1270 and 3830 ms; a third would come near 6390 ms.
    run_ms(2 * 2560 + 100);
    std::vector<LightSample> history = light_history_since(start);
    std::vector<uint64_t> peaks;
    uint8_t highest = 0;
    for(const LightSample& s : history) {
        EXPECT_EQ(s.rgb.g, 0);  // 100 is below half: stays dark
        EXPECT_EQ(s.rgb.b, 0);
        highest = std::max(highest, s.rgb.r);
        // The wave reaches 128 in a single step per cycle, so each match is a separate peak.
        if(s.rgb.r == 128) peaks.push_back(s.at_ns);
    }
    EXPECT_EQ(highest, 128);
    EXPECT_EQ(history[0].rgb.r, 1);
    ASSERT_EQ(peaks.size(), 2u);
    EXPECT_NEAR(double(peaks[1] - peaks[0]) / kMs, 2560.0, 3.0);
    // The first step is at time 0, so the 128th comes 127 periods later: 127 * 10 ms is 1270 ms.
    EXPECT_NEAR(double(peaks[0] - start) / kMs, 1270.0, 3.0);  // the 128th step
}

TEST_F(StatusLightsSystem, RainbowIsADimWheelRepeatingEvery256Steps) {
    send_lights(run_preset_payload(StatusLightsPresetRainbowGradient, kRed));  // the colour is not used
    ASSERT_TRUE(reached([&] { return !(board().light() == kOff); }, kSecond));
    uint64_t start = light_history().back().at_ns;
    Rgb first = board().light();
    // A full turn takes 256 * 16 = 4096 ms. The extra 8 ms is half a period, so the reading falls
    // between two steps and shows the same hue as the first.
    run_ms(256 * 16 + 8);
    bool saw[3] = {false, false, false};
    for(const LightSample& s : light_history_since(start)) {
        // The preset uses a value of 16, which caps the brightest component.
        EXPECT_LE(std::max({s.rgb.r, s.rgb.g, s.rgb.b}), 16);
        uint8_t top = std::max({s.rgb.r, s.rgb.g, s.rgb.b});
        // A component counts as seen when it is the largest or ties for largest; the test for top
        // above zero keeps black from counting for all three.
        saw[0] |= s.rgb.r == top && top > 0;
        saw[1] |= s.rgb.g == top && top > 0;
        saw[2] |= s.rgb.b == top && top > 0;
    }
    EXPECT_TRUE(saw[0] && saw[1] && saw[2]);
    EXPECT_EQ(board().light(), first);
}

TEST_F(StatusLightsSystem, BrightnessAppliesAtOnceToTheRunningPreset) {
    send_and_see(run_preset_payload(StatusLightsPresetStaticColor, kRed), kRed);
    send_and_see(brightness_payload(0.5f), Rgb{60, 0, 0});
    // The preset's next steps keep the brightness.
    run_ms(1100);
    // The run of 1100 ms exceeds the preset's period of 1000 ms, so at least one refresh has
    // passed through the brightness scaling.
    EXPECT_EQ(board().light(), (Rgb{60, 0, 0}));
    send_and_see(brightness_payload(1.0f), kRed);
}

TEST_F(StatusLightsSystem, BrightnessWhileOffShowsNothingButCarriesToTheNextPreset) {
    send_and_see(run_preset_payload(StatusLightsPresetStaticColor, kRed), kRed);
    uint64_t off = send_and_see(run_preset_payload(StatusLightsPresetOff, kRed), kOff);
    send_lights(brightness_payload(0.5f));
    run_ms(300);
    // Adding 1 ns leaves out the change to black itself, so any sample found would come from the
    // brightness command.
    EXPECT_TRUE(light_history_since(off + 1).empty());
    // Full green at the stored 0.5 comes out as 60, which shows that the brightness survived the
    // time spent off.
    send_and_see(run_preset_payload(StatusLightsPresetStaticColor, kGreen), Rgb{0, 60, 0});
}

TEST_F(StatusLightsSystem, OffReleasesTheLightsPins) {
    // The light's PWM outputs (HP 7, 11, 15) are pins in function 10 while a preset runs and
    // plain GPIO inputs once the lights are off.
    auto all_pins = [this](const std::function<bool(const sim::chip::Pin&)>& holds) {
        for(unsigned n : {7u, 11u, 15u}) {
            if(!holds(board().chip().pins.pin(sim::chip::Domain::Hp, n))) return false;
        }
        return true;
    };
    auto pwm = [](const sim::chip::Pin& pin) { return pin.function == 10; };
    auto input = [](const sim::chip::Pin& pin) { return pin.function == 0 && !pin.output && pin.receiver; };
    send_and_see(run_preset_payload(StatusLightsPresetBlink, kRed), kRed);
    EXPECT_TRUE(all_pins(pwm));
    uint64_t off = send_and_see(run_preset_payload(StatusLightsPresetOff, kGreen), kOff);
    EXPECT_TRUE(all_pins(input));
    // Covers two of Blink's 500 ms periods, so a timer left running would have stepped at least
    // twice.
    run_ms(1200);
    EXPECT_TRUE(light_history_since(off + 1).empty());  // no step of the old preset survives
    EXPECT_TRUE(all_pins(input));
}

/* ---- Refused commands ---------------------------------------------------------------- */

struct RefusedCase {
    const char* name;
    std::vector<uint8_t> payload;
    // Searched for as part of the log, so the start of the message is enough.
    const char* log_line;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

// Cuts or zero-pads a copy, turning the 8-byte command into one of 7 or 9 bytes.
std::vector<uint8_t> resized(std::vector<uint8_t> payload, size_t size) {
    payload.resize(size, 0);
    return payload;
}

class StatusLightsRefused : public StatusLightsSystem, public testing::WithParamInterface<RefusedCase> {};

TEST_P(StatusLightsRefused, IsLoggedAndChangesNothing) {
    const RefusedCase& c = GetParam();
    uint64_t red = send_and_see(run_preset_payload(StatusLightsPresetStaticColor, kRed), kRed);
    send_lights(c.payload);
    // A valid command after the refused one: it shows at full brightness, with nothing in between.
    send_and_see(run_preset_payload(StatusLightsPresetStaticColor, kGreen), kGreen);
    std::vector<LightSample> history = light_history_since(red);
    // Exactly red and then green. A refused brightness that took effect would add a dimmed red
    // sample or keep the final green from reaching 255.
    ASSERT_EQ(history.size(), 2u) << kite_test::log();
    EXPECT_EQ(history[0].rgb, kRed);
    EXPECT_EQ(history[1].rgb, kGreen);
    EXPECT_TRUE(kite_test::log_contains(c.log_line)) << kite_test::log();
}

// The wrong-sized payloads carry a brightness of 0.1, which would visibly dim the light if it were
// applied. Id 2 and preset 5 are the first values past the valid ranges. The last argument turns
// the case names into test names, so they must be unique and contain only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Commands, StatusLightsRefused,
    testing::Values(
        RefusedCase{"Short", resized(brightness_payload(0.1f), 7), "Ignored command of 7 bytes"},
        RefusedCase{"Long", resized(brightness_payload(0.1f), 9), "Ignored command of 9 bytes"},
        RefusedCase{"Empty", {}, "Ignored command of 0 bytes"},
        RefusedCase{"UnknownId", {StatusLightsPresetOff, 0, 0, 0, 2, 0, 0, 0}, "Ignored unknown command id 2"},
        RefusedCase{"UnknownPreset", {5, 0, 0, 0, StatusLightsCommandIdRunPreset, 0, 0, 0}, "Ignored unknown preset 5"},
        RefusedCase{"BrightnessAboveOne", brightness_payload(1.5f), "Ignored brightness"},
        RefusedCase{"NegativeBrightness", brightness_payload(-0.25f), "Ignored brightness"},
        RefusedCase{"NaNBrightness", brightness_payload(std::nanf("")), "Ignored brightness"},
        RefusedCase{"InfiniteBrightness", brightness_payload(std::numeric_limits<float>::infinity()),
                    "Ignored brightness"}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

}  // namespace
