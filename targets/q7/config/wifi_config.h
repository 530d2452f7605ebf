/**
 * @file wifi_config.h
 * The radio processor's device configuration, passed once to sl_net_init().
 */
#pragma once

#include "radio/sl_device.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Station with BLE on 2.4 GHz, world domain, the radio processor's IP stack bypassed. */
extern const sl_wifi_device_configuration_t wifi_config_client;

#ifdef __cplusplus
}
#endif
