/**
 * @file qei_model.cpp
 * The quadrature decoder model.
 */
#include "qei_model.h"

namespace sim::chip {

namespace {
constexpr unsigned kPhaseA = 9, kPhaseB = 10;            // ULP pads of the encoder
constexpr unsigned kRouteA = 73, kRouteB = 74;           // their in-chip routes (HP pins)
constexpr uint8_t kPadFunction = 6, kRouteFunction = 3;  // pad to SoC peripheral, route to the decoder
}  // namespace

QeiModel::QeiModel(PinBank& pins) : pins_(pins) {
    pins_.changed.connect([this](Domain d, unsigned n) {
        if((d == Domain::Ulp && (n == kPhaseA || n == kPhaseB)) ||
           (d == Domain::Hp && (n == kRouteA || n == kRouteB))) {
            inputs_changed();
        }
    });
}

/* A phase reaches the decoder only through its pad function and in-chip route;
 * otherwise the decoder's input idles high. */
void QeiModel::inputs_changed() {
    // True is also the starting value of a_ and b_, so a phase that is not routed produces no edge
    // at the start.
    auto phase = [this](unsigned pad, unsigned route) {
        const Pin& p = pins_.pin(Domain::Ulp, pad);
        if(p.function != kPadFunction || pins_.pin(Domain::Hp, route).function != kRouteFunction) return true;
        return p.input;
    };
    // Both phases are read before either edge is handled, and an edge on A is judged against the
    // previous B.
    const bool a = phase(kPhaseA, kRouteA);
    const bool b = phase(kPhaseB, kRouteB);
    if(a != a_) {
        a_ = a;
        // Mode 1 counts rising edges of A, mode 2 both edges of A, mode 3 both edges of both
        // phases. If A falls, B falls, A rises and B rises in turn, they count up 1, 2 and 4. Mode
        // 0 counts nothing but still follows the phases, so a later mode change sees no stale
        // edge.
        if(mode_ == 1 && a_) count(!b_);
        if(mode_ == 2 || mode_ == 3) count(a_ != b_);
    }
    if(b != b_) {
        b_ = b;
        if(mode_ == 3) count(a_ == b_);
    }
}

void QeiModel::count(bool up) {
    const uint16_t before = position_;
    position_ = static_cast<uint16_t>(up ? before + 1 : before - 1);
    up_ = up;
    // Counts in both directions add up here: three up and two down make 5, although the position
    // moves by only 1.
    period_counts_++;
    // The position wraps at 16 bits, from 0xFFFF up to 0 or from 0 down to 0xFFFF, and either wrap
    // is reported as a position reset.
    if((up && before == 0xFFFF) || (!up && before == 0)) record(CHIP_QEI_INTR_POSITION_RESET);
    if(position_ == (match_ & 0xFFFFu)) record(CHIP_QEI_INTR_POSITION_MATCH);
}

void QeiModel::record(uint32_t cause) {
    if((mask_ & cause) != 0) return;  // masked causes are discarded, not latched
    status_ |= cause;
    sim::raise_irq(CHIP_IRQ_QEI);
}

// A period of 0 schedules nothing, so the velocity measurement stays idle even with the run bit
// set.
void QeiModel::schedule_period(uint64_t start_ns) {
    if(delta_time_us_ == 0) return;
    period_end_ns_ = start_ns + uint64_t{delta_time_us_} * 1000;
    period_event_ = sim::schedule_at(period_end_ns_, [this] { period_end(); });
}

void QeiModel::period_end() {
    // The event has fired, so its id is dropped before anything else; a stop must not cancel an
    // event that is gone.
    period_event_ = 0;
    velocity_ = period_counts_;
    period_counts_ = 0;
    record(CHIP_QEI_INTR_VELOCITY_OVER);
    // The comparison is strict, so a compare value of 0 does not report a low velocity.
    if(velocity_ < velocity_compare_) record(CHIP_QEI_INTR_VELOCITY_LESS);
    // The next period starts at the planned end of this one, not at the current time, so the
    // periods do not drift.
    schedule_period(period_end_ns_);
}

uint32_t QeiModel::read32(uint32_t offset) {
    switch(offset) {
        case CHIP_QEI_ENCODING_MODE: return mode_;
        case CHIP_QEI_CLK_FREQ: return clk_freq_;
        case CHIP_QEI_DELTA_TIME: return delta_time_us_;
        case CHIP_QEI_VELOCITY_COMPARE: return velocity_compare_;
        case CHIP_QEI_POSITION_MATCH: return match_;
        case CHIP_QEI_POSITION: return position_;
        case CHIP_QEI_VELOCITY: return velocity_;
        case CHIP_QEI_VELOCITY_CTRL: return running_ ? CHIP_QEI_VELOCITY_CTRL_RUN : 0u;
        case CHIP_QEI_INTR_STATUS: return status_;
        case CHIP_QEI_INTR_MASK:
        case CHIP_QEI_INTR_MASK_SET:
        case CHIP_QEI_INTR_MASK_CLEAR: return mask_;
        case CHIP_QEI_DIRECTION: return up_ ? 1u : 0u;
        default: return 0;
    }
}

void QeiModel::write32(uint32_t offset, uint32_t value) {
    switch(offset) {
        case CHIP_QEI_ENCODING_MODE: mode_ = value & 3u; break;
        case CHIP_QEI_CLK_FREQ: clk_freq_ = value & 0xFFFFu; break;
        // A period already under way keeps its end; the new length applies from the next one
        // scheduled.
        case CHIP_QEI_DELTA_TIME: delta_time_us_ = value & 0xFFFFFu; break;
        case CHIP_QEI_VELOCITY_COMPARE: velocity_compare_ = value; break;
        case CHIP_QEI_POSITION_MATCH: match_ = value & 0xFFFFu; break;
        // Setting the position does not test for a match or a wrap; only count() does.
        case CHIP_QEI_POSITION: position_ = static_cast<uint16_t>(value); break;
        case CHIP_QEI_VELOCITY_CTRL: {
            bool run = (value & CHIP_QEI_VELOCITY_CTRL_RUN) != 0;
            // Only the change from stopped to running starts a fresh count, so repeating the run
            // bit does not disturb the current period.
            if(run && !running_) {
                period_counts_ = 0;
                schedule_period(sim::now_ns());
            } else if(!run && running_ && period_event_ != 0) {
                sim::cancel(period_event_);
                period_event_ = 0;
            }
            running_ = run;
            break;
        }
        case CHIP_QEI_INTR_ACK: status_ &= ~value; break;
        case CHIP_QEI_INTR_MASK: mask_ = value & CHIP_QEI_INTR_ALL; break;
        case CHIP_QEI_INTR_MASK_SET: mask_ |= value & CHIP_QEI_INTR_ALL; break;
        case CHIP_QEI_INTR_MASK_CLEAR: mask_ &= ~value; break;
        default: break;
    }
}

}  // namespace sim::chip
