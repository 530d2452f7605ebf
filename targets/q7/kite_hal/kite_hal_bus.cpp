/**
 * @file kite_hal_bus.cpp
 * Clock gates: a table from gate to register and bit, with checks that catch
 * drivers switching a gate twice.
 */
#include "kite_hal_bus.h"

#include <stdint.h>

#include "chip/chip_map.h"
#include "chip/chip_mmio.h"
#include "kite_check.h"
#include "kite_kernel.h"

/* The four clock-enable registers (plain read/write): bit n of a register is gate `first` + n. */
typedef struct {
    uint32_t address;
    uint8_t first;
    uint8_t count;
    uint32_t fixed; /**< bits of gates that are always on and not controllable */
} KiteHalBusRegister;

static_assert(KiteHalBusROM_CLK == 28 && KiteHalBusUDMA_HCLK == 29, "first register holds gates 0 to 28");
static_assert(KiteHalBusSRAM_CLK == 55 && KiteHalBusTOUCH_SENSOR_CLK == 56, "second register holds gates 29 to 55");
static_assert(KiteHalBusRETENTION_CLK == 78 && KiteHalBusUlpSCLK_UART == 79, "third register holds gates 56 to 78");
static_assert(KiteHalBusUlpVAD_PCLK + 1 == KiteHalBusUlpPCM, "ULP register holds gates 79 to 106");

static const KiteHalBusRegister kite_hal_bus_registers[] = {
    {CHIP_M4CLK_BASE + CHIP_M4CLK_CLK_ENABLE0, 0, 29, (1u << 26) | (1u << 27) | (1u << 28)},
    {CHIP_M4CLK_BASE + CHIP_M4CLK_CLK_ENABLE1, 29, 27, (1u << 24) | (1u << 25) | (1u << 26)},
    {CHIP_M4CLK_BASE + CHIP_M4CLK_CLK_ENABLE2, 56, 23, (1u << 20) | (1u << 21) | (1u << 22)},
    {CHIP_ULPCLK_BASE + CHIP_ULPCLK_CLK_ENABLE3, 79, 28, 0},
};

/* The gate's register and bit; the bit is 0 for gates that cannot be switched. */
static const KiteHalBusRegister* kite_hal_bus_lookup(KiteHalBus bus, uint32_t* mask) {
    kite_check((unsigned)bus < KiteHalBusMax);
    const KiteHalBusRegister* reg = &kite_hal_bus_registers[0];
    while(bus >= reg->first + reg->count) reg++;
    uint32_t bit = 1u << (bus - reg->first);
    *mask = (reg->fixed & bit) ? 0 : bit;
    return reg;
}

void kite_hal_bus_init_early(void) {}

bool kite_hal_bus_is_enabled(KiteHalBus bus) {
    uint32_t mask;
    const KiteHalBusRegister* reg = kite_hal_bus_lookup(bus, &mask);
    return mask != 0 && (chip_read32(reg->address) & mask) != 0;
}

void kite_hal_bus_enable(KiteHalBus bus) {
    uint32_t mask;
    const KiteHalBusRegister* reg = kite_hal_bus_lookup(bus, &mask);
    if(mask == 0) return;
    KITE_CRITICAL_SECTION {
        uint32_t gates = chip_read32(reg->address);
        kite_check((gates & mask) == 0);
        chip_write32(reg->address, gates | mask);
    }
}

void kite_hal_bus_disable(KiteHalBus bus) {
    uint32_t mask;
    const KiteHalBusRegister* reg = kite_hal_bus_lookup(bus, &mask);
    if(mask == 0) return;
    KITE_CRITICAL_SECTION {
        uint32_t gates = chip_read32(reg->address);
        kite_check((gates & mask) != 0);
        chip_write32(reg->address, gates & ~mask);
    }
}
