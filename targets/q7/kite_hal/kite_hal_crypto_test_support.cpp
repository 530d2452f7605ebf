// The system's side of the SDK for tests that only use the crypto engine and
// the NWP flash: no network interface, received frames dropped.
#include "radio/sl_device.h"
#include "radio/sl_net.h"
#include "radio/sl_si91x_driver.h"
#include "radio/sl_wifi.h"

extern "C" {
sl_status_t sl_net_wifi_client_init(sl_net_interface_t, const void*, void*, sl_net_event_handler_t) {
    return SL_STATUS_NOT_SUPPORTED;
}
sl_status_t sl_net_wifi_client_deinit(sl_net_interface_t) { return SL_STATUS_NOT_SUPPORTED; }
sl_status_t sl_net_wifi_client_up(sl_net_interface_t, sl_net_profile_id_t) { return SL_STATUS_NOT_SUPPORTED; }
sl_status_t sl_net_wifi_client_down(sl_net_interface_t) { return SL_STATUS_NOT_SUPPORTED; }
sl_status_t sl_net_wifi_ap_init(sl_net_interface_t, const void*, void*, sl_net_event_handler_t) {
    return SL_STATUS_NOT_SUPPORTED;
}
sl_status_t sl_net_wifi_ap_deinit(sl_net_interface_t) { return SL_STATUS_NOT_SUPPORTED; }
sl_status_t sl_net_wifi_ap_up(sl_net_interface_t, sl_net_profile_id_t) { return SL_STATUS_NOT_SUPPORTED; }
sl_status_t sl_net_wifi_ap_down(sl_net_interface_t) { return SL_STATUS_NOT_SUPPORTED; }
sl_status_t sl_si91x_host_process_data_frame(sl_wifi_interface_t, sl_wifi_buffer_t*) { return SL_STATUS_OK; }
}
