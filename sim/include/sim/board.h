/**
 * @file board.h
 * The Tovi Hub board around the simulated chip: keys, the five-position mode
 * switch, the rotary encoder, the RGB light, the log UART and the intercom to
 * the host (UART with RTS/CTS and the shared open-drain sync line).
 *
 * This is the API of in-process peers: tests, and the virtual device's adapters
 * to the outside world. Everything runs in simulated time on the simulation's
 * host thread (call it from test code between runs, from hardware events, or
 * through sim::post_from_host_thread); callbacks run in hardware context and
 * must not call firmware code.
 *
 * Wiring:
 *   keys Ok, Back, Start   UULP 1, 3, 2 (contacts to ground, board pull-ups)
 *   switch positions       Tovi HP 50, Status ULP 7, Off UULP 0, Apps ULP 6,
 *                          Settings HP 51 (contacts to ground, exactly one closed)
 *   encoder phases A, B    ULP 9, 10 (contacts to ground), to the decoder via HP 73, 74
 *   RGB light              PWM channels 0, 2, 3 on HP 7, 11, 15 (function 10)
 *   intercom               USART0 (host end below), sync line ULP 1 (open drain,
 *                          board pull-up, shared with the host)
 *   log                    the ULP UART's transmit line
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace sim::chip {
class Chip;
}

namespace sim::board {

enum class Key : uint8_t { Ok, Back, Start };
enum class Position : uint8_t { Tovi, Status, Off, Apps, Settings };

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

struct Options {
    /** Seed of the random number generator. */
    uint64_t rng_seed = 0x7041A5EEDull;
    Position initial_switch = Position::Tovi;
};

class Board {
public:
    /** Builds the chip's peripherals and the board; once per process, after sim::init(). */
    static Board& setup(const Options& options = Options());
    /** The board set up earlier. */
    static Board& get();

    /* ---- Front panel ---- */
    void press_key(Key key);
    void release_key(Key key);
    bool key_pressed(Key key) const;
    /** Moves the switch: the old position's contact opens, then the new one closes, at the same instant. */
    void set_switch(Position position);
    Position switch_position() const;
    /**
     * Turns the encoder by `steps` detents (positive: forward, phase A leading),
     * one detent every `step_interval_ns`, starting now or after a turn still in
     * progress. Each detent is one full quadrature cycle (four phase changes).
     */
    void turn_encoder(int steps, uint64_t step_interval_ns = 4000000);

    /** The light as a person sees it: each colour 0-255 from the PWM duty of its channel. */
    Rgb light() const;
    void on_light_change(std::function<void(Rgb)> callback);

    /** Every byte the log UART sends, at the end of its stop bit (an event per byte: for tests). */
    void log_sink(std::function<void(uint8_t)> callback);
    /** The log UART's bytes in blocks: once 1024 have left or the line goes quiet. */
    void log_bytes(std::function<void(const uint8_t*, size_t)> callback);

    /* ---- Intercom: the host's end ---- */
    /** Queues bytes for the device's UART; they go out at the line rate while the device's RTS says there is room. */
    void host_send(const uint8_t* data, size_t size);
    /** Bytes queued by host_send that have not yet started on the wire. */
    size_t host_pending() const;
    /** Drops the queued bytes that have not started. */
    void host_cancel();
    /** Called each time one of the host's bytes has arrived at the device (an event per byte). */
    void on_host_sent(std::function<void()> callback);
    /** The host's bytes arrived at the device, counted in blocks: once 1024 have arrived or the host's
     * transmitter stops (its queue ran empty, or the device's RTS holds it). */
    void on_host_arrived(std::function<void(size_t count)> callback);
    /** Every byte the device sends, at the end of its stop bit (an event per byte). */
    void on_host_receive(std::function<void(uint8_t)> callback);
    /** The device's bytes in blocks, in order: once 1024 have left or the line goes quiet. */
    void on_host_receive_bytes(std::function<void(const uint8_t*, size_t)> callback);
    /** Hands the device's bytes that have left so far to the block listeners now. */
    void host_receive_now();
    /** The host's RTS: false holds the device's transmitter (it finishes the character in flight). */
    void set_host_ready(bool ready);
    /** The host has room for `bytes` more (added to what it had): its RTS drops once they have started. */
    void host_accept(uint64_t bytes);
    /** true: the host pulls the sync line low; false: it releases it. */
    void host_drive_sync(bool low);
    /** The sync line's level: high unless one of the ends pulls it low. */
    bool sync_line_level() const;
    void on_sync_change(std::function<void(bool level)> callback);
    /** Whether the device pulls the sync line low. */
    bool device_drives_sync_low() const;
    void on_device_sync_drive(std::function<void(bool low)> callback);

    /** Hands the characters left in the UARTs' transmit FIFOs out at once (after the CPU halted). */
    void flush_uarts();

    chip::Chip& chip();

    ~Board();

private:
    explicit Board(const Options& options);
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace sim::board
