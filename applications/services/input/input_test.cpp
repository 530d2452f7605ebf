// The input service on the simulated board: keys, switch and encoder as the
// host sees them on channel 0, and the absolute state, in virtual time.
#include "input.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "input_test_support.h"
#include "intercom_wire_input_vectors.h"

using namespace front_panel_test;

namespace {

// Compares only the fields a button event uses; the encoder and switch fields are left unchecked.
bool is_button(const InputCommonEvent& e, InputButton button, InputAction action) {
    return e.device == InputDeviceButton && e.button == button && e.action == action;
}

class InputSystem : public FrontPanelSystem {
protected:
    /** Powered up with the switch at Tovi and the link in sync; the start-up reports are forgotten. */
    void SetUp() override {
        power_up();
        ASSERT_TRUE(reached_sync());
        seen_ = input_events().size();
    }
    /** Events that arrived since SetUp (or the last call of forget()). */
    std::vector<InputCommonEvent> new_events() const {
        // input_events() returns the whole history since power-up, so seen_ serves as an offset
        // into it and stays valid while the history only grows.
        std::vector<InputCommonEvent> all = input_events();
        return std::vector<InputCommonEvent>(all.begin() + static_cast<long>(seen_), all.end());
    }
    void forget() { seen_ = input_events().size(); }
    /** Runs until `count` new events arrived; the time that took in ms. */
    double ms_until_events(size_t count) {
        uint64_t from = sim::now_ns();
        // Not fatal, because a function that returns a value cannot use a fatal assertion. After a
        // timeout the elapsed time is still returned, and the caller's range check fails as well.
        EXPECT_TRUE(reached([&] { return new_events().size() >= count; }, kSecond));
        return double(sim::now_ns() - from) / kMs;
    }
    /** A contact that chatters: toggles at each offset (ms from now), starting with a press. */
    void bounce(Key key, const std::vector<double>& toggles_ms) {
        // Read once, so all offsets count from the same instant.
        uint64_t now = sim::now_ns();
        for(size_t i = 0; i < toggles_ms.size(); i++) {
            // Even positions press and odd ones release, so an odd number of toggles ends pressed:
            // {0, 5} is a 5 ms press, while {0, 3, 9} stays closed from 9 ms on.
            bool press = i % 2 == 0;
            // The key and direction are captured by value because the action runs later, after
            // this loop has ended.
            sim::schedule_at(now + static_cast<uint64_t>(toggles_ms[i] * kMs), [this, key, press] {
                if(press) {
                    board().press_key(key);
                } else {
                    board().release_key(key);
                }
            });
        }
    }

    size_t seen_ = 0;
};

/* The event record is channel 0's wire form: the vectors read as events mean what they say,
 * and events filled field by field are the vectors' bytes. */
TEST(InputWire, EventRecordIsTheWireForm) {
    for(const IntercomWireInputVector& v : INTERCOM_WIRE_INPUT_VECTORS) {
        InputCommonEvent read;
        std::memcpy(&read, v.bytes, sizeof(read));
        // Zeroed first, so the fields that this kind of event does not use compare equal to the
        // zero bytes of the vector.
        InputCommonEvent built = {};
        built.device = v.device;
        EXPECT_EQ(read.device, v.device) << v.name;
        if(v.device == InputDeviceEncoder) {
            EXPECT_EQ(read.encoder_delta, v.value) << v.name;
            built.encoder_delta = (int16_t)v.value;
        } else if(v.device == InputDeviceSwitch) {
            EXPECT_EQ(read.switch_position, v.value) << v.name;
            built.switch_position = (uint8_t)v.value;
        } else {
            EXPECT_EQ(read.button, v.value) << v.name;
            EXPECT_EQ(read.action, v.action) << v.name;
            built.button = (uint8_t)v.value;
            built.action = v.action;
        }
        // Checks the other direction, including the unused bytes, which the field checks above do
        // not look at.
        EXPECT_EQ(std::memcmp(&built, v.bytes, sizeof(built)), 0) << v.name;
    }
}

TEST_F(InputSystem, ShortPressIsNeverReported) {
    // With a pass every 2 ticks, 5 ms lets the count reach only about 2 or 3 of the 10 needed. It
    // then falls back to 0 with the level unchanged, so nothing is sent.
    bounce(Key::Ok, {0, 5});
    run_ms(200);
    EXPECT_TRUE(new_events().empty());
}

TEST_F(InputSystem, HeldKeyIsReportedOnceAfterSettlingAndOnceOnRelease) {
    board().press_key(Key::Back);
    // Ten passes, 2 ticks apart, fill the count and the eleventh reports the change, which gives
    // about 22 ticks. Where the edge falls between ticks accounts for part of the tolerance.
    EXPECT_NEAR(ms_until_events(1), 21.0, 3.0);
    // Keeps the key held long after the report, so a repeated event would show in the count below.
    run_ms(500);
    std::vector<InputCommonEvent> events = new_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(is_button(events[0], InputButtonBack, InputActionPress));

    forget();
    board().release_key(Key::Back);
    // The release takes as long as the press, because the count has to run back from 10 to 0
    // before the change is reported.
    EXPECT_NEAR(ms_until_events(1), 21.0, 3.0);
    run_ms(500);
    events = new_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(is_button(events[0], InputButtonBack, InputActionRelease));
}

TEST_F(InputSystem, ChatterWithinAPressDelaysButDoesNotRepeatTheReport) {
    // Each opening either takes a step off the count or, at zero, lets the timer stop until the
    // next edge. The level flips once, after the press at 6.7 ms has lasted long enough to fill
    // the count.
    bounce(Key::Start, {0, 1.3, 2.9, 4.1, 6.7});  // ends pressed
    run_ms(300);
    std::vector<InputCommonEvent> events = new_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(is_button(events[0], InputButtonStart, InputActionPress));
}

TEST_F(InputSystem, TheHostReceivesTheVectorsBytes) {
    auto vector = [](const char* name) {
        for(const IntercomWireInputVector& v : INTERCOM_WIRE_INPUT_VECTORS) {
            if(std::string(v.name) == name) return std::vector<uint8_t>(v.bytes, v.bytes + sizeof(v.bytes));
        }
        // The empty result returned after this failure cannot equal a real payload, so the
        // comparison fails too.
        ADD_FAILURE() << "no vector " << name;
        return std::vector<uint8_t>();
    };
    // The start-up reports have already reached the host, so the payloads of this test are found
    // relative to this count.
    const size_t before = input_payloads().size();
    board().press_key(Key::Ok);
    // Waiting for each payload before the next change fixes their order; changes made together
    // would leave in table order.
    ASSERT_TRUE(reached([&] { return input_payloads().size() == before + 1; }, kSecond));
    board().press_key(Key::Start);
    ASSERT_TRUE(reached([&] { return input_payloads().size() == before + 2; }, kSecond));
    board().release_key(Key::Start);
    ASSERT_TRUE(reached([&] { return input_payloads().size() == before + 3; }, kSecond));
    board().set_switch(Position::Settings);
    ASSERT_TRUE(reached([&] { return input_payloads().size() == before + 4; }, kSecond));
    std::vector<std::vector<uint8_t>> payloads = input_payloads();
    EXPECT_EQ(payloads[before], vector("KeyOkPress"));
    // Ok is still held at this point, yet the payload carries only the button that changed, not
    // the set of held keys.
    EXPECT_EQ(payloads[before + 2], vector("KeyStartRelease"));
    EXPECT_EQ(payloads[before + 3], vector("SwitchSettings"));
}

TEST_F(InputSystem, SwitchMoveReportsOnlyTheNewPosition) {
    board().set_switch(Position::Status);
    ASSERT_TRUE(reached([&] { return new_events().size() == 1; }, kSecond));
    forget();
    board().set_switch(Position::Apps);
    // Runs for a fixed time and does not stop at the first event, so a report from the contact
    // that opens would be caught as a second one.
    run_ms(300);
    std::vector<InputCommonEvent> events = new_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].device, InputDeviceSwitch);
    EXPECT_EQ(events[0].switch_position, InputSwitchPositionApps);
}

TEST_F(InputSystem, SimultaneousChangesAreReportedInTableOrder) {
    // Back settles first, but Ok (earlier in the table) is still counting then: Ok goes first.
    board().press_key(Key::Back);
    // Ok closes for good only at 9 ms, so its row is still counting when Back's count is full at
    // about 20 ms. That holds Back's report until the pass in which Ok has settled, and both then
    // leave in that pass.
    bounce(Key::Ok, {0, 3, 9});
    ASSERT_TRUE(reached([&] { return new_events().size() == 2; }, kSecond));
    std::vector<InputCommonEvent> events = new_events();
    EXPECT_TRUE(is_button(events[0], InputButtonOk, InputActionPress));
    EXPECT_TRUE(is_button(events[1], InputButtonBack, InputActionPress));
}

TEST_F(InputSystem, EncoderTurnsArriveAsSignedDeltas) {
    struct Turn {
        int steps;
    };
    // One turn in each direction, so that a lost sign would show.
    for(Turn turn : {Turn{3}, Turn{-5}}) {
        forget();
        board().turn_encoder(turn.steps);
        run_ms(300);
        int total = 0;
        for(const InputCommonEvent& e : new_events()) {
            EXPECT_EQ(e.device, InputDeviceEncoder);
            // One turn may arrive split over several events, so only the sum is fixed.
            total += e.encoder_delta;
        }
        EXPECT_EQ(total, turn.steps);
    }
}

TEST_F(InputSystem, HeldKeysAndSwitchAreReportedAgainAfterAResync) {
    board().press_key(Key::Ok);
    ASSERT_TRUE(reached([&] { return new_events().size() == 1; }, kSecond));
    forget();
    host().request_sync();
    // The first handshake was the one SetUp waited for; the second proves that the link really
    // synchronised again.
    ASSERT_TRUE(reached([&] { return host().handshakes() == 2; }));
    run_ms(300);
    std::vector<InputCommonEvent> events = new_events();
    // The contacts did not change. The service walks key_states in table order and sends a press
    // for each one whose level is set, so the held key comes before the switch.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(is_button(events[0], InputButtonOk, InputActionPress));
    EXPECT_EQ(events[1].device, InputDeviceSwitch);
    EXPECT_EQ(events[1].switch_position, InputSwitchPositionTovi);
}

/* ---- Power-up ------------------------------------------------------------------------- */

TEST_F(FrontPanelSystem, ContactsClosedAtPowerUpReachTheHostOnceItSyncs) {
    // The host is late: the start-up reports are made out of sync; only the re-report reaches it.
    power_up(PowerUp{Position::Settings, {Key::Back}, 2, nullptr});
    ASSERT_TRUE(reached_sync());
    run_ms(300);
    std::vector<InputCommonEvent> events = input_events();
    // Two and not four: input_queue_callback sends nothing while the link is out of sync, so the
    // reports made by input_bind_pins do not reach the host.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(is_button(events[0], InputButtonBack, InputActionPress));
    EXPECT_EQ(events[1].device, InputDeviceSwitch);
    EXPECT_EQ(events[1].switch_position, InputSwitchPositionSettings);
}

TEST_F(FrontPanelSystem, KeyHeldAtPowerUpIsDebouncedWhenItOpens) {
    power_up(PowerUp{Position::Tovi, {Key::Ok}, 0, nullptr});
    ASSERT_TRUE(reached_sync());
    run_ms(300);
    size_t before = input_events().size();
    // A 5 ms opening of the held contact is chatter, not a release.
    uint64_t now = sim::now_ns();
    sim::schedule_at(now, [this] { board().release_key(Key::Ok); });
    // input_bind_pins starts a closed contact with a full count of 10. The 5 ms opening takes off
    // about 2 or 3, and the count then climbs back without the level changing.
    sim::schedule_at(now + 5 * kMs, [this] { board().press_key(Key::Ok); });
    run_ms(300);
    EXPECT_EQ(input_events().size(), before);
    // A real release is reported once, after it has settled.
    board().release_key(Key::Ok);
    uint64_t released = sim::now_ns();
    ASSERT_TRUE(reached([&] { return input_events().size() == before + 1; }, kSecond));
    // The same delay as for a key pressed after start-up, since the release counts down from the
    // full 10.
    EXPECT_NEAR(double(sim::now_ns() - released) / kMs, 21.0, 3.0);
    EXPECT_TRUE(is_button(input_events().back(), InputButtonOk, InputActionRelease));
}

struct AbsoluteCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    std::vector<Key> held;
    Position position;
    // The expected InputButtonMask bits for the held keys.
    uint8_t buttons;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// AbsoluteCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const AbsoluteCase& c, std::ostream* os) { *os << c.name; }

// Derives from FrontPanelSystem and not InputSystem, whose SetUp would already have powered up
// with the switch at Tovi. The trailing underscore keeps the name apart from the
// InputAbsoluteState type.
class InputAbsoluteState_ : public FrontPanelSystem, public testing::WithParamInterface<AbsoluteCase> {};

TEST_P(InputAbsoluteState_, ReportsTheHeldKeysAndThePosition) {
    const AbsoluteCase& c = GetParam();
    // Static, because the thread body passed to power_up captures nothing.
    static InputAbsoluteState state;
    static bool answered = false;
    power_up(PowerUp{c.position, c.held, 1000, [] {
                         // The call blocks until the service's loop answers, so it runs in a
                         // thread of its own and answered is set only once the state has been
                         // copied.
                         state = input_get_absolute_state(static_cast<Input*>(kite_record_open("input")));
                         answered = true;
                     }});
    ASSERT_TRUE(reached([] { return answered; }));
    EXPECT_EQ(state.buttons, c.buttons);
    // Relies on Position and InputSwitchPosition using the same numbers.
    EXPECT_EQ(state.switch_position, static_cast<uint8_t>(c.position));
}

// Covers no key, one key and two keys together, each with a different switch position, so neither
// a fixed answer nor a mask that keeps only one key would pass.
INSTANTIATE_TEST_SUITE_P(PowerUp, InputAbsoluteState_,
                         testing::Values(AbsoluteCase{"Nothing", {}, Position::Tovi, 0},
                                         AbsoluteCase{"StartHeld", {Key::Start}, Position::Apps, InputButtonMaskStart},
                                         AbsoluteCase{"OkAndBackHeld",
                                                      {Key::Ok, Key::Back},
                                                      Position::Off,
                                                      InputButtonMaskOk | InputButtonMaskBack}),
                         [](const testing::TestParamInfo<AbsoluteCase>& info) { return std::string(info.param.name); });

}  // namespace
