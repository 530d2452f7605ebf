// The update gesture at power-up on the simulated board: Start held while the
// device starts, the light as a person sees it, and the host's return on the link.
#include "startup_dfu_hook.h"

#include <gtest/gtest.h>

#include "input_test_support.h"

using namespace front_panel_test;

namespace {

constexpr Rgb kOrange{0xFF, 0xA5, 0x00};
constexpr Rgb kRed{0xFF, 0x00, 0x00};
constexpr Rgb kOff{0, 0, 0};
/** The host answers no initial sync attempt within these tests' time. */
constexpr int kHostAway = 1000;

class StartupDfuHookSystem : public FrontPanelSystem {
protected:
    void hold_start_at_power_up(int ignored_pulses) {
        PowerUp p;
        p.held_keys = {Key::Start};
        p.ignored_pulses = ignored_pulses;
        power_up(p);
        ASSERT_TRUE(reached([&] { return !light_history().empty(); }, kSecond));
        warn_start_ = light_history().front().at_ns;
        EXPECT_EQ(light_history().front().rgb, kOrange);
    }
    void release_start_at(uint64_t at_ns) {
        sim::schedule_at(at_ns, [this] { board().release_key(Key::Start); });
    }
    static double ms_between(uint64_t from, uint64_t to) { return (double(to) - double(from)) / kMs; }

    uint64_t warn_start_ = 0;
};

TEST_F(StartupDfuHookSystem, NoGestureLeavesTheLightUntouched) {
    PowerUp p;
    p.ignored_pulses = kHostAway;
    power_up(p);
    run_ms(5000);
    EXPECT_TRUE(light_history().empty());
}

TEST_F(StartupDfuHookSystem, EarlyReleaseBlinksOrangeThenTurnsOff) {
    hold_start_at_power_up(kHostAway);
    release_start_at(warn_start_ + 1000 * kMs);
    run_ms(5000);
    std::vector<LightSample> history = light_history();
    ASSERT_GE(history.size(), 3u);
    // Orange for 500 ms, dark for 500 ms, orange again, then off once the release has settled.
    EXPECT_EQ(history[1].rgb, kOff);
    EXPECT_NEAR(ms_between(warn_start_, history[1].at_ns), 500.0, 2.0);
    EXPECT_EQ(history[2].rgb, kOrange);
    EXPECT_EQ(history.back().rgb, kOff);
    EXPECT_NEAR(ms_between(warn_start_, history.back().at_ns), 1021.0, 4.0);
    for(const LightSample& s : history) EXPECT_FALSE(s.rgb == kRed);
}

TEST_F(StartupDfuHookSystem, HeldThreeSecondsShowsSteadyRedUntilTheHostSyncs) {
    // The host answers the fifth attempt (about 7 s in); the key is let go long before.
    hold_start_at_power_up(4);
    release_start_at(warn_start_ + 4000 * kMs);
    ASSERT_TRUE(reached([&] { return host().in_sync(); }));
    uint64_t synced = sim::now_ns();
    run_ms(2000);

    std::vector<LightSample> history = light_history();
    size_t red = 0;
    while(red < history.size() && !(history[red].rgb == kRed)) red++;
    ASSERT_LT(red, history.size()) << "never red";
    for(size_t i = 0; i < red; i++) {
        EXPECT_EQ(history[i].rgb, i % 2 == 0 ? kOrange : kOff) << i;  // the warning blinks
    }
    EXPECT_NEAR(ms_between(warn_start_, history[red].at_ns), 3000.0, 3.0);
    // Steady: the next change is off, when the host came back (not at the release).
    ASSERT_EQ(history.size(), red + 2);
    EXPECT_EQ(history[red + 1].rgb, kOff);
    EXPECT_GT(ms_between(warn_start_, history[red + 1].at_ns), 6000.0);
    EXPECT_NEAR(ms_between(synced, history[red + 1].at_ns), 0.0, 100.0);
}

TEST_F(StartupDfuHookSystem, HostSyncDuringTheWarningTurnsTheLightOff) {
    hold_start_at_power_up(1);  // answers the second attempt, about 1.5 s in
    ASSERT_TRUE(reached([&] { return host().in_sync(); }));
    uint64_t synced = sim::now_ns();
    run_ms(4000);
    std::vector<LightSample> history = light_history();
    for(const LightSample& s : history) EXPECT_FALSE(s.rgb == kRed);
    EXPECT_EQ(history.back().rgb, kOff);
    EXPECT_NEAR(ms_between(synced, history.back().at_ns), 0.0, 100.0);
    EXPECT_TRUE(board().key_pressed(Key::Start));
}

}  // namespace
