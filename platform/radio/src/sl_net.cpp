/**
 * @file sl_net.cpp
 * The SDK's network manager: every call reaches the radio processor (which
 * keeps the profiles and credentials); start, up and down then continue in
 * the functions the system defines.
 *
 * Locking: none of its own; calls block on the driver's command path.
 */
#include "radio/sl_net.h"

#include <string.h>

#include "radio/nwp_commands.h"
#include "radio/sl_si91x_driver.h"

// Shared path for the commands in this file. The driver's slot for the answered length is passed
// as NULL, so callers learn the status but not how many bytes came back.
static sl_status_t sl_net_command(uint16_t command, const void* payload, uint32_t length, void* response,
                                  uint32_t response_size) {
    return sl_si91x_driver_send_command(command, payload, length, response, response_size, NULL,
                                        SL_SI91X_DRIVER_COMMAND_TIMEOUT_MS);
}

sl_status_t sl_net_init(sl_net_interface_t interface, const void* configuration, void* context,
                        sl_net_event_handler_t event_handler) {
    // Comes first because the command below already travels through the driver.
    sl_si91x_driver_init();
    uint32_t value = (uint32_t)interface;
    sl_status_t status = sl_net_command(NwpCommandNetInit, &value, sizeof(value), NULL, 0);
    // A refusal by the processor ends the call here, so the system's hook runs only for an
    // interface the processor has accepted. The hook's own status then becomes the caller's
    // result.
    if(status != SL_STATUS_OK) return status;
    switch(interface) {
        case SL_NET_WIFI_CLIENT_INTERFACE:
            return sl_net_wifi_client_init(interface, configuration, context, event_handler);
        case SL_NET_WIFI_AP_INTERFACE: return sl_net_wifi_ap_init(interface, configuration, context, event_handler);
        default: return SL_STATUS_INVALID_PARAMETER;
    }
}

// Keeps the same order as the start: the processor is told first, and the system's hook runs only
// if that command succeeded.
sl_status_t sl_net_deinit(sl_net_interface_t interface) {
    uint32_t value = (uint32_t)interface;
    sl_status_t status = sl_net_command(NwpCommandNetDeinit, &value, sizeof(value), NULL, 0);
    if(status != SL_STATUS_OK) return status;
    switch(interface) {
        case SL_NET_WIFI_CLIENT_INTERFACE: return sl_net_wifi_client_deinit(interface);
        case SL_NET_WIFI_AP_INTERFACE: return sl_net_wifi_ap_deinit(interface);
        default: return SL_STATUS_INVALID_PARAMETER;
    }
}

sl_status_t sl_net_set_profile(sl_net_interface_t interface, sl_net_profile_id_t id, const sl_net_profile_t* profile) {
    if(profile == NULL) return SL_STATUS_NULL_POINTER;
    NwpProfileRequest request;
    // The whole struct is sent, padding included, so it is cleared first and no leftover stack
    // bytes travel with it.
    memset(&request, 0, sizeof(request));
    request.interface = (uint32_t)interface;
    request.id = (uint32_t)id;
    // The profile goes into the request by value. The id is not range-checked here; a bad one
    // shows up as the status of the command.
    request.profile = *profile;
    return sl_net_command(NwpCommandNetSetProfile, &request, sizeof(request), NULL, 0);
}

// Sends the same request struct as the setter, with its profile part left zero, and has the answer
// written straight into the caller's struct.
sl_status_t sl_net_get_profile(sl_net_interface_t interface, sl_net_profile_id_t id, sl_net_profile_t* profile) {
    if(profile == NULL) return SL_STATUS_NULL_POINTER;
    NwpProfileRequest request;
    memset(&request, 0, sizeof(request));
    request.interface = (uint32_t)interface;
    request.id = (uint32_t)id;
    return sl_net_command(NwpCommandNetGetProfile, &request, sizeof(request), profile, sizeof(*profile));
}

sl_status_t sl_net_set_credential(sl_net_credential_id_t id, sl_net_credential_type_t type, const void* credential,
                                  uint32_t credential_length) {
    // A NULL credential is accepted together with length 0, which sends an empty credential.
    if(credential == NULL && credential_length > 0) return SL_STATUS_NULL_POINTER;
    // Must stay ahead of the copy into the fixed-size request; a longer credential is refused
    // without sending a command.
    if(credential_length > SL_NET_CREDENTIAL_MAX_LENGTH) return SL_STATUS_INVALID_PARAMETER;
    NwpCredentialRequest request;
    memset(&request, 0, sizeof(request));
    request.id = id;
    request.type = (uint32_t)type;
    request.length = credential_length;
    // memcpy must not be given a NULL pointer, even for zero bytes.
    if(credential_length > 0) memcpy(request.data, credential, credential_length);
    sl_status_t status = sl_net_command(NwpCommandNetSetCredential, &request, sizeof(request), NULL, 0);
    memset(&request, 0, sizeof(request));  // no copy of the secret stays on the stack
    return status;
}

sl_status_t sl_net_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id) {
    // Two 32-bit words, the interface first and the profile id second, 8 bytes in all. The hook
    // receives only the id too, so it has to fetch the profile itself, for instance with
    // sl_net_get_profile.
    uint32_t values[2] = {(uint32_t)interface, (uint32_t)profile_id};
    sl_status_t status = sl_net_command(NwpCommandNetUp, values, sizeof(values), NULL, 0);
    if(status != SL_STATUS_OK) return status;
    switch(interface) {
        case SL_NET_WIFI_CLIENT_INTERFACE: return sl_net_wifi_client_up(interface, profile_id);
        case SL_NET_WIFI_AP_INTERFACE: return sl_net_wifi_ap_up(interface, profile_id);
        default: return SL_STATUS_INVALID_PARAMETER;
    }
}

// The hook's status is returned as it is, so a caller can see a failed leave even though the
// processor took the command.
sl_status_t sl_net_down(sl_net_interface_t interface) {
    uint32_t value = (uint32_t)interface;
    sl_status_t status = sl_net_command(NwpCommandNetDown, &value, sizeof(value), NULL, 0);
    if(status != SL_STATUS_OK) return status;
    switch(interface) {
        case SL_NET_WIFI_CLIENT_INTERFACE: return sl_net_wifi_client_down(interface);
        case SL_NET_WIFI_AP_INTERFACE: return sl_net_wifi_ap_down(interface);
        default: return SL_STATUS_INVALID_PARAMETER;
    }
}
