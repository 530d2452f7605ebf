/**
 * @file app_flash.cpp
 * The chip's application-flash layer under the object store, on the flash
 * model. Called on the firmware's threads; the simulation runs one at a time.
 */
#include "sim/app_flash.h"

#include "nvm3/nvm3.h"

namespace sim::flash {

FlashModel& app_flash() {
    static FlashModel flash({kAppFlashBase, kAppFlashSize, kAppFlashPageSize});
    return flash;
}

}  // namespace sim::flash

namespace {

Ecode_t status_of(sim::flash::FlashStatus status) {
    return status == sim::flash::FlashStatus::Ok ? ECODE_NVM3_OK : ECODE_NVM3_ERR_FLASH;
}

Ecode_t app_flash_read(void*, uint32_t address, void* data, size_t length) {
    return status_of(sim::flash::app_flash().read(address, data, length));
}

Ecode_t app_flash_write(void*, uint32_t address, const void* data, size_t length) {
    return status_of(sim::flash::app_flash().program(address, data, length));
}

Ecode_t app_flash_erase(void*, uint32_t address) {
    return status_of(sim::flash::app_flash().erase(address, sim::flash::kAppFlashPageSize));
}

}  // namespace

extern "C" const nvm3_HalHandle_t nvm3_halFlashHandle = {app_flash_read, app_flash_write, app_flash_erase};
