/**
 * @file uart_model.h
 * A 16550-style UART with 16-byte FIFOs, the extra status register, DMA
 * channels and automatic RTS/CTS flow control. Characters take their real time
 * on the wire (baud rate from the divisor latch, bits from the line control).
 * The far end of the wire is whatever the board connects: a UartPeer sending to
 * the chip and listeners of `tx_byte` / `tx_bytes` receiving from it.
 *
 * Timing is computed, not stepped: both directions run back to back from the
 * end of the character in flight, so where each character is at any moment
 * follows from the time. The model brings itself up to the present whenever it
 * is looked at (a register access, a DMA register access, a call from the far
 * end) and schedules one event, at the next moment something can be observed:
 * a DMA block complete, a trigger level, a character time-out, an overrun, the
 * transmit FIFO running empty, or a hand-over to the far end's listeners.
 * Those get blocks of characters (per-character listeners get each one at the
 * end of its stop bit, which costs an event per character).
 */
#pragma once

#include <cstdint>
#include <vector>

#include "chip/chip_map.h"
#include "chip_bus.h"
#include "sim/sim.h"
#include "udma_model.h"

namespace sim::chip {

/** Character timing of a serial line, exact on average for any divisor. */
class CharClock {
public:
    /** Duration in ns of the next character of `bits` bit times at `divisor` (baud = 720 MHz / divisor). */
    uint64_t next_ns(uint32_t bits, uint32_t divisor);
    /** Total duration of the next `count` characters, without advancing the clock. */
    uint64_t peek_ns(uint32_t bits, uint32_t divisor, uint64_t count) const;
    /** Advances the clock by `count` characters; returns their total duration. */
    uint64_t advance(uint32_t bits, uint32_t divisor, uint64_t count);
    /** How many of the next characters (at most `limit`) fit in `span_ns` in total. */
    uint64_t count_within(uint32_t bits, uint32_t divisor, uint64_t span_ns, uint64_t limit) const;
    /** Duration of `count` characters from a fresh clock (rounded down). */
    static uint64_t span_ns(uint32_t bits, uint32_t divisor, uint32_t count);

private:
    uint64_t remainder_ = 0;
};

/** A byte FIFO with its storage inline (16 entries: the UART's depth). */
class ByteFifo {
public:
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    void clear() { count_ = 0; }
    void push(uint8_t byte) { data_[(head_ + count_++) % kCapacity] = byte; }
    uint8_t pop();
    /** Moves up to `n` bytes to `out`; returns how many. */
    size_t pop(uint8_t* out, size_t n);
    uint8_t at(size_t i) const { return data_[(head_ + i) % kCapacity]; }

    static constexpr size_t kCapacity = CHIP_UART_FIFO_DEPTH;

private:
    uint8_t data_[kCapacity] = {};
    size_t head_ = 0;
    size_t count_ = 0;
};

class UartPeer;

class UartModel : public MmioDevice, public DmaPeripheral {
public:
    explicit UartModel(uint32_t irq);

    uint32_t read32(uint32_t offset) override;
    void write32(uint32_t offset, uint32_t value) override;

    /* ---- The far end of the wire ---- */
    /** Each character that left the chip, at the end of its stop bit (an event per character). */
    Signal<uint8_t> tx_byte;
    /** Characters that left the chip, in order: handed over once 1024 have left or the line goes quiet. */
    Signal<const uint8_t*, size_t> tx_bytes;
    /** Hands the characters that have left so far to the listeners now (a far end about to report something
     * that happened after them). */
    void hand_over_tx();
    /** The far end's readiness to receive (the chip's CTS input): ready without limit, or not at all. */
    void set_cts(bool far_end_ready);
    /** The far end can take `chars` more characters than it already could: CTS drops once they have started. */
    void allow_tx(uint64_t chars);
    /** The chip's RTS as the far end sees it: true when it may start a character. */
    bool ready_to_receive();
    uint32_t divisor() const;
    /** Bit times per character (start, data, parity, stop). */
    uint32_t frame_bits() const;
    /** Baud rate, 0 while the divisor is 0. */
    uint32_t baud() const;

    /** Wires the port's receive and transmit DMA channels. */
    void connect_dma(UdmaModel& dma, unsigned rx_channel, unsigned tx_channel);
    void dma_catch_up() override { sync(); }
    void dma_changed() override { sync(); }

    /** Hands every queued transmit character to the far end at once (used when the CPU halted). */
    void flush_tx();
    size_t rx_level();
    size_t tx_level();

private:
    friend class UartPeer;
    static constexpr uint64_t kNever = UINT64_MAX;
    static constexpr uint64_t kUnlimited = UINT64_MAX;

    size_t depth() const { return fifo_enabled_ ? CHIP_UART_FIFO_DEPTH : 1; }
    bool line_running() const { return divisor() != 0; }

    /* Brings both directions up to the present (handing characters over where due), starts what may
     * start, raises the interrupt line and plans the next event. Re-entrant: a call from a listener
     * during a hand-over takes effect at that point of the line's time. */
    void sync();
    void plan();
    uint64_t next_point();

    /* Transmit: the in-flight character, then the FIFO, then the DMA's remaining items. */
    uint64_t tx_window() const;
    uint64_t tx_supply() const;
    uint64_t tx_more() const;
    size_t tx_chunk() const;
    void use_window(uint64_t chars);
    size_t take_tx(uint8_t* out, size_t n);
    void refill_tx_fifo();
    void step_tx(uint64_t now);
    void complete_tx(uint64_t n, uint64_t starts);
    void start_tx(uint64_t at);
    void deliver_tx();

    /* Receive: the peer's character in flight and its queue, into the DMA while it runs, else the FIFO. */
    uint32_t rx_dma_remaining() const;
    uint64_t rx_run() const;
    size_t rx_chunk() const;
    void drain_rx_fifo();
    void store_rx(const uint8_t* bytes, size_t n);
    void step_rx(uint64_t now);
    void complete_rx(uint64_t n, uint64_t starts);
    void start_rx(uint64_t at);
    void deliver_rx();
    uint64_t timeout_due() const;
    void check_timeout(uint64_t until);

    uint32_t iir_id() const;
    uint32_t rx_trigger() const;
    void update_irq();
    void clear_rx();
    void clear_tx();

    uint32_t irq_;
    UdmaModel* dma_ = nullptr;
    unsigned dma_rx_ = 0, dma_tx_ = 0;
    UartPeer* peer_ = nullptr;

    // Transmitter.
    ByteFifo tx_;
    bool shifting_ = false;
    uint8_t shift_byte_ = 0;
    uint64_t shift_end_ = 0;     // end of the character in flight
    uint64_t line_free_at_ = 0;  // end of the last character while idle
    CharClock tx_clock_;
    uint64_t cts_window_ = kUnlimited;
    std::vector<uint8_t> tx_out_;  // left the chip, not yet handed over
    std::vector<uint8_t> scratch_;

    // Receiver.
    ByteFifo rx_;
    uint64_t rx_undelivered_ = 0;  // arrivals not yet reported to the peer's listeners
    uint64_t rx_quiet_since_ = 0;  // last arrival, read or interrupt enable (the time-out counts from it)

    uint32_t dll_ = 0, dlh_ = 0, dlf_ = 0;
    uint32_t ier_ = 0, lcr_ = 0, mcr_ = 0, scr_ = 0;
    bool fifo_enabled_ = false;
    uint32_t rx_trigger_ = 0;
    bool overrun_ = false;
    bool thre_pending_ = false;
    bool timeout_pending_ = false;
    uint32_t last_iir_ = 1;

    bool syncing_ = false;
    bool again_ = false;
    sim::EventId planned_ = 0;
    uint64_t planned_at_ = kNever;
};

/**
 * The far end's transmitter on a UART's receive line: sends queued characters
 * at the line's rate, one after the other, and (unless told otherwise) starts a
 * character only while the chip's RTS says there is room. One per UART.
 */
class UartPeer {
public:
    explicit UartPeer(UartModel& uart);
    void send(const uint8_t* data, size_t size);
    /** Drops the characters that have not started yet. */
    void clear();
    /** Characters queued and not yet started. */
    size_t pending();
    bool busy();
    /** false: ignore the chip's RTS (a sender without flow control). */
    void set_respect_rts(bool respect);
    /** Each character that arrived at the chip, when it arrived (an event per character). */
    Signal<> byte_sent;
    /** Characters arrived at the chip: reported once 1024 have arrived or the sender stops. */
    Signal<size_t> bytes_arrived;

private:
    friend class UartModel;
    size_t queued() const { return queue_.size() - head_; }
    void pop(uint8_t* out, size_t n);

    UartModel& uart_;
    std::vector<uint8_t> queue_;
    size_t head_ = 0;
    bool busy_ = false;
    uint8_t byte_ = 0;      // in flight
    uint64_t end_ns_ = 0;   // its arrival
    uint64_t free_at_ = 0;  // last arrival while idle
    bool respect_rts_ = true;
    CharClock clock_;
};

}  // namespace sim::chip
