/**
 * @file rsi_bt.cpp
 * The common Bluetooth calls of the SDK, each one command to the radio processor.
 */
#include "radio/rsi_bt.h"

#include "radio/nwp_commands.h"
#include "radio/sl_si91x_driver.h"

int32_t rsi_bt_get_local_device_address(uint8_t* address) {
    if(address == NULL) return (int32_t)SL_STATUS_NULL_POINTER;
    return (int32_t)sl_si91x_driver_send_command(NwpCommandBleLocalAddress, NULL, 0, address, 6, NULL,
                                                 SL_SI91X_DRIVER_COMMAND_TIMEOUT_MS);
}
