/**
 * @file rsi_bt.h
 * The Bluetooth side of the radio SDK that is common to its users: the local
 * device address. Calls answer 0 on success, else a status code.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Fills the 6-byte BLE address, least significant byte first. */
int32_t rsi_bt_get_local_device_address(uint8_t* address);

#ifdef __cplusplus
}
#endif
