/**
 * @file sl_wifi.cpp
 * Wi-Fi station calls of the SDK, each one command to the radio processor
 * (the scan-result store lives there too).
 *
 * Locking: none of its own; calls block on the driver's command path.
 */
#include "radio/sl_wifi.h"

#include <stdlib.h>
#include <string.h>

#include "radio/nwp_commands.h"
#include "radio/sl_si91x_driver.h"

const sl_wifi_scan_configuration_t default_wifi_scan_configuration = {
    SL_WIFI_SCAN_TYPE_ACTIVE, 0, 0, 0xFFFF, 0,
};

/* A join may take as long as the caller allows; the NWP answers within it. */
#define SL_WIFI_CONNECT_MARGIN_MS 1000u

// For commands whose answer has a fixed size. The answer's length is not passed on: a shorter one
// leaves the rest of `response` as the caller had it.
static sl_status_t sl_wifi_command(uint16_t command, const void* payload, uint32_t length, void* response,
                                   uint32_t response_size) {
    return sl_si91x_driver_send_command(command, payload, length, response, response_size, NULL,
                                        SL_SI91X_DRIVER_COMMAND_TIMEOUT_MS);
}

sl_status_t sl_wifi_start_scan(sl_wifi_interface_t interface, const sl_wifi_ssid_t* optional_ssid,
                               const sl_wifi_scan_configuration_t* configuration) {
    if(configuration == NULL) configuration = &default_wifi_scan_configuration;
    NwpScanRequest request;
    // Clears padding and the SSID fields too, so a scan without an SSID goes out with `has_ssid` 0
    // and no stack contents.
    memset(&request, 0, sizeof(request));
    request.interface = (uint32_t)interface;
    request.type = (uint32_t)configuration->type;
    request.periodic_scan_interval = configuration->periodic_scan_interval;
    request.channel_bitmap_2g4 = configuration->channel_bitmap_2g4;
    request.lp_mode = configuration->lp_mode;
    if(optional_ssid != NULL) {
        request.has_ssid = 1;
        // Copied by value, because the request travels to the radio processor as plain bytes and a
        // pointer would mean nothing there.
        request.ssid = *optional_ssid;
    }
    return sl_wifi_command(NwpCommandWifiStartScan, &request, sizeof(request), NULL, 0);
}

// Fetches stored results in one command and clips them to the caller's array. `result_count` is 0
// unless a usable answer arrived. An `array_length` of 0 is allowed with no array, but then the
// count is 0 as well, so it cannot be used to ask how many results exist.
sl_status_t sl_wifi_get_stored_scan_results(sl_wifi_interface_t interface,
                                            sl_wifi_extended_scan_result_parameters_t* parameters) {
    (void)interface;
    if(parameters == NULL || parameters->result_count == NULL ||
       (parameters->array_length > 0 && parameters->scan_results == NULL)) {
        return SL_STATUS_NULL_POINTER;
    }
    *parameters->result_count = 0;
    // The answer: a count (with padding) then the results; received into room for `array_length`.
    const uint32_t head = 4;
    // For an `array_length` of 10 this is 4 bytes plus ten results.
    uint32_t size = head + (uint32_t)parameters->array_length * sizeof(sl_wifi_extended_scan_result_t);
    uint8_t* answer = (uint8_t*)malloc(size);
    // Sent as the payload, so that the radio processor knows how many results there is room for.
    uint16_t most = parameters->array_length;
    uint32_t length = 0;
    sl_status_t status = sl_si91x_driver_send_command(NwpCommandWifiStoredScanResults, &most, sizeof(most), answer,
                                                      size, &length, SL_SI91X_DRIVER_COMMAND_TIMEOUT_MS);
    // An answer too short to hold the count leaves the result count at 0 while the status stays
    // OK.
    if(status == SL_STATUS_OK && length >= head) {
        uint16_t count;
        memcpy(&count, answer, sizeof(count));
        // Only whole results count. If the answer claims 5 but its bytes hold 3, `count` becomes
        // 3; with an `array_length` of 2 it then becomes 2.
        uint32_t fits = (length - head) / sizeof(sl_wifi_extended_scan_result_t);
        if(count > fits) count = (uint16_t)fits;
        // Needed besides the check above: `length` is the full length of the answer and may exceed
        // what was copied into `answer`, so `fits` alone does not bound the copy.
        if(count > parameters->array_length) count = parameters->array_length;
        memcpy(parameters->scan_results, answer + head, count * sizeof(sl_wifi_extended_scan_result_t));
        *parameters->result_count = count;
    }
    free(answer);
    return status;
}

sl_status_t sli_wifi_flush_scan_results_database(void) {
    return sl_wifi_command(NwpCommandWifiFlushScanResults, NULL, 0, NULL, 0);
}

// Blocks for the whole join. The radio processor gets the caller's limit and the driver waits a
// margin longer, so the caller sees the processor's own result and not a driver timeout: 30000 ms
// allowed means 31000 ms waited.
sl_status_t sl_wifi_connect(sl_wifi_interface_t interface, const sl_wifi_client_configuration_t* ap,
                            uint32_t timeout_ms) {
    if(ap == NULL) return SL_STATUS_NULL_POINTER;
    NwpConnectRequest request;
    memset(&request, 0, sizeof(request));
    request.interface = (uint32_t)interface;
    request.timeout_ms = timeout_ms;
    // The whole configuration is copied into the request, so `ap` need only last for this call.
    request.configuration = *ap;
    return sl_si91x_driver_send_command(NwpCommandWifiConnect, &request, sizeof(request), NULL, 0, NULL,
                                        timeout_ms + SL_WIFI_CONNECT_MARGIN_MS);
}

sl_status_t sl_wifi_disconnect(sl_wifi_interface_t interface) {
    // A local is enough as payload, since the driver does not return before the engine has
    // finished with it.
    uint32_t value = (uint32_t)interface;
    return sl_wifi_command(NwpCommandWifiDisconnect, &value, sizeof(value), NULL, 0);
}

// Takes no interface, unlike its neighbours, and sends no payload; the answer is copied straight
// into `info`.
sl_status_t sl_wifi_get_wireless_info(sl_wifi_wireless_info_t* info) {
    if(info == NULL) return SL_STATUS_NULL_POINTER;
    return sl_wifi_command(NwpCommandWifiWirelessInfo, NULL, 0, info, sizeof(*info));
}

sl_status_t sl_wifi_get_signal_strength(sl_wifi_interface_t interface, int32_t* rssi) {
    if(rssi == NULL) return SL_STATUS_NULL_POINTER;
    uint32_t value = (uint32_t)interface;
    // The answer lands directly in `rssi`. When the send fails or times out nothing is written, so
    // check the status before using the value.
    return sl_wifi_command(NwpCommandWifiSignalStrength, &value, sizeof(value), rssi, sizeof(*rssi));
}

sl_status_t sl_wifi_get_mac_address(sl_wifi_interface_t interface, sl_mac_address_t* mac) {
    if(mac == NULL) return SL_STATUS_NULL_POINTER;
    uint32_t value = (uint32_t)interface;
    return sl_wifi_command(NwpCommandWifiMacAddress, &value, sizeof(value), mac, sizeof(*mac));
}
