/**
 * @file uart_model.cpp
 * The 16550-style UART model and its far-end transmitter.
 */
#include "uart_model.h"

#include <algorithm>

namespace sim::chip {

namespace {
constexpr uint64_t kDivisorClock = uint64_t{CHIP_UART_CLOCK_HZ} * 4;  // baud = this / divisor
constexpr uint32_t kTriggerLevels[4] = {1, 4, 8, 14};
}  // namespace

/* ---- CharClock ---- */

uint64_t CharClock::next_ns(uint32_t bits, uint32_t divisor) {
    uint64_t total = uint64_t{bits} * divisor * 1000000000u + remainder_;
    remainder_ = total % kDivisorClock;
    return total / kDivisorClock;
}

uint64_t CharClock::span_ns(uint32_t bits, uint32_t divisor, uint32_t count) {
    unsigned __int128 total = static_cast<unsigned __int128>(bits) * divisor * count * 1000000000u;
    return static_cast<uint64_t>(total / kDivisorClock);
}

/* ---- UartModel ---- */

UartModel::UartModel(uint32_t irq) : irq_(irq) {}

uint32_t UartModel::divisor() const {
    return (dlh_ << CHIP_UART_DIVISOR_DLH_SHIFT) | ((dll_ << 6) & CHIP_UART_DIVISOR_DLL_MASK) |
           (dlf_ & CHIP_UART_DIVISOR_DLF_MASK);
}

uint32_t UartModel::frame_bits() const {
    uint32_t data = 5 + (lcr_ & CHIP_UART_LCR_WLS_MASK);
    uint32_t parity = (lcr_ & CHIP_UART_LCR_PEN) != 0 ? 1 : 0;
    uint32_t stop = (lcr_ & CHIP_UART_LCR_STB) != 0 ? 2 : 1;
    return 1 + data + parity + stop;
}

uint32_t UartModel::baud() const {
    uint32_t d = divisor();
    return d == 0 ? 0 : static_cast<uint32_t>(kDivisorClock / d);
}

bool UartModel::ready_to_receive() const {
    if((mcr_ & CHIP_UART_MCR_RTS) == 0) return false;
    if((mcr_ & CHIP_UART_MCR_AFE) != 0) return rx_.size() < depth();
    return true;
}

void UartModel::set_cts(bool far_end_ready) {
    const bool released = far_end_ready && !cts_;
    cts_ = far_end_ready;
    if(released) kick_tx();
}

void UartModel::receive(uint8_t byte) {
    if(rx_.size() >= depth()) {
        overrun_ = true;  // the character in the shift register is lost
        update_irq();
        return;
    }
    bool was_ready = ready_to_receive();
    rx_.push_back(byte);
    timeout_pending_ = false;
    arm_char_timeout();
    rx_changed(was_ready);
}

/* After the receive FIFO changed: flow control, DMA request, interrupts. */
void UartModel::rx_changed(bool was_ready) {
    if(ready_to_receive() != was_ready) rts_changed.emit();
    dma_request_changed.emit();
    update_irq();
}

/* The character timeout counts from the last character received or read. */
void UartModel::arm_char_timeout() {
    uint64_t generation = ++rx_generation_;
    if((ier_ & CHIP_UART_IER_ERBFI) == 0 || rx_.empty() || divisor() == 0) return;
    uint64_t wait = CharClock::span_ns(frame_bits(), divisor(), 4);
    sim::schedule_in(wait, [this, generation] {
        if(generation != rx_generation_ || rx_.empty()) return;
        timeout_pending_ = true;
        update_irq();
    });
}

void UartModel::clear_rx() {
    bool was_ready = ready_to_receive();
    rx_.clear();
    timeout_pending_ = false;
    ++rx_generation_;
    rx_changed(was_ready);
}

void UartModel::clear_tx() {
    tx_.clear();  // a character already being shifted out completes
    thre_pending_ = true;
    dma_request_changed.emit();
    update_irq();
}

void UartModel::kick_tx(bool back_to_back) {
    if(shifting_ || tx_.empty() || divisor() == 0) return;
    if((mcr_ & CHIP_UART_MCR_AFE) != 0 && !cts_) return;
    shift_byte_ = tx_.front();
    tx_.pop_front();
    shifting_ = true;
    // A character that follows another directly starts at its logical end, so
    // the line keeps its rate in real time even when events are handled late.
    uint64_t start = back_to_back ? line_free_at_ : std::max(sim::now_ns(), line_free_at_);
    line_free_at_ = start + tx_clock_.next_ns(frame_bits(), divisor());
    tx_event_ = sim::schedule_at(line_free_at_, [this] { tx_done(); });
    if(tx_.empty()) thre_pending_ = true;
    dma_request_changed.emit();
    update_irq();
}

void UartModel::tx_done() {
    tx_event_ = 0;
    // The far end hears the character while the line still counts as busy, so
    // that whatever it does in response cannot start the next one out of turn.
    tx_byte.emit(shift_byte_);
    shifting_ = false;
    kick_tx(true);
    update_irq();
}

void UartModel::flush_tx() {
    if(shifting_) {
        sim::cancel(tx_event_);
        shifting_ = false;
        tx_byte.emit(shift_byte_);
    }
    while(!tx_.empty()) {
        uint8_t b = tx_.front();
        tx_.pop_front();
        tx_byte.emit(b);
    }
}

uint32_t UartModel::iir_id() const {
    if((ier_ & CHIP_UART_IER_ELSI) != 0 && overrun_) return CHIP_UART_IIR_LINE_STATUS;
    if((ier_ & CHIP_UART_IER_ERBFI) != 0) {
        uint32_t trigger = fifo_enabled_ ? kTriggerLevels[rx_trigger_ & 3] : 1;
        if(rx_.size() >= trigger) return CHIP_UART_IIR_RX_DATA;
        if(timeout_pending_ && !rx_.empty()) return CHIP_UART_IIR_CHAR_TIMEOUT;
    }
    if((ier_ & CHIP_UART_IER_ETBEI) != 0 && thre_pending_) return CHIP_UART_IIR_THR_EMPTY;
    return CHIP_UART_IIR_NONE;
}

/* The line is raised whenever a new condition becomes the one identified. */
void UartModel::update_irq() {
    uint32_t id = iir_id();
    if(id != CHIP_UART_IIR_NONE && id != last_iir_) sim::raise_irq(irq_);
    last_iir_ = id;
}

uint32_t UartModel::read32(uint32_t offset) {
    const bool dlab = (lcr_ & CHIP_UART_LCR_DLAB) != 0;
    switch(offset) {
        case CHIP_UART_RBR: {
            if(dlab) return dll_;
            if(rx_.empty()) return 0;
            bool was_ready = ready_to_receive();
            uint8_t b = rx_.front();
            rx_.pop_front();
            timeout_pending_ = false;
            arm_char_timeout();
            rx_changed(was_ready);
            return b;
        }
        case CHIP_UART_IER: return dlab ? dlh_ : ier_;
        case CHIP_UART_IIR: {
            uint32_t id = iir_id();
            if(id == CHIP_UART_IIR_THR_EMPTY) thre_pending_ = false;
            update_irq();
            return id | (fifo_enabled_ ? CHIP_UART_IIR_FIFOS_ON : 0);
        }
        case CHIP_UART_LCR: return lcr_;
        case CHIP_UART_MCR: return mcr_;
        case CHIP_UART_LSR: {
            uint32_t v = 0;
            if(!rx_.empty()) v |= CHIP_UART_LSR_DR;
            if(overrun_) v |= CHIP_UART_LSR_OE;
            if(tx_.empty()) v |= CHIP_UART_LSR_THRE;
            if(tx_.empty() && !shifting_) v |= CHIP_UART_LSR_TEMT;
            overrun_ = false;
            update_irq();
            return v;
        }
        case CHIP_UART_MSR: return cts_ ? CHIP_UART_MSR_CTS : 0;
        case CHIP_UART_SCR: return scr_;
        case CHIP_UART_USR: {
            uint32_t v = 0;
            if(shifting_ || !tx_.empty()) v |= CHIP_UART_USR_BUSY;
            if(tx_.size() < depth()) v |= CHIP_UART_USR_TFNF;
            if(tx_.empty()) v |= CHIP_UART_USR_TFE;
            if(!rx_.empty()) v |= CHIP_UART_USR_RFNE;
            if(rx_.size() >= depth()) v |= CHIP_UART_USR_RFF;
            return v;
        }
        case CHIP_UART_DLF: return dlf_;
        default: return 0;
    }
}

void UartModel::write32(uint32_t offset, uint32_t value) {
    const bool dlab = (lcr_ & CHIP_UART_LCR_DLAB) != 0;
    switch(offset) {
        case CHIP_UART_THR:
            if(dlab) {
                dll_ = value & 0xFF;
                line_changed.emit();
                kick_tx();
                return;
            }
            if(tx_.size() < depth()) tx_.push_back(static_cast<uint8_t>(value));
            thre_pending_ = false;
            kick_tx();
            dma_request_changed.emit();
            update_irq();
            return;
        case CHIP_UART_IER:
            if(dlab) {
                dlh_ = value & 0xFF;
                line_changed.emit();
                kick_tx();
                return;
            }
            if((value & CHIP_UART_IER_ETBEI) != 0 && (ier_ & CHIP_UART_IER_ETBEI) == 0 && tx_.empty()) {
                thre_pending_ = true;
            }
            ier_ = value & 0x0F;
            arm_char_timeout();
            update_irq();
            return;
        case CHIP_UART_FCR: {
            bool enable = (value & CHIP_UART_FCR_FIFO_ENABLE) != 0;
            dma_mode_ = (value & CHIP_UART_FCR_DMA_MODE) != 0;
            rx_trigger_ = (value >> CHIP_UART_FCR_RX_TRIGGER_SHIFT) & 3;
            if(enable != fifo_enabled_) {
                fifo_enabled_ = enable;
                clear_rx();
                clear_tx();
                return;
            }
            if((value & CHIP_UART_FCR_RX_RESET) != 0) clear_rx();
            if((value & CHIP_UART_FCR_TX_RESET) != 0) clear_tx();
            update_irq();
            return;
        }
        case CHIP_UART_LCR:
            lcr_ = value & 0xFF;
            line_changed.emit();
            return;
        case CHIP_UART_MCR:
            mcr_ = value & 0x3F;
            rts_changed.emit();
            kick_tx();
            return;
        case CHIP_UART_SCR: scr_ = value & 0xFF; return;
        case CHIP_UART_DLF:
            dlf_ = value & 0x3F;
            line_changed.emit();
            kick_tx();
            return;
        default: return;
    }
}

/* ---- UartPeer ---- */

UartPeer::UartPeer(UartModel& uart) : uart_(uart) {
    uart_.rts_changed.connect([this] { kick(); });
    uart_.line_changed.connect([this] { kick(); });
}

void UartPeer::send(const uint8_t* data, size_t size) {
    queue_.insert(queue_.end(), data, data + size);
    kick();
}

void UartPeer::clear() { queue_.clear(); }

void UartPeer::set_respect_rts(bool respect) {
    respect_rts_ = respect;
    kick();
}

void UartPeer::kick(bool back_to_back) {
    if(busy_ || queue_.empty() || uart_.divisor() == 0) return;
    if(respect_rts_ && !uart_.ready_to_receive()) return;
    uint8_t b = queue_.front();
    queue_.pop_front();
    busy_ = true;
    uint64_t start = back_to_back ? line_free_at_ : std::max(sim::now_ns(), line_free_at_);
    line_free_at_ = start + clock_.next_ns(uart_.frame_bits(), uart_.divisor());
    sim::schedule_at(line_free_at_, [this, b] {
        uart_.receive(b);
        byte_sent.emit();
        busy_ = false;
        kick(true);
    });
}

}  // namespace sim::chip
