/**
 * @file gpio_pins.h
 * The electrical state of every pin of the three domains (HP 0-75, ULP 0-11,
 * UULP 0-3): what the chip drives, the pad's pull and receiver, what the board
 * drives and its resistors, and the resulting level. Also the register blocks
 * of the pads (HP pad configuration, ULP pad groups and receivers, pad
 * selection, ULP-on-HP routes).
 */
#pragma once

#include <cstdint>
#include <vector>

#include "chip/chip_map.h"
#include "chip_bus.h"

namespace sim::chip {

enum class Domain : uint8_t { Hp = 0, Ulp = 1, Uulp = 2 };
/** What the board does to a pin: nothing, pull it to ground (a closed contact), or drive it high. */
enum class Drive : uint8_t { None, Low, High };

struct Pin {
    /* Set by the chip's registers. */
    uint8_t function = 0;  // 0 = GPIO
    bool output = false;   // the GPIO output driver is on
    bool latch = false;    // the level it drives
    uint8_t pull = CHIP_PULL_NONE;
    bool receiver = false;
    /* Set by the board. */
    Drive external = Drive::None;
    bool board_pullup = false;
    /* Derived. */
    bool level = false;     // electrical level
    bool input = false;     // level as seen through the receiver (0 while it is off)
    bool chip_low = false;  // the chip pulls the pin low
};

class PinBank {
public:
    PinBank();
    static unsigned count(Domain domain);
    Pin& pin(Domain domain, unsigned n);
    const Pin& pin(Domain domain, unsigned n) const;
    /** Recomputes a pin after any of its inputs changed; announces a change of level, input or chip drive. */
    void update(Domain domain, unsigned n);
    void set_external(Domain domain, unsigned n, Drive drive);
    void set_board_pullup(Domain domain, unsigned n, bool on);
    Signal<Domain, unsigned> changed;

private:
    std::vector<Pin> pins_[3];
};

/** The pad register blocks. */
class PadsModel {
public:
    PadsModel(PinBank& pins, Bus& bus);

private:
    void ulp_groups_changed();
    PinBank& pins_;
    uint32_t hp_pad_[CHIP_HP_PIN_COUNT] = {};
    uint32_t ulp_reg0_ = 0, ulp_reg1_ = 0, ulp_ren_ = 0;
    FnRegion hp_region_;
    FnRegion ulp_region_;
    StorageRegion select_region_{0x10};
    StorageRegion route_region_{4 * CHIP_ULP_PIN_COUNT};
};

}  // namespace sim::chip
