/**
 * @file gpio_egpio.cpp
 * The GPIO controllers and the always-on pins.
 */
#include "gpio_egpio.h"

#include "sim/sim.h"

namespace sim::chip {

namespace {
// Pin n has its registers at n * 16, and channel i has its control word at 0x1000 + i * 8 with the
// status word 4 bytes after it.
constexpr uint32_t kPinBlocks = 0x1000;  // per-pin blocks below, interrupt channels from here
// The bits a status write may clear. The mask set and mask clear bits are commands in the same
// word and are handled apart.
constexpr uint32_t kEdgeStatus =
    CHIP_GPIO_INTR_STATUS_INTERRUPT | CHIP_GPIO_INTR_STATUS_RISE | CHIP_GPIO_INTR_STATUS_FALL;
}  // namespace

/* ---- EgpioController ---- */

EgpioController::EgpioController(PinBank& pins, Domain domain, uint32_t (*irq_of_channel)(unsigned))
    : pins_(pins), domain_(domain), irq_of_channel_(irq_of_channel), last_input_(PinBank::count(domain), false) {
    // Starting from the present levels keeps a pin that is already high from looking like a rising
    // edge at its first announcement.
    for(unsigned n = 0; n < PinBank::count(domain); n++) last_input_[n] = pins_.pin(domain, n).input;
    // The slot captures this, so the controller must stay at its address for as long as the bank
    // can announce changes.
    pins_.changed.connect([this](Domain d, unsigned n) {
        if(d == domain_) pin_changed(n);
    });
}

unsigned EgpioController::channel_pin(const Channel& ch) const {
    unsigned port = (ch.ctrl & CHIP_GPIO_INTR_CTRL_PORT_NUMBER_MASK) >> CHIP_GPIO_INTR_CTRL_PORT_NUMBER_SHIFT;
    unsigned pin = (ch.ctrl & CHIP_GPIO_INTR_CTRL_PIN_NUMBER_MASK) >> CHIP_GPIO_INTR_CTRL_PIN_NUMBER_SHIFT;
    // Port 4, pin 5 gives 4 * 16 + 5 = 69. A control word of 0 selects pin 0, but with no edge
    // enabled it detects nothing.
    return port * 16 + pin;
}

void EgpioController::pin_changed(unsigned n) {
    const bool input = pins_.pin(domain_, n).input;
    // The bank also announces changes of level or chip drive that leave the input as it was; these
    // are not edges.
    if(input == last_input_[n]) return;
    last_input_[n] = input;
    for(unsigned i = 0; i < CHIP_GPIO_CHANNELS; i++) {
        Channel& ch = channels_[i];
        // The search goes on after a match, because several channels may watch the same pin, for
        // example one for each edge.
        if(channel_pin(ch) != n) continue;
        uint32_t edge = 0;
        if(input && (ch.ctrl & CHIP_GPIO_INTR_CTRL_RISE_EDGE_ENABLE) != 0) edge = CHIP_GPIO_INTR_STATUS_RISE;
        if(!input && (ch.ctrl & CHIP_GPIO_INTR_CTRL_FALL_EDGE_ENABLE) != 0) edge = CHIP_GPIO_INTR_STATUS_FALL;
        if(edge == 0) continue;
        // The event is latched even while the channel is masked, so that a later unmask can still
        // raise the line.
        ch.status |= CHIP_GPIO_INTR_STATUS_INTERRUPT | edge;
        if(!ch.masked) sim::raise_irq(irq_of_channel_(i));
    }
}

uint32_t EgpioController::read32(uint32_t offset) {
    if(offset < kPinBlocks) {
        unsigned n = offset / 16;
        if(n >= PinBank::count(domain_)) return 0;
        const Pin& p = pins_.pin(domain_, n);
        switch(offset % 16) {
            case 0x0:
                // The direction bit is set for an input, the inverse of Pin::output.
                return (p.output ? 0u : CHIP_GPIO_CONFIG_DIRECTION) |
                       (uint32_t{p.function} << CHIP_GPIO_CONFIG_MODE_SHIFT);
            // This reads the level seen through the receiver, not the latch: with the receiver off
            // it gives 0 even if the pin is driven high.
            case 0x4: return p.input ? 1u : 0u;
            case 0x8: return p.input ? 0xFFFFu : 0u;
            default: return 0;
        }
    }
    unsigned i = (offset - kPinBlocks) / 8;
    if(i >= CHIP_GPIO_CHANNELS) return 0;
    const Channel& ch = channels_[i];
    if((offset - kPinBlocks) % 8 == 0) return ch.ctrl;
    // The mask is held in its own flag and shown through the mask set bit, so clearing events
    // cannot disturb it.
    return ch.status | (ch.masked ? CHIP_GPIO_INTR_STATUS_MASK_SET : 0u);
}

void EgpioController::write32(uint32_t offset, uint32_t value) {
    if(offset < kPinBlocks) {
        unsigned n = offset / 16;
        if(n >= PinBank::count(domain_)) return;
        Pin& p = pins_.pin(domain_, n);
        switch(offset % 16) {
            case 0x0:
                p.output = (value & CHIP_GPIO_CONFIG_DIRECTION) == 0;
                p.function = static_cast<uint8_t>((value & CHIP_GPIO_CONFIG_MODE_MASK) >> CHIP_GPIO_CONFIG_MODE_SHIFT);
                break;
            // The latch is stored even while the pin is an input, so software can choose the level
            // first and then turn the driver on without a wrong level in between.
            case 0x4: p.latch = (value & 1u) != 0; break;
            case 0x8: p.latch = value != 0; break;
            default: return;
        }
        // The setters above only store fields. This call works out the new level and, through the
        // changed signal, leads to pin_changed() when the input moves.
        pins_.update(domain_, n);
        return;
    }
    unsigned i = (offset - kPinBlocks) / 8;
    if(i >= CHIP_GPIO_CHANNELS) return;
    Channel& ch = channels_[i];
    if((offset - kPinBlocks) % 8 == 0) {
        // Choosing another pin or edge leaves a latched status in place and does not look at the
        // pin's present level.
        ch.ctrl = value & (CHIP_GPIO_INTR_CTRL_PIN_NUMBER_MASK | CHIP_GPIO_INTR_CTRL_PORT_NUMBER_MASK |
                           CHIP_GPIO_INTR_CTRL_RISE_EDGE_ENABLE | CHIP_GPIO_INTR_CTRL_FALL_EDGE_ENABLE);
        return;
    }
    // Writing ones clears events, and this comes before the unmasking below: a single write that
    // clears and unmasks does not raise the line for the event it has just cleared.
    ch.status &= ~(value & kEdgeStatus);
    if((value & CHIP_GPIO_INTR_STATUS_MASK_SET) != 0) ch.masked = true;
    // With both mask bits in one write the channel is masked and then unmasked, so it ends
    // unmasked and a pending event raises the line again.
    if((value & CHIP_GPIO_INTR_STATUS_MASK_CLEAR) != 0 && ch.masked) {
        ch.masked = false;
        if((ch.status & CHIP_GPIO_INTR_STATUS_INTERRUPT) != 0) sim::raise_irq(irq_of_channel_(i));
    }
}

/* ---- UulpModel ---- */

UulpModel::UulpModel(PinBank& pins, Bus& bus)
    : pins_(pins),
      ctrl_region_([this](uint32_t offset) { return offset / 4 < CHIP_UULP_PIN_COUNT ? ctrl_[offset / 4] : 0u; },
                   [this](uint32_t offset, uint32_t value) {
                       unsigned n = offset / 4;
                       if(n >= CHIP_UULP_PIN_COUNT) return;
                       ctrl_[n] = value & 0x3Fu;
                       Pin& p = pins_.pin(Domain::Uulp, n);
                       p.function = static_cast<uint8_t>(value & CHIP_UULP_CTRL_FUNCTION_MASK);
                       p.receiver = (value & CHIP_UULP_CTRL_REN) != 0;
                       // The output enable bit is active low: setting it turns the driver off.
                       p.output = (value & CHIP_UULP_CTRL_OEN) == 0;
                       p.latch = (value & CHIP_UULP_CTRL_OUT) != 0;
                       pins_.update(Domain::Uulp, n);
                   }),
      intr_region_(
          [this](uint32_t offset) -> uint32_t {
              // The region passes offsets from its own start; adding the base back allows the
              // cases to use the chip map's addresses.
              switch(offset + CHIP_UULP_INTR_MASK_SET) {
                  case CHIP_UULP_INTR_MASK_SET:
                  case CHIP_UULP_INTR_MASK_CLEAR: return mask_;
                  case CHIP_UULP_INTR_STATUS: return status_;
                  case CHIP_UULP_INTR_CONFIG: return config_;
                  case CHIP_UULP_INPUT: {
                      uint32_t v = 0;
                      for(unsigned n = 0; n < CHIP_UULP_PIN_COUNT; n++) {
                          if(pins_.pin(Domain::Uulp, n).input) v |= 1u << n;
                      }
                      return v;
                  }
                  default: return 0;
              }
          },
          [this](uint32_t offset, uint32_t value) {
              switch(offset + CHIP_UULP_INTR_MASK_SET) {
                  // 0x1E limits the mask to bits 1 to 4, the same bits that mask_ starts with.
                  case CHIP_UULP_INTR_MASK_SET: mask_ |= value & 0x1Eu; break;
                  case CHIP_UULP_INTR_MASK_CLEAR: {
                      // Only bits that are masked now and cleared by this write count, so
                      // unmasking twice does not raise the line twice. With mask 0x1E, writing
                      // 0x02 leaves 0x1C and raises the line if status bit 0x02 is pending.
                      uint32_t unmasked = mask_ & value & 0x1Eu;
                      mask_ &= ~unmasked;
                      if((status_ & unmasked) != 0) sim::raise_irq(CHIP_IRQ_UULP_GPIO);
                      break;
                  }
                  case CHIP_UULP_INTR_CLEAR: status_ &= ~value; break;
                  // Bits 0 to 3 enable rising edges and bits 8 to 11 falling edges, as
                  // pin_changed() tests them.
                  case CHIP_UULP_INTR_CONFIG: config_ = value & 0x0F0Fu; break;
                  default: break;
              }
          }) {
    for(unsigned n = 0; n < CHIP_UULP_PIN_COUNT; n++) {
        // ctrl_ has no initialiser, so its first value comes from here: driver off, which agrees
        // with a fresh Pin.
        ctrl_[n] = CHIP_UULP_CTRL_OEN;
        last_input_[n] = pins_.pin(Domain::Uulp, n).input;
    }
    pins_.changed.connect([this](Domain d, unsigned n) {
        if(d == Domain::Uulp) pin_changed(n);
    });
    bus.map(CHIP_UULP_CTRL(0), 4 * CHIP_UULP_PIN_COUNT, &ctrl_region_);
    bus.map(CHIP_UULP_INTR_MASK_SET, 0x18, &intr_region_);
}

void UulpModel::pin_changed(unsigned n) {
    const bool input = pins_.pin(Domain::Uulp, n).input;
    if(input == last_input_[n]) return;
    last_input_[n] = input;
    // For pin 2 a rise is enabled by bit 2 (0x004) and a fall by bit 10 (0x400). An edge that is
    // not enabled leaves no status behind.
    const uint32_t enable = input ? 1u << n : 1u << (n + 8);
    if((config_ & enable) == 0) return;
    status_ |= CHIP_UULP_INTR_BIT(n);
    // A masked event stays in status_, and the mask clear write raises the line for it later.
    if((mask_ & CHIP_UULP_INTR_BIT(n)) == 0) sim::raise_irq(CHIP_IRQ_UULP_GPIO);
}

}  // namespace sim::chip
