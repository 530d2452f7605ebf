/**
 * @file sl_si91x_flash.h
 * The radio processor's common flash as the SDK offers it: 20480 bytes from
 * address 0 (the key partitions), erased bytes read 0xFF, programming only
 * clears bits, erasing works on 4096-byte sectors. Blocking calls.
 */
#pragma once

#include <stdint.h>

#include "radio/sl_status.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SL_SI91X_COMMON_FLASH_SIZE 20480u
#define SL_SI91X_COMMON_FLASH_SECTOR_SIZE 4096u
/** Largest read or write of one call. */
#define SL_SI91X_COMMON_FLASH_MAX_CHUNK 4096u

sl_status_t sl_si91x_command_to_read_common_flash(uint32_t read_address, uint32_t length, uint8_t* output);
/** Programs `write_data_length` bytes without erasing; with `flash_sector_erase_enable` set,
 * erases `write_data_length` bytes (whole sectors from a sector boundary) instead. */
sl_status_t sl_si91x_command_to_write_common_flash(uint32_t write_address, const uint8_t* write_data,
                                                   uint16_t write_data_length, uint8_t flash_sector_erase_enable);

#ifdef __cplusplus
}
#endif
