/**
 * @file sl_device.cpp
 * Start and stop of the radio processor, its firmware version, and the
 * delivery of Wi-Fi events to the callbacks the system set.
 *
 * Locking: the event handler and the callbacks are set by the starting thread
 * and read on the event thread; they are set before the events they serve.
 */
#include <string.h>

#include "radio/nwp_commands.h"
#include "radio/sl_device.h"
#include "radio/sl_si91x_driver.h"
#include "radio/sl_wifi.h"

static struct {
    sl_wifi_event_handler_t event_handler;
    struct {
        sl_wifi_callback_function_t function;
        void* arg;
    } callbacks[SL_WIFI_EVENT_GROUP_COUNT];
} sl_device;

/* Wi-Fi area events: the NWP's event number becomes the SDK's event, the message its buffer. */
static void sl_device_wifi_event(const NwpMessageHeader* message, const uint8_t* payload, void* context) {
    (void)payload;
    (void)context;
    sl_wifi_event_t event;
    switch(message->id) {
        case NwpEventWifiScanDone: event = SL_WIFI_SCAN_RESULT_EVENT; break;
        case NwpEventWifiLinkLost: event = SL_WIFI_JOIN_EVENT; break;
        default: return;
    }
    if(message->status != SL_STATUS_OK) event |= SL_WIFI_EVENT_FAIL_INDICATION;
    if(sl_device.event_handler != NULL) sl_device.event_handler(event, (sl_wifi_buffer_t*)message);
}

sl_status_t sl_wifi_default_event_handler(sl_wifi_event_t event, sl_wifi_buffer_t* buffer) {
    uint32_t group = event & ~SL_WIFI_EVENT_FAIL_INDICATION;
    if(group >= SL_WIFI_EVENT_GROUP_COUNT || sl_device.callbacks[group].function == NULL) return SL_STATUS_OK;
    NwpMessageHeader* message = (NwpMessageHeader*)buffer;
    // A failure's data is its status; a success's, the event's payload.
    void* data = (event & SL_WIFI_EVENT_FAIL_INDICATION) ? (void*)&message->status : nwp_message_payload(message);
    uint32_t length = (event & SL_WIFI_EVENT_FAIL_INDICATION) ? sizeof(message->status) : message->length;
    return sl_device.callbacks[group].function(event, data, length, sl_device.callbacks[group].arg);
}

sl_status_t sl_wifi_set_callback(sl_wifi_event_group_t group, sl_wifi_callback_function_t function,
                                 void* optional_arg) {
    if((unsigned)group >= SL_WIFI_EVENT_GROUP_COUNT) return SL_STATUS_INVALID_PARAMETER;
    sl_device.callbacks[group].function = function;
    sl_device.callbacks[group].arg = optional_arg;
    return SL_STATUS_OK;
}

sl_status_t sl_wifi_init(const sl_wifi_device_configuration_t* configuration, void* context,
                         sl_wifi_event_handler_t event_handler) {
    (void)context;
    if(configuration == NULL) return SL_STATUS_NULL_POINTER;
    sl_si91x_driver_init();
    NwpDeviceInitRequest request;
    memset(&request, 0, sizeof(request));
    request.boot_option = configuration->boot_option;
    if(configuration->mac_address != NULL) {
        request.has_mac_address = 1;
        memcpy(request.mac_address, configuration->mac_address->octet, sizeof(request.mac_address));
    }
    request.band = (uint32_t)configuration->band;
    request.region_code = (uint32_t)configuration->region_code;
    request.boot_config = configuration->boot_config;
    request.ta_pool = configuration->ta_pool;
    request.efuse_data_type = configuration->efuse_data_type;
    request.nwp_fw_image_number = configuration->nwp_fw_image_number;
    sl_status_t status = sl_si91x_driver_send_command(NwpCommandDeviceInit, &request, sizeof(request), NULL, 0, NULL,
                                                      SL_SI91X_DRIVER_COMMAND_TIMEOUT_MS);
    if(status == SL_STATUS_OK) {
        sl_device.event_handler = event_handler;
        sl_si91x_driver_set_event_handler(NWP_AREA(NwpEventWifiScanDone), sl_device_wifi_event, NULL);
    }
    return status;
}

sl_status_t sl_wifi_deinit(void) {
    return sl_si91x_driver_send_command(NwpCommandDeviceDeinit, NULL, 0, NULL, 0, NULL,
                                        SL_SI91X_DRIVER_COMMAND_TIMEOUT_MS);
}

sl_status_t sl_wifi_get_firmware_version(sl_wifi_firmware_version_t* version) {
    if(version == NULL) return SL_STATUS_NULL_POINTER;
    return sl_si91x_driver_send_command(NwpCommandDeviceFirmwareVersion, NULL, 0, version, sizeof(*version), NULL,
                                        SL_SI91X_DRIVER_COMMAND_TIMEOUT_MS);
}
