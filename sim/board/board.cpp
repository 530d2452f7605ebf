/**
 * @file board.cpp
 * The Tovi Hub board: how the front panel, the light, the log and the host are
 * wired to the chip's pins and peripherals.
 */
#include "sim/board.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "chip.h"
#include "nwp.h"
#include "sim/sim.h"

namespace sim::board {

using chip::Domain;
using chip::Drive;

namespace {

// Joins the chip's pins and UARTs to the panel, light, log and host. Panel calls close or open
// contacts on pins, while changes made by the chip come back as signals to Impl, which compares
// them with the last known state and calls the listeners only on a real change. Log and host
// traffic passes straight to and from the chip's UARTs. Board::setup must run once before
// Board::get, and the single board then stays for the life of the process.
struct PinRef {
    Domain domain;
    unsigned pin;
};

// Indexed by the Key value, so the rows must keep the order of that enum.
constexpr PinRef kKeyPins[] = {
    {Domain::Uulp, 1},  // Ok
    {Domain::Uulp, 3},  // Back
    {Domain::Uulp, 2},  // Start
};
// Indexed by the Position value in the same way. The contacts are spread over three pin domains,
// so each row names its own.
constexpr PinRef kSwitchPins[] = {
    {Domain::Hp, 50},   // Tovi
    {Domain::Ulp, 7},   // Status
    {Domain::Uulp, 0},  // Off
    {Domain::Ulp, 6},   // Apps
    {Domain::Hp, 51},   // Settings
};
constexpr PinRef kEncoderA{Domain::Ulp, 9};
constexpr PinRef kEncoderB{Domain::Ulp, 10};
constexpr PinRef kSyncLine{Domain::Ulp, 1};

/* The light's colours: PWM channel and the HP pin that carries it to the LED. */
struct LightChannel {
    unsigned pwm_channel;
    unsigned hp_pin;
};
// The rows follow the order in which compute_light fills Rgb. PWM channel and pin numbers differ:
// channel 2, for example, comes out on pin 11.
constexpr LightChannel kLight[3] = {{0, 7}, {2, 11}, {3, 15}};
// The function number an HP pin must be set to before its PWM channel counts as light.
constexpr uint8_t kPwmPinFunction = 10;

Board* g_board = nullptr;

}  // namespace

// Holds the chip and what the board remembers about its surroundings. The signal handlers and
// scheduled encoder edges keep references to this object, so it must not move or go away while
// they can still run.
struct Board::Impl {
    explicit Impl(const Options& options) : chip(options.rng_seed), host_tx(chip.usart0) {}

    // Declared before host_tx, which is built from chip.usart0; members are built in order of
    // declaration.
    chip::Chip chip;
    chip::UartPeer host_tx;
    Position position = Position::Tovi;
    bool keys[3] = {};
    // Time of the last encoder edge already scheduled; a new turn starts no earlier.
    uint64_t encoder_free_at = 0;
    Rgb last_light;
    bool last_sync_level = true;
    bool last_device_low = false;
    std::vector<std::function<void(Rgb)>> light_listeners;
    std::vector<std::function<void(bool)>> sync_listeners;
    std::vector<std::function<void(bool)>> device_sync_listeners;

    // A closed contact pulls the pin low. An open one drives nothing, which leaves the level to
    // the pull-up or to another driver.
    void set_contact(PinRef ref, bool closed) {
        chip.pins.set_external(ref.domain, ref.pin, closed ? Drive::Low : Drive::None);
    }

    Rgb compute_light() const {
        uint8_t v[3];
        for(unsigned i = 0; i < 3; i++) {
            const chip::Pin& pin = chip.pins.pin(Domain::Hp, kLight[i].hp_pin);
            uint32_t out = 0;
            // A channel that runs while its pin has another function or is not an output leaves
            // that colour at 0.
            if(pin.function == kPwmPinFunction && pin.output) out = chip.pwm.output_256(kLight[i].pwm_channel);
            // Without the limit an output of 256 would wrap to 0 in eight bits and turn full
            // brightness into dark.
            v[i] = static_cast<uint8_t>(std::min<uint32_t>(out, 255));
        }
        return Rgb{v[0], v[1], v[2]};
    }

    // Called for both pin and PWM changes, since either can alter the colour. The new colour is
    // stored before the listeners run, so a refresh caused by a listener does not report it twice.
    // Listeners must not add listeners from inside the call, as that may reallocate the list being
    // walked.
    void refresh_light() {
        Rgb now = compute_light();
        if(now == last_light) return;
        last_light = now;
        for(const auto& fn : light_listeners) fn(now);
    }

    void pin_changed(Domain domain, unsigned n) {
        if(domain == Domain::Hp && (n == kLight[0].hp_pin || n == kLight[1].hp_pin || n == kLight[2].hp_pin)) {
            refresh_light();
        }
        if(domain == kSyncLine.domain && n == kSyncLine.pin) {
            const chip::Pin& pin = chip.pins.pin(kSyncLine.domain, kSyncLine.pin);
            // The sync line is watched in two ways: chip_low is what the device itself drives,
            // level is what the line carries. When the host pulls the line low, only the level
            // changes.
            if(pin.chip_low != last_device_low) {
                last_device_low = pin.chip_low;
                for(const auto& fn : device_sync_listeners) fn(pin.chip_low);
            }
            if(pin.level != last_sync_level) {
                last_sync_level = pin.level;
                for(const auto& fn : sync_listeners) fn(pin.level);
            }
        }
    }

    // An encoder phase reads high when its contact is open, hence the inversion.
    void set_phase(PinRef ref, bool high) { set_contact(ref, !high); }
};

Board& Board::setup(const Options& options) {
    if(g_board != nullptr) {
        std::fprintf(stderr, "sim: the board is set up once per process\n");
        std::abort();
    }
    g_board = new Board(options);  // lives for the process, like the chip
    sim::nwp::Nwp::get();          // the chip's radio processor, with its boot record mapped
    return *g_board;
}

Board& Board::get() {
    if(g_board == nullptr) {
        std::fprintf(stderr, "sim: the board is not set up\n");
        std::abort();
    }
    return *g_board;
}

Board::Board(const Options& options) : impl_(std::make_unique<Impl>(options)) {
    Impl& b = *impl_;
    chip::PinBank& pins = b.chip.pins;
    // The UULP pins have no pulls of their own; the sync line's pull-up sits on the board too.
    for(unsigned n = 0; n < 4; n++) pins.set_board_pullup(Domain::Uulp, n, true);
    pins.set_board_pullup(kSyncLine.domain, kSyncLine.pin, true);
    // Read after the pull-up is set and before the handler is connected, so the first reported
    // change is measured from the true resting level.
    b.last_sync_level = pins.pin(kSyncLine.domain, kSyncLine.pin).level;
    pins.changed.connect([&b](Domain d, unsigned n) { b.pin_changed(d, n); });
    b.chip.pwm.changed.connect([&b] { b.refresh_light(); });
    b.position = options.initial_switch;
    // Closes the contact of the starting position directly, because set_switch returns early when
    // the position is unchanged.
    b.set_contact(kSwitchPins[static_cast<unsigned>(b.position)], true);
}

// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
Board::~Board() = default;

chip::Chip& Board::chip() { return impl_->chip; }

/* ---- Front panel ---- */

void Board::press_key(Key key) {
    impl_->keys[static_cast<unsigned>(key)] = true;
    impl_->set_contact(kKeyPins[static_cast<unsigned>(key)], true);
}

void Board::release_key(Key key) {
    impl_->keys[static_cast<unsigned>(key)] = false;
    impl_->set_contact(kKeyPins[static_cast<unsigned>(key)], false);
}

bool Board::key_pressed(Key key) const { return impl_->keys[static_cast<unsigned>(key)]; }

void Board::set_switch(Position position) {
    if(position == impl_->position) return;
    // The old contact opens before the new one closes, so two positions are never closed at once;
    // in between, none is.
    impl_->set_contact(kSwitchPins[static_cast<unsigned>(impl_->position)], false);
    impl_->position = position;
    impl_->set_contact(kSwitchPins[static_cast<unsigned>(position)], true);
}

Position Board::switch_position() const { return impl_->position; }

// Schedules the edges and returns at once; the pins move as simulated time passes. With 2 steps of
// 20 ms from rest, edges come every 5 ms, the last one 40 ms after the start. The sign of steps
// decides which phase leads.
void Board::turn_encoder(int steps, uint64_t step_interval_ns) {
    Impl& b = *impl_;
    if(steps == 0) return;
    const bool forward = steps > 0;
    const unsigned count = static_cast<unsigned>(forward ? steps : -steps);
    // An interval under 4 ns would give a quarter of 0 and put all edges at the same instant, so
    // at least 1 ns is used.
    const uint64_t quarter = std::max<uint64_t>(step_interval_ns / 4, 1);
    // A turn requested while another is still running is queued behind it, which keeps their edges
    // from mixing.
    uint64_t t = std::max(sim::now_ns(), b.encoder_free_at);
    // One detent from rest (both contacts open): forward A falls, B falls, A rises, B rises.
    const PinRef first = forward ? kEncoderA : kEncoderB;
    const PinRef second = forward ? kEncoderB : kEncoderA;
    for(unsigned i = 0; i < count; i++) {
        const std::pair<PinRef, bool> changes[4] = {{first, false}, {second, false}, {first, true}, {second, true}};
        for(const auto& change : changes) {
            t += quarter;
            // The change is captured by value, as the array is gone by the time the edge is due.
            sim::schedule_at(t, [&b, change] { b.set_phase(change.first, change.second); });
        }
    }
    b.encoder_free_at = t;
}

// Worked out from the pins and PWM at the time of the call, not taken from last_light.
Rgb Board::light() const { return impl_->compute_light(); }

void Board::on_light_change(std::function<void(Rgb)> callback) {
    impl_->light_listeners.push_back(std::move(callback));
}

void Board::log_sink(std::function<void(uint8_t)> callback) {
    impl_->chip.ulp_uart.tx_byte.connect(std::move(callback));
}

void Board::log_bytes(std::function<void(const uint8_t*, size_t)> callback) {
    impl_->chip.ulp_uart.tx_bytes.connect(std::move(callback));
}

/* ---- Intercom ---- */

void Board::host_send(const uint8_t* data, size_t size) { impl_->host_tx.send(data, size); }

size_t Board::host_pending() const { return impl_->host_tx.pending(); }

void Board::host_cancel() { impl_->host_tx.clear(); }

void Board::on_host_sent(std::function<void()> callback) { impl_->host_tx.byte_sent.connect(std::move(callback)); }

void Board::on_host_arrived(std::function<void(size_t)> callback) {
    impl_->host_tx.bytes_arrived.connect(std::move(callback));
}

void Board::on_host_receive(std::function<void(uint8_t)> callback) {
    impl_->chip.usart0.tx_byte.connect(std::move(callback));
}

void Board::on_host_receive_bytes(std::function<void(const uint8_t*, size_t)> callback) {
    impl_->chip.usart0.tx_bytes.connect(std::move(callback));
}

void Board::host_receive_now() { impl_->chip.usart0.hand_over_tx(); }

void Board::set_host_ready(bool ready) { impl_->chip.usart0.set_cts(ready); }

void Board::host_accept(uint64_t bytes) { impl_->chip.usart0.allow_tx(bytes); }

// Uses the same contact helper as the keys: true pulls the line low, false lets go without driving
// it high.
void Board::host_drive_sync(bool low) { impl_->set_contact(kSyncLine, low); }

bool Board::sync_line_level() const { return impl_->chip.pins.pin(kSyncLine.domain, kSyncLine.pin).level; }

void Board::on_sync_change(std::function<void(bool)> callback) { impl_->sync_listeners.push_back(std::move(callback)); }

// Reports the chip's own drive only, so it stays false while just the host holds the line low.
bool Board::device_drives_sync_low() const { return impl_->chip.pins.pin(kSyncLine.domain, kSyncLine.pin).chip_low; }

void Board::on_device_sync_drive(std::function<void(bool)> callback) {
    impl_->device_sync_listeners.push_back(std::move(callback));
}

// Covers the log and host UARTs, the two the board connects to.
void Board::flush_uarts() {
    impl_->chip.ulp_uart.flush_tx();
    impl_->chip.usart0.flush_tx();
}

}  // namespace sim::board
