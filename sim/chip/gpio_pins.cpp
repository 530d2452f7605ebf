/**
 * @file gpio_pins.cpp
 * Pin levels and the pad registers.
 */
#include "gpio_pins.h"

namespace sim::chip {

/* ---- PinBank ---- */

PinBank::PinBank() {
    // The index is the Domain value, so the enum must stay 0 to 2. The vectors are sized only
    // here, which keeps references returned by pin() valid.
    for(unsigned d = 0; d < 3; d++) pins_[d].resize(count(static_cast<Domain>(d)));
}

unsigned PinBank::count(Domain domain) {
    switch(domain) {
        case Domain::Hp: return CHIP_HP_PIN_COUNT;
        case Domain::Ulp: return CHIP_ULP_PIN_COUNT;
        case Domain::Uulp: return CHIP_UULP_PIN_COUNT;
    }
    return 0;
}

// at() throws for a pin number outside the domain, so the register handlers check the number
// against the pin count before they call this.
Pin& PinBank::pin(Domain domain, unsigned n) { return pins_[static_cast<unsigned>(domain)].at(n); }
const Pin& PinBank::pin(Domain domain, unsigned n) const { return pins_[static_cast<unsigned>(domain)].at(n); }

void PinBank::update(Domain domain, unsigned n) {
    Pin& p = pin(domain, n);
    // The latch and output driver count only in GPIO mode; under any other function the level
    // comes from the board and the pulls.
    const bool chip_drives = p.function == 0 && p.output;
    const bool chip_low = chip_drives && !p.latch;
    bool level;
    // The order of these tests is the order of strength: low drivers, high drivers, the pad's
    // pull, then the board's resistor. A latch at 1 against a closed contact gives low, and a pad
    // pull-down beats a board pull-up.
    if(p.external == Drive::Low || chip_low) {
        level = false;  // any driver pulling low wins (open drain, closed contacts)
    } else if(p.external == Drive::High || chip_drives) {
        level = true;
    } else if(p.pull == CHIP_PULL_UP) {
        level = true;
    } else if(p.pull == CHIP_PULL_DOWN) {
        level = false;
    } else {
        level = p.board_pullup;  // floating pins read 0
    }
    const bool input = p.receiver && level;
    // chip_low is compared too, because the chip can start or stop pulling a pin that the board
    // already holds low, which changes neither level nor input.
    if(level == p.level && input == p.input && chip_low == p.chip_low) return;
    p.level = level;
    p.input = input;
    p.chip_low = chip_low;
    // The new state is stored before the announcement, so listeners that read the pin see the
    // values they are told about.
    changed.emit(domain, n);
}

void PinBank::set_external(Domain domain, unsigned n, Drive drive) {
    pin(domain, n).external = drive;
    update(domain, n);
}

void PinBank::set_board_pullup(Domain domain, unsigned n, bool on) {
    pin(domain, n).board_pullup = on;
    update(domain, n);
}

/* ---- PadsModel ---- */

namespace {
uint8_t pull_of(uint32_t field) {
    uint32_t v = (field & CHIP_PAD_P1_P2_MASK) >> CHIP_PAD_P1_P2_SHIFT;
    // A field that is neither pull-up nor pull-down counts as no pull.
    return v == CHIP_PULL_UP || v == CHIP_PULL_DOWN ? static_cast<uint8_t>(v) : CHIP_PULL_NONE;
}
}  // namespace

PadsModel::PadsModel(PinBank& pins, Bus& bus)
    : pins_(pins),
      hp_region_([this](uint32_t offset) { return offset / 4 < CHIP_HP_PIN_COUNT ? hp_pad_[offset / 4] : 0u; },
                 [this](uint32_t offset, uint32_t value) {
                     unsigned n = offset / 4;
                     if(n >= CHIP_HP_PIN_COUNT) return;
                     hp_pad_[n] = value & 0xFFu;
                     Pin& p = pins_.pin(Domain::Hp, n);
                     p.pull = pull_of(value);
                     p.receiver = (value & CHIP_PAD_REN) != 0;
                     pins_.update(Domain::Hp, n);
                 }),
      ulp_region_(
          [this](uint32_t offset) -> uint32_t {
              switch(offset) {
                  case 0: return ulp_reg0_;
                  case 4: return ulp_reg1_;
                  case 8: return ulp_ren_;
                  default: return 0;
              }
          },
          [this](uint32_t offset, uint32_t value) {
              if(offset == 0) ulp_reg0_ = value & 0xFFFFu;
              if(offset == 4) ulp_reg1_ = value & 0xFFu;
              if(offset == 8) ulp_ren_ = value & 0xFFFu;
              // Every write goes through all the ULP pins, as one register serves several of them;
              // update() stays quiet for those that come out the same.
              ulp_groups_changed();
          }) {
    bus.map(CHIP_HP_PAD_CONFIG(0), 4 * CHIP_HP_PIN_COUNT, &hp_region_);
    bus.map(CHIP_ULP_PAD_CONFIG_REG0, 0x0C, &ulp_region_);
    bus.map(CHIP_PAD_SELECT0, 0x0C, &select_region_);
    bus.map(CHIP_ULP_ON_HP_ROUTE(0), 4 * CHIP_ULP_PIN_COUNT, &route_region_);
}

/* Pull settings of ULP pads are shared by groups of four pins. */
void PadsModel::ulp_groups_changed() {
    for(unsigned n = 0; n < CHIP_ULP_PIN_COUNT; n++) {
        // Pins 0 to 3 use the low byte of the first register, 4 to 7 its second group, and 8 and
        // up the second register. Pin 5 therefore takes its pull from the second group.
        uint32_t group = n < 4 ? ulp_reg0_ : n < 8 ? ulp_reg0_ >> CHIP_ULP_PAD_GROUP2_SHIFT : ulp_reg1_;
        Pin& p = pins_.pin(Domain::Ulp, n);
        p.pull = pull_of(group & 0xFFu);
        p.receiver = (ulp_ren_ & (1u << n)) != 0;
        pins_.update(Domain::Ulp, n);
    }
}

}  // namespace sim::chip
