/**
 * @file kite_hal_random.cpp
 * Random bytes from the generator, which runs only while bytes are drawn.
 */
#include "kite_hal_random.h"

#include <string.h>

#include "chip/chip_map.h"
#include "chip/chip_mmio.h"
#include "kite_check.h"
#include "kite_hal_bus.h"
#include "kite_log.h"

// Draws random bytes a 32-bit word at a time, with the generator enabled only around the read
// loop. Init must come first, as it turns on the block's clock.
#define HWRNG_CTRL (CHIP_RNG_BASE + CHIP_RNG_CTRL)
#define HWRNG_DATA (CHIP_RNG_BASE + CHIP_RNG_DATA)

void kite_hal_random_init(void) {
    kite_log_print_format(KiteLogLevelDebug, "RNG", "Initializing RNG");
    kite_hal_bus_enable(KiteHalBusHWRNG_PCLK);
}

void kite_hal_random_fill_buf(uint8_t* buffer, size_t length) {
    kite_check(buffer != NULL || length == 0);
    chip_write32(HWRNG_CTRL, CHIP_RNG_CTRL_ENABLE);
    for(size_t offset = 0; offset < length; offset += sizeof(uint32_t)) {
        uint32_t word = chip_read32(HWRNG_DATA);
        // The last word is cut to what remains: a length of 6 copies 4 bytes, then 2, so nothing
        // is written past the buffer.
        size_t chunk = length - offset < sizeof(word) ? length - offset : sizeof(word);
        memcpy(buffer + offset, &word, chunk);
    }
    chip_write32(HWRNG_CTRL, 0);
}
