/**
 * @file sl_si91x_flash.cpp
 * The SDK's common-flash calls over the NWP link.
 */
#include "radio/sl_si91x_flash.h"

#include <stdlib.h>
#include <string.h>

#include "radio/nwp_crypto_commands.h"
#include "radio/sl_si91x_driver.h"

// Reads one chunk; a caller that wants more than SL_SI91X_COMMON_FLASH_MAX_CHUNK has to split the
// range itself.
sl_status_t sl_si91x_command_to_read_common_flash(uint32_t read_address, uint32_t length, uint8_t* output) {
    if(output == NULL) return SL_STATUS_NULL_POINTER;
    if(length == 0 || length > SL_SI91X_COMMON_FLASH_MAX_CHUNK) return SL_STATUS_INVALID_PARAMETER;
    NwpFlashRequest request = {read_address, length, 0};
    uint32_t received = 0;
    sl_status_t status = sl_si91x_driver_send_command(NwpCommandFlashRead, &request, sizeof(request), output, length,
                                                      &received, SL_SI91X_DRIVER_COMMAND_TIMEOUT_MS);
    // `received` is the full length of the answer, not the number of bytes copied, so an answer
    // that is too long fails here just like one that is too short.
    if(status == SL_STATUS_OK && received != length) return SL_STATUS_FAIL;
    return status;
}

sl_status_t sl_si91x_command_to_write_common_flash(uint32_t write_address, const uint8_t* write_data,
                                                   uint16_t write_data_length, uint8_t flash_sector_erase_enable) {
    // Erasing sends only the address range with the flag set to 1. `write_data` is not looked at
    // and may be NULL, and the chunk limit below does not apply.
    if(flash_sector_erase_enable) {
        NwpFlashRequest request = {write_address, write_data_length, 1};
        return sl_si91x_driver_send_command(NwpCommandFlashWrite, &request, sizeof(request), NULL, 0, NULL,
                                            SL_SI91X_DRIVER_COMMAND_TIMEOUT_MS);
    }
    if(write_data == NULL) return SL_STATUS_NULL_POINTER;
    if(write_data_length == 0 || write_data_length > SL_SI91X_COMMON_FLASH_MAX_CHUNK)
        return SL_STATUS_INVALID_PARAMETER;
    // The driver takes a single payload, so the request and the data are joined: the request
    // first, the bytes to write directly behind it.
    uint32_t size = (uint32_t)sizeof(NwpFlashRequest) + write_data_length;
    uint8_t* message = (uint8_t*)malloc(size);
    NwpFlashRequest request = {write_address, write_data_length, 0};
    memcpy(message, &request, sizeof(request));
    memcpy(message + sizeof(request), write_data, write_data_length);
    // The command path blocks until the engine is done with the payload, so the buffer can be
    // wiped and freed right after.
    sl_status_t status = sl_si91x_driver_send_command(NwpCommandFlashWrite, message, size, NULL, 0, NULL,
                                                      SL_SI91X_DRIVER_COMMAND_TIMEOUT_MS);
    // Slots carry keys: nothing of them stays behind in freed heap.
    memset(message, 0, size);
    free(message);
    return status;
}
