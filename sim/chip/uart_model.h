/**
 * @file uart_model.h
 * A 16550-style UART with 16-byte FIFOs, the extra status register, DMA request
 * lines and automatic RTS/CTS flow control. Characters take their real time on
 * the wire (baud rate from the divisor latch, bits from the line control). The
 * far end of the wire is whatever the board connects: a UartPeer sending to the
 * chip and listeners of `tx_byte` receiving from it.
 */
#pragma once

#include <cstdint>
#include <deque>

#include "chip/chip_map.h"
#include "chip_bus.h"
#include "sim/sim.h"

namespace sim::chip {

/** Character timing of a serial line, exact on average for any divisor. */
class CharClock {
public:
    /** Duration in ns of the next character of `bits` bit times at `divisor` (baud = 720 MHz / divisor). */
    uint64_t next_ns(uint32_t bits, uint32_t divisor);
    /** Duration of `count` characters without advancing the clock (rounded down). */
    static uint64_t span_ns(uint32_t bits, uint32_t divisor, uint32_t count);

private:
    uint64_t remainder_ = 0;
};

class UartModel : public MmioDevice {
public:
    explicit UartModel(uint32_t irq);

    uint32_t read32(uint32_t offset) override;
    void write32(uint32_t offset, uint32_t value) override;

    /* ---- The far end of the wire ---- */
    /** A character left the chip (raised at the end of its stop bit). */
    Signal<uint8_t> tx_byte;
    /** ready_to_receive() may have changed. */
    Signal<> rts_changed;
    /** The divisor or the character format changed. */
    Signal<> line_changed;
    /** The far end's readiness to receive (the chip's CTS input). */
    void set_cts(bool far_end_ready);
    /** The chip's RTS as the far end sees it: true when it may start a character. */
    bool ready_to_receive() const;
    /** A character from the far end has arrived (its stop bit ended). */
    void receive(uint8_t byte);
    uint32_t divisor() const;
    /** Bit times per character (start, data, parity, stop). */
    uint32_t frame_bits() const;
    /** Baud rate, 0 while the divisor is 0. */
    uint32_t baud() const;

    /* ---- DMA request lines ---- */
    bool rx_request() const { return !rx_.empty(); }
    bool tx_request() const { return tx_.size() < depth(); }
    Signal<> dma_request_changed;

    /** Hands every queued transmit character to the far end at once (used when the CPU halted). */
    void flush_tx();
    size_t rx_level() const { return rx_.size(); }
    size_t tx_level() const { return tx_.size(); }

private:
    size_t depth() const { return fifo_enabled_ ? CHIP_UART_FIFO_DEPTH : 1; }
    uint32_t iir_id() const;
    void update_irq();
    /** `back_to_back`: the line just finished a character, the next follows it directly. */
    void kick_tx(bool back_to_back = false);
    void tx_done();
    void clear_rx();
    void clear_tx();
    void rx_changed(bool was_ready);
    void arm_char_timeout();

    uint32_t irq_;
    std::deque<uint8_t> rx_, tx_;
    bool shifting_ = false;
    uint8_t shift_byte_ = 0;
    sim::EventId tx_event_ = 0;
    uint64_t line_free_at_ = 0;
    CharClock tx_clock_;
    bool cts_ = true;

    uint32_t dll_ = 0, dlh_ = 0, dlf_ = 0;
    uint32_t ier_ = 0, lcr_ = 0, mcr_ = 0, scr_ = 0;
    bool fifo_enabled_ = false;
    bool dma_mode_ = false;
    uint32_t rx_trigger_ = 0;
    bool overrun_ = false;
    bool thre_pending_ = false;
    bool timeout_pending_ = false;
    uint64_t rx_generation_ = 0;
    uint32_t last_iir_ = 1;
};

/**
 * The far end's transmitter on a UART's receive line: sends queued characters
 * at the line's rate, one after the other, and (unless told otherwise) starts a
 * character only while the chip's RTS says there is room.
 */
class UartPeer {
public:
    explicit UartPeer(UartModel& uart);
    void send(const uint8_t* data, size_t size);
    /** Drops the characters that have not started yet. */
    void clear();
    /** Characters queued and not yet started. */
    size_t pending() const { return queue_.size(); }
    bool busy() const { return busy_; }
    /** false: ignore the chip's RTS (a sender without flow control). */
    void set_respect_rts(bool respect);
    /** A character arrived at the chip. */
    Signal<> byte_sent;

private:
    void kick(bool back_to_back = false);
    UartModel& uart_;
    std::deque<uint8_t> queue_;
    bool busy_ = false;
    bool respect_rts_ = true;
    CharClock clock_;
    uint64_t line_free_at_ = 0;
};

}  // namespace sim::chip
