/**
 * @file siwx917_platform.cpp
 * The platform interfaces that are chip hardware rather than core: register
 * access as volatile loads and stores, and the two links this layer has no
 * driver for yet. The radio processor's mailbox reports that it is not
 * started, and the application flash reads as mapped memory but refuses to be
 * programmed, so the image links and runs without pretending to have either.
 *
 * Locking: none; each register access is one bus transfer.
 */
#include "chip/chip_mmio.h"
#include "nvm3/nvm3.h"
#include "nvm3/nvm3_hal.h"
#include "radio/nwp_link.h"

extern "C" {

uint32_t chip_read32(uint32_t address) { return *(volatile uint32_t*)(uintptr_t)address; }

void chip_write32(uint32_t address, uint32_t value) { *(volatile uint32_t*)(uintptr_t)address = value; }

sl_status_t nwp_link_send(const NwpMessageHeader* header, const void* payload) {
    (void)header;
    (void)payload;
    return SL_STATUS_NOT_INITIALIZED;
}

NwpMessageHeader* nwp_link_receive(void) { return NULL; }

void nwp_link_release(NwpMessageHeader* message) { (void)message; }

static Ecode_t siwx917_flash_read(void* context, uint32_t address, void* data, size_t length) {
    (void)context;
    const volatile uint8_t* from = (const volatile uint8_t*)(uintptr_t)address;
    uint8_t* to = (uint8_t*)data;
    for(size_t i = 0; i < length; i++) to[i] = from[i];
    return ECODE_NVM3_OK;
}

static Ecode_t siwx917_flash_write(void* context, uint32_t address, const void* data, size_t length) {
    (void)context;
    (void)address;
    (void)data;
    (void)length;
    return ECODE_NVM3_ERR_FLASH;
}

static Ecode_t siwx917_flash_erase(void* context, uint32_t address) {
    (void)context;
    (void)address;
    return ECODE_NVM3_ERR_FLASH;
}

const nvm3_HalHandle_t nvm3_halFlashHandle = {siwx917_flash_read, siwx917_flash_write, siwx917_flash_erase};

}  // extern "C"
