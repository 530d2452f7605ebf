/**
 * @file uart_model.cpp
 * The 16550-style UART model and its far-end transmitter.
 *
 * Both directions are runs of back-to-back characters. A run's characters end
 * at the in-flight character's end plus whole character times (CharClock keeps
 * the rate exact), so "how many have ended by t" and "when does the k-th end"
 * are arithmetic. sync() walks each run up to now in as few steps as there are
 * hand-overs to listeners; what a step moves goes in bulk between the FIFOs,
 * the DMA and the far end.
 */
#include "uart_model.h"

#include <algorithm>
#include <cstring>

namespace sim::chip {

namespace {
constexpr uint64_t kDivisorClock = uint64_t{CHIP_UART_CLOCK_HZ} * 4;  // baud = this / divisor
constexpr uint32_t kTriggerLevels[4] = {1, 4, 8, 14};
constexpr size_t kBlockBytes = 1024;       // a hand-over to block listeners at least this often
constexpr size_t kNoChunk = SIZE_MAX / 2;  // nobody listens: no hand-overs needed
constexpr uint32_t kTimeoutChars = 4;

using u128 = unsigned __int128;

uint64_t char_unit(uint32_t bits, uint32_t divisor) { return uint64_t{bits} * divisor * 1000000000u; }
}  // namespace

/* ---- CharClock ---- */

uint64_t CharClock::next_ns(uint32_t bits, uint32_t divisor) { return advance(bits, divisor, 1); }

uint64_t CharClock::peek_ns(uint32_t bits, uint32_t divisor, uint64_t count) const {
    return static_cast<uint64_t>((u128{char_unit(bits, divisor)} * count + remainder_) / kDivisorClock);
}

uint64_t CharClock::advance(uint32_t bits, uint32_t divisor, uint64_t count) {
    const u128 total = u128{char_unit(bits, divisor)} * count + remainder_;
    remainder_ = static_cast<uint64_t>(total % kDivisorClock);
    return static_cast<uint64_t>(total / kDivisorClock);
}

uint64_t CharClock::count_within(uint32_t bits, uint32_t divisor, uint64_t span_ns, uint64_t limit) const {
    // peek(m) <= span  <=>  m * unit + remainder < (span + 1) * clock
    const uint64_t unit = char_unit(bits, divisor);
    if(unit == 0) return limit;
    const u128 bound = (u128{span_ns} + 1) * kDivisorClock - remainder_ - 1;
    const u128 m = bound / unit;
    return m < limit ? static_cast<uint64_t>(m) : limit;
}

uint64_t CharClock::span_ns(uint32_t bits, uint32_t divisor, uint32_t count) {
    return static_cast<uint64_t>(u128{char_unit(bits, divisor)} * count / kDivisorClock);
}

/* ---- ByteFifo ---- */

uint8_t ByteFifo::pop() {
    uint8_t b = data_[head_];
    head_ = (head_ + 1) % kCapacity;
    count_--;
    return b;
}

size_t ByteFifo::pop(uint8_t* out, size_t n) {
    n = std::min(n, count_);
    for(size_t i = 0; i < n; i++) out[i] = pop();
    return n;
}

/* ---- UartModel: registers ---- */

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

void UartModel::connect_dma(UdmaModel& dma, unsigned rx_channel, unsigned tx_channel) {
    dma_ = &dma;
    dma_rx_ = rx_channel;
    dma_tx_ = tx_channel;
    dma.attach(rx_channel, this);
    dma.attach(tx_channel, this);
}

bool UartModel::ready_to_receive() {
    sync();
    if((mcr_ & CHIP_UART_MCR_RTS) == 0) return false;
    if((mcr_ & CHIP_UART_MCR_AFE) != 0) return rx_.size() < depth();
    return true;
}

void UartModel::set_cts(bool far_end_ready) {
    sync();
    cts_window_ = far_end_ready ? kUnlimited : 0;
    sync();
}

void UartModel::allow_tx(uint64_t chars) {
    sync();
    if(cts_window_ != kUnlimited) cts_window_ = std::min(cts_window_ + chars, kUnlimited - 1);
    sync();
}

size_t UartModel::rx_level() {
    sync();
    return rx_.size();
}

size_t UartModel::tx_level() {
    sync();
    return tx_.size();
}

void UartModel::hand_over_tx() {
    sync();
    deliver_tx();
}

void UartModel::clear_rx() {
    rx_.clear();
    timeout_pending_ = false;
    rx_quiet_since_ = sim::now_ns();
}

void UartModel::clear_tx() {
    tx_.clear();  // a character already being shifted out completes
    thre_pending_ = true;
}

void UartModel::flush_tx() {
    sync();
    if(shifting_) {
        shifting_ = false;
        tx_out_.push_back(shift_byte_);
    }
    while(!tx_.empty()) tx_out_.push_back(tx_.pop());
    deliver_tx();
    plan();
}

uint32_t UartModel::rx_trigger() const { return fifo_enabled_ ? kTriggerLevels[rx_trigger_ & 3] : 1; }

uint32_t UartModel::iir_id() const {
    if((ier_ & CHIP_UART_IER_ELSI) != 0 && overrun_) return CHIP_UART_IIR_LINE_STATUS;
    if((ier_ & CHIP_UART_IER_ERBFI) != 0) {
        if(rx_.size() >= rx_trigger()) return CHIP_UART_IIR_RX_DATA;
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
    sync();
    const bool dlab = (lcr_ & CHIP_UART_LCR_DLAB) != 0;
    uint32_t v = 0;
    switch(offset) {
        case CHIP_UART_RBR:
            if(dlab) return dll_;
            if(rx_.empty()) return 0;
            v = rx_.pop();
            timeout_pending_ = false;
            rx_quiet_since_ = sim::now_ns();
            break;  // the room made may let the far end go on
        case CHIP_UART_IER: return dlab ? dlh_ : ier_;
        case CHIP_UART_IIR: {
            uint32_t id = iir_id();
            if(id == CHIP_UART_IIR_THR_EMPTY) thre_pending_ = false;
            v = id | (fifo_enabled_ ? CHIP_UART_IIR_FIFOS_ON : 0);
            break;
        }
        case CHIP_UART_LCR: return lcr_;
        case CHIP_UART_MCR: return mcr_;
        case CHIP_UART_LSR:
            if(!rx_.empty()) v |= CHIP_UART_LSR_DR;
            if(overrun_) v |= CHIP_UART_LSR_OE;
            if(tx_.empty()) v |= CHIP_UART_LSR_THRE;
            if(tx_.empty() && !shifting_) v |= CHIP_UART_LSR_TEMT;
            overrun_ = false;
            break;
        case CHIP_UART_MSR: return cts_window_ > 0 ? CHIP_UART_MSR_CTS : 0;
        case CHIP_UART_SCR: return scr_;
        case CHIP_UART_USR:
            if(shifting_ || !tx_.empty()) v |= CHIP_UART_USR_BUSY;
            if(tx_.size() < depth()) v |= CHIP_UART_USR_TFNF;
            if(tx_.empty()) v |= CHIP_UART_USR_TFE;
            if(!rx_.empty()) v |= CHIP_UART_USR_RFNE;
            if(rx_.size() >= depth()) v |= CHIP_UART_USR_RFF;
            return v;
        case CHIP_UART_DLF: return dlf_;
        default: return 0;
    }
    sync();
    return v;
}

void UartModel::write32(uint32_t offset, uint32_t value) {
    sync();
    const bool dlab = (lcr_ & CHIP_UART_LCR_DLAB) != 0;
    switch(offset) {
        case CHIP_UART_THR:
            if(dlab) {
                dll_ = value & 0xFF;
            } else {
                if(tx_.size() < depth()) tx_.push(static_cast<uint8_t>(value));
                thre_pending_ = false;
            }
            break;
        case CHIP_UART_IER:
            if(dlab) {
                dlh_ = value & 0xFF;
                break;
            }
            if((value & CHIP_UART_IER_ETBEI) != 0 && (ier_ & CHIP_UART_IER_ETBEI) == 0 && tx_.empty()) {
                thre_pending_ = true;
            }
            ier_ = value & 0x0F;
            rx_quiet_since_ = sim::now_ns();
            break;
        case CHIP_UART_FCR: {
            bool enable = (value & CHIP_UART_FCR_FIFO_ENABLE) != 0;
            rx_trigger_ = (value >> CHIP_UART_FCR_RX_TRIGGER_SHIFT) & 3;
            if(enable != fifo_enabled_) {
                fifo_enabled_ = enable;
                clear_rx();
                clear_tx();
                break;
            }
            if((value & CHIP_UART_FCR_RX_RESET) != 0) clear_rx();
            if((value & CHIP_UART_FCR_TX_RESET) != 0) clear_tx();
            break;
        }
        case CHIP_UART_LCR: lcr_ = value & 0xFF; break;
        case CHIP_UART_MCR: mcr_ = value & 0x3F; break;
        case CHIP_UART_SCR: scr_ = value & 0xFF; return;
        case CHIP_UART_DLF: dlf_ = value & 0x3F; break;
        default: return;
    }
    sync();
}

/* ---- UartModel: bringing the model up to now ---- */

void UartModel::sync() {
    if(syncing_) {
        again_ = true;  // a listener changed something: the walk goes on with it
        return;
    }
    syncing_ = true;
    do {
        again_ = false;
        const uint64_t now = sim::now_ns();
        drain_rx_fifo();
        step_rx(now);
        check_timeout(now);
        step_tx(now);
        start_rx(now);
        start_tx(now);
    } while(again_);
    syncing_ = false;
    update_irq();
    plan();
}

void UartModel::plan() {
    const uint64_t next = next_point();
    if(next == planned_at_) return;
    if(planned_ != 0) sim::cancel(planned_);
    planned_ = 0;
    planned_at_ = next;
    if(next == kNever) return;
    planned_ = sim::schedule_at(next, [this] {
        planned_ = 0;
        planned_at_ = kNever;
        sync();
    });
}

/* The next moment something the chip or the far end can see happens. */
uint64_t UartModel::next_point() {
    uint64_t next = kNever;
    const uint32_t bits = frame_bits(), div = divisor();
    if(shifting_) {
        // Completion i (1: the character in flight) ends at shift_end_ + peek(i - 1).
        const uint64_t more = tx_more();
        auto at = [&](uint64_t i) { return shift_end_ + tx_clock_.peek_ns(bits, div, i - 1); };
        const size_t chunk = tx_chunk();
        if(chunk != kNoChunk) next = std::min(next, at(std::min<uint64_t>(chunk - tx_out_.size(), 1 + more)));
        const uint64_t dma_left = dma_ != nullptr ? dma_->peripheral_remaining(dma_tx_) : 0;
        // Each start frees a FIFO slot that the DMA fills: its last item moves at start number dma_left.
        if(dma_left > 0 && dma_left <= more) next = std::min(next, at(dma_left));
        const uint64_t empty_at = tx_.size() + dma_left;
        if((ier_ & CHIP_UART_IER_ETBEI) != 0 && empty_at > 0 && empty_at <= more) next = std::min(next, at(empty_at));
    }
    if(peer_ != nullptr && peer_->busy_) {
        // Arrival i (1: the character in flight) at end_ns_ + peek(i - 1).
        const uint64_t run = rx_run();
        auto at = [&](uint64_t i) { return peer_->end_ns_ + peer_->clock_.peek_ns(bits, div, i - 1); };
        const size_t chunk = rx_chunk();
        if(chunk != kNoChunk) next = std::min(next, at(std::min<uint64_t>(chunk - rx_undelivered_, run)));
        const uint64_t dma_left = rx_dma_remaining();
        if(dma_left > 0 && dma_left <= run) next = std::min(next, at(dma_left));
        const uint64_t level = rx_.size();
        if((ier_ & CHIP_UART_IER_ERBFI) != 0) {
            const uint64_t trigger = rx_trigger();
            if(trigger > level && dma_left + trigger - level <= run)
                next = std::min(next, at(dma_left + trigger - level));
            next = std::min(next, at(run));  // the time-out counts from the run's last character
        }
        const uint64_t overrun_at = dma_left + depth() - level + 1;
        if((ier_ & CHIP_UART_IER_ELSI) != 0 && overrun_at <= run) next = std::min(next, at(overrun_at));
    }
    next = std::min(next, timeout_due());
    return next;
}

/* ---- Transmitter ---- */

uint64_t UartModel::tx_window() const { return (mcr_ & CHIP_UART_MCR_AFE) != 0 ? cts_window_ : kUnlimited; }

uint64_t UartModel::tx_supply() const {
    return tx_.size() + (dma_ != nullptr ? dma_->peripheral_remaining(dma_tx_) : 0);
}

/* Characters that will start back to back after the one in flight. */
uint64_t UartModel::tx_more() const { return line_running() ? std::min(tx_supply(), tx_window()) : 0; }

size_t UartModel::tx_chunk() const {
    if(!tx_byte.empty()) return 1;
    return tx_bytes.empty() ? kNoChunk : kBlockBytes;
}

/* The far end's room shrinks by what starts, whether or not the transmitter heeds it (AFE). */
void UartModel::use_window(uint64_t chars) {
    if(cts_window_ != kUnlimited) cts_window_ -= std::min(cts_window_, chars);
}

/* The next characters to send: from the FIFO, then straight from the DMA. */
size_t UartModel::take_tx(uint8_t* out, size_t n) {
    size_t got = tx_.pop(out, n);
    if(got < n && dma_ != nullptr) got += dma_->peripheral_read(dma_tx_, out + got, n - got);
    return got;
}

void UartModel::refill_tx_fifo() {
    if(dma_ == nullptr || tx_.size() >= depth() || !dma_->peripheral_enabled(dma_tx_)) return;
    uint8_t bytes[CHIP_UART_FIFO_DEPTH];
    size_t n = dma_->peripheral_read(dma_tx_, bytes, depth() - tx_.size());
    for(size_t i = 0; i < n; i++) tx_.push(bytes[i]);
}

void UartModel::step_tx(uint64_t now) {
    while(shifting_ && shift_end_ <= now) {
        const uint64_t more = tx_more();
        const size_t chunk = tx_chunk();
        const uint64_t stop = std::min<uint64_t>(tx_out_.size() < chunk ? chunk - tx_out_.size() : 1, 1 + more);
        const uint64_t by_now = 1 + tx_clock_.count_within(frame_bits(), divisor(), now - shift_end_, more);
        if(by_now < stop) {
            complete_tx(by_now, by_now);
            continue;
        }
        // A hand-over: the listeners hear the character while the line still counts as busy, so that
        // what they do in response (drop their RTS) holds the next one back.
        complete_tx(stop, stop - 1);
        deliver_tx();
        start_tx(line_free_at_);
    }
}

/* `n` completions, the first being the character in flight; the first `starts` of them start the next. */
void UartModel::complete_tx(uint64_t n, uint64_t starts) {
    const bool keep = !tx_byte.empty() || !tx_bytes.empty();
    if(keep) tx_out_.push_back(shift_byte_);
    scratch_.resize(starts);
    const size_t got = take_tx(scratch_.data(), starts);
    const uint64_t done = std::min<uint64_t>(n - 1, got);
    if(keep) tx_out_.insert(tx_out_.end(), scratch_.begin(), scratch_.begin() + static_cast<long>(done));
    use_window(got);
    const uint64_t end = shift_end_ + tx_clock_.advance(frame_bits(), divisor(), got);
    if(got > done) {
        shift_byte_ = scratch_[done];  // the character now in flight
        shift_end_ = end;
    } else {
        shifting_ = false;
        line_free_at_ = end;
    }
    refill_tx_fifo();
    if(got > 0 && tx_.empty()) thre_pending_ = true;
}

/* Starts the next character at `at` (not before the line is free) if there is one and it may go. */
void UartModel::start_tx(uint64_t at) {
    if(shifting_ || !line_running() || tx_window() == 0) return;
    uint8_t b = 0;
    if(take_tx(&b, 1) == 0) return;
    use_window(1);
    shifting_ = true;
    shift_byte_ = b;
    shift_end_ = std::max(at, line_free_at_) + tx_clock_.next_ns(frame_bits(), divisor());
    refill_tx_fifo();
    if(tx_.empty()) thre_pending_ = true;
}

void UartModel::deliver_tx() {
    if(tx_out_.empty()) return;
    std::vector<uint8_t> bytes;
    bytes.swap(tx_out_);  // listeners may make the line move on
    for(uint8_t b : bytes) tx_byte.emit(b);
    tx_bytes.emit(bytes.data(), bytes.size());
    if(tx_out_.empty()) {
        bytes.clear();
        tx_out_.swap(bytes);  // keep the storage
    }
}

/* ---- Receiver ---- */

uint32_t UartModel::rx_dma_remaining() const { return dma_ != nullptr ? dma_->peripheral_remaining(dma_rx_) : 0; }

/* Arrivals of the current run, the character in flight included: the far end goes on after an arrival
 * while the chip's RTS still says there is room. */
uint64_t UartModel::rx_run() const {
    const uint64_t queued = peer_->queued();
    if(!line_running()) return 1;
    if(!peer_->respect_rts_) return 1 + queued;
    if((mcr_ & CHIP_UART_MCR_RTS) == 0) return 1;
    if((mcr_ & CHIP_UART_MCR_AFE) == 0) return 1 + queued;
    // The DMA takes its items as they arrive; after them the FIFO fills.
    const uint64_t room = depth() - std::min<uint64_t>(rx_.size(), depth()) + rx_dma_remaining();
    return 1 + std::min(queued, room > 0 ? room - 1 : 0);
}

size_t UartModel::rx_chunk() const {
    if(peer_ == nullptr || !peer_->byte_sent.empty()) return 1;
    return peer_->bytes_arrived.empty() ? kNoChunk : kBlockBytes;
}

/* A running receive DMA empties the FIFO at once. */
void UartModel::drain_rx_fifo() {
    if(dma_ == nullptr || rx_.empty() || !dma_->peripheral_enabled(dma_rx_)) return;
    uint8_t bytes[CHIP_UART_FIFO_DEPTH];
    const size_t n = rx_.size();
    for(size_t i = 0; i < n; i++) bytes[i] = rx_.at(i);
    const size_t taken = dma_->peripheral_write(dma_rx_, bytes, n);
    for(size_t i = 0; i < taken; i++) rx_.pop();
}

void UartModel::store_rx(const uint8_t* bytes, size_t n) {
    size_t taken = 0;
    if(dma_ != nullptr && dma_->peripheral_enabled(dma_rx_)) taken = dma_->peripheral_write(dma_rx_, bytes, n);
    for(size_t i = taken; i < n; i++) {
        if(rx_.size() >= depth()) {
            overrun_ = true;  // the character in the shift register is lost
            continue;
        }
        rx_.push(bytes[i]);
    }
}

void UartModel::step_rx(uint64_t now) {
    while(peer_ != nullptr && peer_->busy_ && peer_->end_ns_ <= now) {
        check_timeout(peer_->end_ns_);  // a quiet spell before this run may have ended in a time-out
        const uint64_t run = rx_run();
        const size_t chunk = rx_chunk();
        const uint64_t stop = std::min<uint64_t>(rx_undelivered_ < chunk ? chunk - rx_undelivered_ : 1, run);
        const uint64_t by_now = 1 + peer_->clock_.count_within(frame_bits(), divisor(), now - peer_->end_ns_, run - 1);
        if(by_now < stop) {
            complete_rx(by_now, by_now);
            continue;
        }
        complete_rx(stop, stop - 1);  // the far end hears of the arrival before it starts another
        deliver_rx();
        start_rx(peer_->free_at_);
    }
}

/* `n` arrivals, the first being the character in flight; the first `starts` of them start the next. */
void UartModel::complete_rx(uint64_t n, uint64_t starts) {
    UartPeer& p = *peer_;
    const uint32_t bits = frame_bits(), div = divisor();
    const uint64_t last_arrival = p.end_ns_ + p.clock_.peek_ns(bits, div, n - 1);
    scratch_.resize(starts + 1);
    scratch_[0] = p.byte_;
    p.pop(scratch_.data() + 1, starts);
    store_rx(scratch_.data(), n);
    const uint64_t end = p.end_ns_ + p.clock_.advance(bits, div, starts);
    if(starts == n) {
        p.byte_ = scratch_[n];  // the character now in flight
        p.end_ns_ = end;
    } else {
        p.busy_ = false;
        p.free_at_ = end;
    }
    rx_quiet_since_ = last_arrival;
    timeout_pending_ = false;
    if(rx_chunk() != kNoChunk) rx_undelivered_ += n;
}

/* The far end starts its next character at `at` (not before its line is free) if it has one and may. */
void UartModel::start_rx(uint64_t at) {
    if(peer_ == nullptr || peer_->busy_ || peer_->queued() == 0 || !line_running()) return;
    if(peer_->respect_rts_) {
        if((mcr_ & CHIP_UART_MCR_RTS) == 0) return;
        if((mcr_ & CHIP_UART_MCR_AFE) != 0 && rx_.size() >= depth()) return;
    }
    peer_->pop(&peer_->byte_, 1);
    peer_->busy_ = true;
    peer_->end_ns_ = std::max(at, peer_->free_at_) + peer_->clock_.next_ns(frame_bits(), divisor());
}

void UartModel::deliver_rx() {
    const uint64_t n = rx_undelivered_;
    if(n == 0) return;
    rx_undelivered_ = 0;
    for(uint64_t i = 0; i < n; i++) peer_->byte_sent.emit();
    peer_->bytes_arrived.emit(n);
}

uint64_t UartModel::timeout_due() const {
    if((ier_ & CHIP_UART_IER_ERBFI) == 0 || rx_.empty() || timeout_pending_ || !line_running()) return kNever;
    return rx_quiet_since_ + CharClock::span_ns(frame_bits(), divisor(), kTimeoutChars);
}

void UartModel::check_timeout(uint64_t until) {
    if(timeout_due() > until) return;
    timeout_pending_ = true;
    update_irq();
}

/* ---- UartPeer ---- */

UartPeer::UartPeer(UartModel& uart) : uart_(uart) { uart_.peer_ = this; }

void UartPeer::pop(uint8_t* out, size_t n) {
    std::memcpy(out, queue_.data() + head_, n);
    head_ += n;
    if(head_ == queue_.size()) {
        queue_.clear();
        head_ = 0;
    } else if(head_ > 4096 && head_ > queue_.size() / 2) {
        queue_.erase(queue_.begin(), queue_.begin() + static_cast<long>(head_));
        head_ = 0;
    }
}

void UartPeer::send(const uint8_t* data, size_t size) {
    uart_.sync();
    queue_.insert(queue_.end(), data, data + size);
    uart_.sync();
}

void UartPeer::clear() {
    uart_.sync();
    queue_.clear();
    head_ = 0;
    uart_.sync();
}

size_t UartPeer::pending() {
    uart_.sync();
    return queued();
}

bool UartPeer::busy() {
    uart_.sync();
    return busy_;
}

void UartPeer::set_respect_rts(bool respect) {
    uart_.sync();
    respect_rts_ = respect;
    uart_.sync();
}

}  // namespace sim::chip
