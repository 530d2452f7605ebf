/**
 * @file kite_hal_gpio_test.cpp
 * Pins of the three domains on the simulated board: shared ULP pad settings,
 * levels, the open-drain sync line, and edge interrupts with their channels.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "chip/chip_map.h"
#include "kite_hal_gpio.h"
#include "kite_hal_resources.h"
#include "kite_hal_test_support.h"
#include "kite_kernel.h"

using kite_hal_test::Init;
using sim::board::Position;
using sim::chip::Domain;

namespace {

using kite_test::crashed_at;
using kite_test::crashed_with;

/* A test thread that reports "ready" and then waits for the host to finish its part. */
volatile bool g_ready;
// Set by a scheduled board action and polled by the test thread; volatile makes each poll read
// memory again.
volatile bool g_finish;
// Holds the test thread so that what it configured stays in place while the board acts. Readiness
// is reported before the first poll, and the delay gives up the thread between polls.
void wait_for_host() {
    g_ready = true;
    while(!g_finish) kite_delay_ms(1);
}
/* Board actions run as hardware events in simulated time, `ms` from now. */
void after_ms(uint64_t ms, std::function<void()> action) { sim::schedule_in(ms * kite_test::kMs, std::move(action)); }

// Returns false when the simulation ends in any other way than reaching the flag. Tests assert on
// it before scheduling board actions, because after_ms counts from the moment it is called.
bool run_until_ready() {
    return kite_test::run_until([] { return g_ready; }) == sim::RunResult::Done;
}

// The index equals the pin number, so the groups of four are 0 to 3, 4 to 7 and 8 to 11.
const GpioPin g_ulp[12] = {{GpioTypeUlp, 0}, {GpioTypeUlp, 1}, {GpioTypeUlp, 2},  {GpioTypeUlp, 3},
                           {GpioTypeUlp, 4}, {GpioTypeUlp, 5}, {GpioTypeUlp, 6},  {GpioTypeUlp, 7},
                           {GpioTypeUlp, 8}, {GpioTypeUlp, 9}, {GpioTypeUlp, 10}, {GpioTypeUlp, 11}};

/* ---- Pads and levels ---- */

TEST(KiteHalGpio, UlpPadsShareTheirPullWithinAGroupOfFour) {
    // The thread body captures nothing, so its readings come back to the host side through
    // statics.
    static bool ulp8_before, ulp8_after, ulp11_after, ulp4_after;
    sim::board::Board& board = kite_hal_test::boot(Init::Early, [] {
        kite_hal_gpio_init(&g_ulp[4], GpioModeInput, GpioPullDown, GpioSpeedLow);
        kite_hal_gpio_init(&g_ulp[8], GpioModeInput, GpioPullDown, GpioSpeedLow);
        kite_hal_gpio_init(&g_ulp[11], GpioModeInput, GpioPullDown, GpioSpeedLow);
        ulp8_before = kite_hal_gpio_read(&g_ulp[8]);
        // Pins 8, 9 and 11 share group 2 (9 / 4 = 2), so this pull-up replaces the pull-down set
        // for 8 and 11. Pin 4 lies in group 1 and keeps its own.
        kite_hal_gpio_init(&g_ulp[9], GpioModeInput, GpioPullUp, GpioSpeedLow);
        ulp8_after = kite_hal_gpio_read(&g_ulp[8]);
        ulp11_after = kite_hal_gpio_read(&g_ulp[11]);
        ulp4_after = kite_hal_gpio_read(&g_ulp[4]);
    });
    ASSERT_EQ(kite_hal_test::run(), sim::RunResult::Done);
    EXPECT_FALSE(ulp8_before);
    EXPECT_TRUE(ulp8_after);
    EXPECT_TRUE(ulp11_after);
    EXPECT_FALSE(ulp4_after);  // another group
    // Looks at the simulated pads directly. Pin 10 was not configured by the test, yet it must
    // show the pull-up too, since the setting belongs to the group.
    for(unsigned pin : {8u, 9u, 10u, 11u}) EXPECT_EQ(board.chip().pins.pin(Domain::Ulp, pin).pull, CHIP_PULL_UP) << pin;
}

TEST(KiteHalGpio, InputPinsReadTheBoardsContactsInEveryDomain) {
    struct Case {
        const GpioPin* gpio;
        bool closed; /**< with the switch at Status and Back held */
    };
    static const Case cases[] = {
        {&gpio_sw_tovi, false},   // HP
        {&gpio_sw_status, true},  // ULP
        {&gpio_sw_apps, false},   // ULP
        {&gpio_sw_back, true},    // UULP
        {&gpio_sw_ok, false},     // UULP
    };
    // Filled in the order of the cases, so index i in both vectors belongs to cases[i].
    static std::vector<bool> before, after;
    // No pin is configured in this body; the reads depend on what the Full initialisation set up.
    sim::board::Board& board = kite_hal_test::boot(Init::Full, [] {
        for(const Case& c : cases) before.push_back(kite_hal_gpio_read(c.gpio));
        wait_for_host();
        for(const Case& c : cases) after.push_back(kite_hal_gpio_read(c.gpio));
    });
    ASSERT_TRUE(run_until_ready());
    // The contacts change at 1 ms and the thread is released at 2 ms, so the second round of reads
    // cannot come before the change.
    after_ms(1, [&board] {
        board.set_switch(Position::Status);
        board.press_key(sim::board::Key::Back);
    });
    after_ms(2, [] { g_finish = true; });
    ASSERT_EQ(kite_hal_test::run(), sim::RunResult::Done);
    // Contacts pull to ground: a closed one reads low.
    EXPECT_FALSE(before[0]);  // the switch starts at Tovi
    // Starts at 1 because case 0 is the Tovi contact, which is closed at first and was checked
    // just above.
    for(size_t i = 1; i < std::size(cases); i++) EXPECT_TRUE(before[i]) << i;
    for(size_t i = 0; i < std::size(cases); i++) EXPECT_EQ(after[i], !cases[i].closed) << i;
}

TEST(KiteHalGpio, OpenDrainOnlyEverPullsTheSyncLineLow) {
    static std::vector<bool> device_low;
    // Both start at the opposite of the expected value, so readings that were never taken would
    // fail the test.
    static bool level_while_low = true, level_released = false;
    sim::board::Board& board = kite_hal_test::boot(Init::Full, [] {
        kite_hal_gpio_init_simple(&gpio_u5_irq, GpioModeOutputOpenDrain);
        kite_hal_gpio_write_open_drain(&gpio_u5_irq, false);
        level_while_low = kite_hal_gpio_read(&gpio_u5_irq);
        kite_hal_gpio_write_open_drain(&gpio_u5_irq, true);
        level_released = kite_hal_gpio_read(&gpio_u5_irq);
    });
    // The listener gets true when the device begins to pull the line low and false when it lets
    // go.
    board.on_device_sync_drive([](bool low) { device_low.push_back(low); });
    ASSERT_EQ(kite_hal_test::run(), sim::RunResult::Done);
    // Exactly one pull and one release: an additional event, for instance from configuring the
    // pin, would make the vector longer and fail here.
    EXPECT_EQ(device_low, (std::vector<bool>{true, false}));
    EXPECT_FALSE(level_while_low);
    EXPECT_TRUE(level_released);
    EXPECT_TRUE(board.sync_line_level());
}

/* ---- Misuse ---- */

struct BadPin {
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores, and must differ between cases.
    const char* name;
    GpioPin pin;
    GpioPull pull;
    const char* check;  // the condition of kite_hal_gpio.cpp that fires
};

// Each bad pin runs as a test of its own, because the first failed check stops the system and no
// further case could follow in the same boot.
class KiteHalGpioMisuse : public testing::TestWithParam<BadPin> {};

TEST_P(KiteHalGpioMisuse, StopsTheSystem) {
    // The pin is passed by address from the test thread, whose body captures nothing, so the
    // parameter is copied to static storage first.
    static BadPin bad;
    bad = GetParam();
    kite_hal_test::boot(Init::Early, [] { kite_hal_gpio_init(&bad.pin, GpioModeInput, bad.pull, GpioSpeedLow); });
    kite_hal_test::run();
    // The body must not have returned; the next line then ties the stop to the intended check
    // rather than to some other crash.
    EXPECT_FALSE(kite_hal_test::done());
    EXPECT_TRUE(crashed_at("kite_hal_gpio.cpp", bad.check)) << kite_test::log();
}

// The last string of each case is compared with the failing condition, so rewording that check in
// the driver needs the same change here. Domain 3 is one past GpioTypeUulp (2), and ULP pin 12 is
// one past the last entry of g_ulp (11).
INSTANTIATE_TEST_SUITE_P(
    Cases, KiteHalGpioMisuse,
    testing::Values(BadPin{"PullOnAnAlwaysOnPin", {GpioTypeUulp, 1}, GpioPullUp, "pull == GpioPullNo"},
                    BadPin{"UnknownDomain", {3, 0}, GpioPullNo, "!\"unknown pin domain\""},
                    BadPin{"HpPinBeyondTheLast", {GpioTypeHp, 76}, GpioPullNo, "gpio->pin < CHIP_HP_PIN_COUNT"},
                    BadPin{"UlpPinBeyondTheLast", {GpioTypeUlp, 12}, GpioPullNo, "gpio->pin < CHIP_ULP_PIN_COUNT"}),
    [](const testing::TestParamInfo<BadPin>& info) { return info.param.name; });

// Goes through the read function, so the null check is exercised outside pin configuration as
// well.
TEST(KiteHalGpio, ANullPinStopsTheSystem) {
    kite_hal_test::boot(Init::Early, [] { kite_hal_gpio_read(nullptr); });
    kite_hal_test::run();
    EXPECT_TRUE(crashed_at("kite_hal_gpio.cpp", "gpio != NULL"));
}

/* ---- Interrupts ---- */

int g_calls[4];
// The context is an index into g_calls carried in a pointer, not an address. A null context
// therefore counts into g_calls[0].
void count_call(void* context) { g_calls[reinterpret_cast<uintptr_t>(context)]++; }

TEST(KiteHalGpio, EdgesReachTheirCallbacksInEveryDomain) {
    sim::board::Board& board = kite_hal_test::boot(Init::Full, [] {
        kite_hal_gpio_add_int_callback(&gpio_sw_tovi, GpioConditionFall, count_call, reinterpret_cast<void*>(0));
        kite_hal_gpio_add_int_callback(&gpio_sw_status, GpioConditionFall, count_call, reinterpret_cast<void*>(1));
        kite_hal_gpio_add_int_callback(&gpio_sw_ok, GpioConditionRiseFall, count_call, reinterpret_cast<void*>(2));
        kite_hal_gpio_add_int_callback(&gpio_sw_start_pause, GpioConditionRise, count_call, reinterpret_cast<void*>(3));
        wait_for_host();
    });
    ASSERT_TRUE(run_until_ready());
    after_ms(1, [&board] { board.set_switch(Position::Status); });  // Tovi opens (a rise), Status closes (a fall)
    // Press and release lie 1 ms apart, so each key gives two separate edges: a fall here and a
    // rise at 3 ms. Ok counts both, Start only the rise.
    after_ms(2, [&board] {
        board.press_key(sim::board::Key::Ok);
        board.press_key(sim::board::Key::Start);
    });
    after_ms(3, [&board] {
        board.release_key(sim::board::Key::Ok);
        board.release_key(sim::board::Key::Start);
    });
    // Tovi closes again, which is the one fall that g_calls[0] counts; Status opens, a rise that
    // its callback ignores.
    after_ms(4, [&board] { board.set_switch(Position::Tovi); });
    after_ms(5, [] { g_finish = true; });
    ASSERT_EQ(kite_hal_test::run(), sim::RunResult::Done);
    EXPECT_EQ(g_calls[0], 1);  // HP, falling edge only
    EXPECT_EQ(g_calls[1], 1);  // ULP, falling edge only
    EXPECT_EQ(g_calls[2], 2);  // UULP, both edges
    EXPECT_EQ(g_calls[3], 1);  // UULP, rising edge only
}

TEST(KiteHalGpio, ARemovedCallbackIsNotCalledAgain) {
    // A two-way handshake: the thread raises step when a phase is set up, and the host raises go
    // when that phase's edges are over.
    static volatile int step, go;
    sim::board::Board& board = kite_hal_test::boot(Init::Full, [] {
        kite_hal_gpio_add_int_callback(&gpio_sw_back, GpioConditionFall, count_call, reinterpret_cast<void*>(0));
        kite_hal_gpio_add_int_callback(&gpio_sw_apps, GpioConditionFall, count_call, reinterpret_cast<void*>(1));
        step = 1;
        while(go < 1) kite_delay_ms(1);
        kite_hal_gpio_remove_int_callback(&gpio_sw_back);
        kite_hal_gpio_remove_int_callback(&gpio_sw_apps);
        step = 2;
        while(go < 2) kite_delay_ms(1);
    });
    // Only schedules the round and returns; the edges happen when the simulation runs on. Going
    // back to Tovi and releasing Back restores the starting levels, so the next round produces the
    // same falls again.
    auto press_both_then_go = [&board](int next) {
        after_ms(1, [&board] {
            board.press_key(sim::board::Key::Back);
            board.set_switch(Position::Apps);
        });
        after_ms(2, [&board] {
            board.release_key(sim::board::Key::Back);
            board.set_switch(Position::Tovi);
        });
        after_ms(3, [next] { go = next; });
    };
    ASSERT_EQ(kite_test::run_until([] { return step == 1; }), sim::RunResult::Done);
    press_both_then_go(1);
    ASSERT_EQ(kite_test::run_until([] { return step == 2; }), sim::RunResult::Done);
    // Repeats the same edges with both callbacks removed, so the counts must stay at the 1 each
    // reached in the first round.
    press_both_then_go(2);
    ASSERT_EQ(kite_hal_test::run(), sim::RunResult::Done);
    EXPECT_EQ(g_calls[0], 1);  // UULP
    EXPECT_EQ(g_calls[1], 1);  // ULP
}

/* The eight HP interrupt channels, filled with pins the board leaves alone. */
const GpioPin g_hp[9] = {{GpioTypeHp, 0}, {GpioTypeHp, 1}, {GpioTypeHp, 2},  {GpioTypeHp, 3}, {GpioTypeHp, 4},
                         {GpioTypeHp, 5}, {GpioTypeHp, 6}, {GpioTypeHp, 10}, {GpioTypeHp, 12}};

TEST(KiteHalGpio, ANinthHpInterruptStopsTheSystem) {
    kite_hal_test::boot(Init::Full, [] {
        // Iterates by reference because a pin is identified by its object's address; a loop copy
        // would present another object. The first eight pins take all the channels and the ninth
        // finds none.
        for(const GpioPin& pin : g_hp) kite_hal_gpio_add_int_callback(&pin, GpioConditionFall, count_call, nullptr);
    });
    kite_hal_test::run();
    EXPECT_FALSE(kite_hal_test::done());
    EXPECT_TRUE(crashed_at("kite_hal_gpio.cpp", "channel < CHIP_GPIO_CHANNELS"));
}

TEST(KiteHalGpio, RemovingAnHpInterruptFreesItsChannel) {
    sim::board::Board& board = kite_hal_test::boot(Init::Full, [] {
        // Occupies all eight channels. The null context would send any stray call to g_calls[0],
        // away from the count checked below.
        for(int i = 0; i < 8; i++) kite_hal_gpio_add_int_callback(&g_hp[i], GpioConditionFall, count_call, nullptr);
        kite_hal_gpio_remove_int_callback(&g_hp[3]);
        // Can succeed only if the removal above gave its channel back.
        kite_hal_gpio_add_int_callback(&gpio_sw_settings, GpioConditionFall, count_call, reinterpret_cast<void*>(1));
        wait_for_host();
    });
    ASSERT_TRUE(run_until_ready());
    after_ms(1, [&board] { board.set_switch(Position::Settings); });
    after_ms(2, [] { g_finish = true; });
    ASSERT_EQ(kite_hal_test::run(), sim::RunResult::Done);
    EXPECT_EQ(g_calls[1], 1);  // served by the freed channel
}

TEST(KiteHalGpio, RemovingAPinWithoutInterruptStopsTheSystem) {
    // The pin itself is valid; it just has no callback registered, so the failure comes from the
    // channel lookup.
    kite_hal_test::boot(Init::Full, [] { kite_hal_gpio_remove_int_callback(&gpio_sw_tovi); });
    kite_hal_test::run();
    EXPECT_TRUE(crashed_with("HP/ULP Gpio not configured as interrupt source"));
}

}  // namespace
