/**
 * @file wifi_backend.cpp
 * The Wi-Fi service: start of the radio processor, channel-1 requests (scan,
 * connect, disconnect, link information, MAC address) served one at a time on
 * "WifiSrv", and the state published on the hub.
 *
 * Locking: requests arrive on the intercom receive thread and wait in a queue
 * of four; the scan's end arrives on the SDK's event thread. Both only store
 * and set an event bit; the rest runs on "WifiSrv" (see wifi_i.h).
 */
#include <stdlib.h>
#include <string.h>

#include "kite_check.h"
#include "kite_kernel.h"
#include "kite_log.h"
#include "kite_record.h"
#include "network.h"
#include "radio/sl_net.h"
#include "radio/sl_wifi.h"
#include "wifi_backend_util.h"
#include "wifi_config.h"
#include "wifi_i.h"
#include "wifi_intake.h"

// Serves the host's Wi-Fi requests in a single thread, with one request and one response buffer in
// the service object. The intercom callback checks a message, queues it together with any refusal
// and sets an event; the loop then takes requests out in order, clears the response and calls the
// handler for the type, which fills the response and sends it. A scan is the exception: its
// handler returns without an answer, and the queue is held until the SDK's callback reports the
// end. Because both buffers are shared, a new request must not be taken while an answer is still
// owed.
#define WIFI_CONNECT_ATTEMPTS 3
#define WIFI_CONNECT_RETRY_DELAY_MS 250u

// A handler reads wifi->request and fills wifi->response. It must send exactly one response before
// it returns, or set scan_outstanding so that the answer follows later.
typedef void (*WifiRequestHandler)(Wifi* wifi);

static void wifi_scan_request_handler(Wifi* wifi);
static void wifi_connect_request_handler(Wifi* wifi);
static void wifi_disconnect_request_handler(Wifi* wifi);
static void wifi_get_info_request_handler(Wifi* wifi);
static void wifi_get_hw_address_request_handler(Wifi* wifi);

/** Indexed by WifiRequestType. */
static const WifiRequestHandler wifi_request_handlers[WifiRequestTypeCount] = {
    wifi_scan_request_handler,     wifi_connect_request_handler,        wifi_disconnect_request_handler,
    wifi_get_info_request_handler, wifi_get_hw_address_request_handler,
};

// Sends the whole fixed-size structure whatever the request was, so the payload of a short answer
// is padded with the zeros wifi_serve put there. It waits without limit, which also holds up the
// queued requests until the host takes the answer.
static void wifi_send_response(Wifi* wifi) {
    size_t sent =
        intercom_tx(wifi->intercom, IntercomChannelWifi, &wifi->response, sizeof(wifi->response), KiteWaitForever);
    kite_check(sent == sizeof(wifi->response));
}

// Sends at once, so the payload must be complete before this is called.
static void wifi_answer(Wifi* wifi, WifiStatus status) {
    wifi->response.status = (uint8_t)status;
    wifi_send_response(wifi);
}

// Subscribers get a pointer to the live field, so the new value is stored before it is published.
// Setting the same state again publishes nothing: subscribers see transitions, not repeated
// requests.
static void wifi_set_state(Wifi* wifi, WifiState state) {
    if(wifi->state == state) return;
    wifi->state = state;
    kite_pubsub_publish(wifi->event_pubsub, &wifi->state);
}

/* ---- Scan ---- */

static sl_status_t wifi_scan_callback(sl_wifi_event_t event, void* data, uint32_t data_length, void* arg) {
    Wifi* wifi = (Wifi*)arg;
    kite_check(wifi);
    bool failed = (event & SL_WIFI_EVENT_FAIL_INDICATION) != 0;
    sl_status_t status = SL_STATUS_OK;
    // A failure may carry its own code in the event data. When the data is absent or too short for
    // one, the general SL_STATUS_FAIL stands.
    if(failed) {
        status = SL_STATUS_FAIL;
        if(data != NULL && data_length >= sizeof(status)) memcpy(&status, data, sizeof(status));
    }
    // The status is stored before the event is set, because the loop may wake at once and read it.
    wifi->scan_status = wifi_decode_sl_status(status);
    kite_event_loop_set_custom_event(wifi->event_loop, WifiEventScanComplete);
    return failed ? 1 : 0;
}

static void wifi_scan_request_handler(Wifi* wifi) {
    kite_log_print_format(KiteLogLevelDebug, WIFI_LOG_TAG, "Scan");
    sl_wifi_scan_configuration_t configuration = default_wifi_scan_configuration;
    // The extended type goes with the extended result records that wifi_prepare_scan_response
    // later fetches from the SDK's store.
    configuration.type = SL_WIFI_SCAN_TYPE_EXTENDED;
    configuration.channel_bitmap_2g4 = 0xFFFF;
    configuration.periodic_scan_interval = 0;
    configuration.lp_mode = 0;
    sl_status_t status = sl_wifi_start_scan(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, NULL, &configuration);
    if(status == SL_STATUS_IN_PROGRESS) {
        // Setting the flag after the start loses nothing: the callback only sets an event, and
        // this same thread handles it after the handler has returned.
        wifi->scan_outstanding = true;  // answered with the results
        return;
    }
    kite_log_print_format(KiteLogLevelError, WIFI_LOG_TAG, "Failed to start Wifi scan: %lX", (unsigned long)status);
    wifi_answer(wifi, wifi_decode_sl_status(status));
}

// Fills the response but does not send it; the caller clears scan_outstanding and sends. Two
// results meet here: how the scan ended, and whether its stored records could be read.
static void wifi_prepare_scan_response(Wifi* wifi) {
    sl_wifi_extended_scan_result_t* results =
        (sl_wifi_extended_scan_result_t*)malloc(WIFI_SCAN_RESULTS_MAX * sizeof(sl_wifi_extended_scan_result_t));
    uint16_t count = 0;
    sl_wifi_extended_scan_result_parameters_t parameters = {results, WIFI_SCAN_RESULTS_MAX, &count};
    sl_status_t status = sl_wifi_get_stored_scan_results(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &parameters);
    WifiScanResults* out = &wifi->response.scan_results;
    if(status != SL_STATUS_OK) {
        kite_log_print_format(KiteLogLevelError, WIFI_LOG_TAG, "Failed to get Wifi scan results: %lX",
                              (unsigned long)status);
        wifi->response.status = (uint8_t)wifi_decode_sl_status(status);
        // With no records read, a zero count skips the copy loop and the host gets an empty list
        // with the error.
        count = 0;
    } else {
        // The list is still copied when the scan itself ended in failure, so an error status can
        // come with networks found before it.
        wifi->response.status = (uint8_t)wifi->scan_status;
        if(count > WIFI_SCAN_RESULTS_MAX) count = WIFI_SCAN_RESULTS_MAX;
    }
    for(uint16_t i = 0; i < count; i++) {
        strncpy(out->data[i].ssid, (const char*)results[i].ssid, WIFI_SSID_SIZE);
        out->data[i].ssid[WIFI_SSID_SIZE - 1] = '\0';  // the air's bytes: always a string for the host
        // The access points around may announce any mode, so the tolerant decoder is used: an
        // unknown code is listed as unsupported instead of stopping the device.
        out->data[i].security_mode = (uint8_t)wifi_decode_scanned_security_mode(results[i].security_mode);
        out->data[i].rssi = results[i].rssi;
    }
    out->count = (uint8_t)count;
    // Empties the SDK's store only now that the records are in the response, so that this scan's
    // networks do not turn up in the next one.
    sli_wifi_flush_scan_results_database();
    free(results);
}

/* ---- Connect ---- */

static void wifi_build_profile(const WifiConnectRequest* request, sl_net_wifi_client_profile_t* profile) {
    // Fields the request does not carry stay zero, and so do all addresses when the configuration
    // is dynamic.
    memset(profile, 0, sizeof(*profile));
    wifi_encode_ssid(request->credentials.ssid, &profile->config.ssid);
    // The encoders check their input and do not report errors, so the request must have passed the
    // intake's checks before it gets here.
    profile->config.security = wifi_encode_security_mode((WifiSecurityMode)request->credentials.security_mode);
    // The same id is used when the passphrase is stored in the connect handler; this is how the
    // join finds it.
    profile->config.credential_id = SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID;
    profile->ip.mode = wifi_encode_ip_management((WifiIpManagement)request->ip.mgmt);
    profile->ip.type = wifi_encode_ip_version((WifiIpType)request->ip.type);
    if(request->ip.mgmt == WifiIpManagementStatic) {
        memcpy(profile->ip.ip.v4.ip_address, request->ip.ip4.address, 4);
        memcpy(profile->ip.ip.v4.gateway, request->ip.ip4.gateway, 4);
        memcpy(profile->ip.ip.v4.netmask, request->ip.ip4.mask, 4);
        memcpy(profile->ip.ip.v6.link_local_address, request->ip.ip6.local, 16);
        memcpy(profile->ip.ip.v6.global_address, request->ip.ip6.global, 16);
        memcpy(profile->ip.ip.v6.gateway, request->ip.ip6.gateway, 16);
    }
}

static void wifi_connect_request_handler(Wifi* wifi) {
    kite_log_print_format(KiteLogLevelDebug, WIFI_LOG_TAG, "Connect");
    const WifiConnectRequest* request = &wifi->request.connect_request;
    if(wifi->state == WifiStateUp) {
        kite_log_print_format(KiteLogLevelError, WIFI_LOG_TAG, "Wifi already connected");
        return wifi_answer(wifi, WifiStatusAlreadyConnected);
    }
    sl_net_wifi_client_profile_t profile;
    wifi_build_profile(request, &profile);
    // The profile goes into slot 0, which sl_net_up reads below and GetInfo reads back later. It
    // must be stored before the interface is brought up.
    sl_status_t status = sl_net_set_profile(SL_NET_WIFI_CLIENT_INTERFACE, SL_NET_PROFILE_ID_0, &profile);
    if(status != SL_STATUS_OK) {
        // Joining now would use whatever profile was stored before.
        kite_log_print_format(KiteLogLevelError, WIFI_LOG_TAG, "Failed to set Wifi profile: %lX",
                              (unsigned long)status);
        return wifi_answer(wifi, wifi_decode_sl_status(status));
    }
    // An open network has no key to store.
    if(request->credentials.security_mode != WifiSecurityModeOpen) {
        // The passphrase may fill its field without a terminator, hence the bounded length.
        const char* passphrase = request->credentials.passphrase;
        status = sl_net_set_credential(SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID, SL_NET_WIFI_PSK, passphrase,
                                       (uint32_t)strnlen(passphrase, WIFI_PASSPHRASE_SIZE));
        if(status != SL_STATUS_OK) {
            kite_log_print_format(KiteLogLevelError, WIFI_LOG_TAG, "Failed to set Wifi passphrase: %lX",
                                  (unsigned long)status);
            return wifi_answer(wifi, wifi_decode_sl_status(status));
        }
    }
    // Each attempt runs sl_net_wifi_client_up, which allows the join 120 s. The pause follows
    // every failed attempt, also the last: three quick failures add 750 ms before the answer.
    // Later requests wait in the queue all this time.
    for(int attempt = 0; attempt < WIFI_CONNECT_ATTEMPTS; attempt++) {
        status = sl_net_up(SL_NET_WIFI_CLIENT_INTERFACE, SL_NET_PROFILE_ID_0);
        if(status == SL_STATUS_OK) break;
        kite_delay_ms(WIFI_CONNECT_RETRY_DELAY_MS);
    }
    if(status != SL_STATUS_OK) {
        kite_log_print_format(KiteLogLevelError, WIFI_LOG_TAG, "Failed to bring Wifi interface UP: %lX",
                              (unsigned long)status);
    } else {
        // Subscribers hear of the link before the host gets its answer.
        wifi_set_state(wifi, WifiStateUp);
    }
    wifi_answer(wifi, wifi_decode_sl_status(status));
}

/* ---- Disconnect, GetInfo, GetHwAddress ---- */

static void wifi_disconnect_request_handler(Wifi* wifi) {
    kite_log_print_format(KiteLogLevelDebug, WIFI_LOG_TAG, "Disconnect");
    // This reaches sl_net_wifi_client_down, which takes the lwIP interface down and clears
    // netif_up before it asks the radio to leave. The flag is therefore settled when it is read
    // below, even if the leave fails.
    sl_status_t status = sl_net_down(SL_NET_WIFI_CLIENT_INTERFACE);
    if(status != SL_STATUS_OK) {
        kite_log_print_format(KiteLogLevelError, WIFI_LOG_TAG, "Failed to bring Wifi interface DOWN: %lX",
                              (unsigned long)status);
    }
    // After a lost link the leave itself fails, yet the interface is down: so is the state.
    if(status == SL_STATUS_OK || !wifi->netif_up) wifi_set_state(wifi, WifiStateDown);
    // The answer carries the result of the leave, not the state: after a lost link the host can
    // get an error although the state is now down.
    wifi_answer(wifi, wifi_decode_sl_status(status));
}

/* Logs a failed step of GetInfo and answers it; true when the step failed. */
static bool wifi_get_info_failed(Wifi* wifi, sl_status_t status, const char* format) {
    if(status == SL_STATUS_OK) return false;
    // The format must take exactly one unsigned long, as each caller's %lX does.
    kite_log_print_format(KiteLogLevelError, WIFI_LOG_TAG, format, (unsigned long)status);
    wifi_answer(wifi, wifi_decode_sl_status(status));
    return true;
}

static void wifi_get_info_request_handler(Wifi* wifi) {
    kite_log_print_format(KiteLogLevelDebug, WIFI_LOG_TAG, "GetInfo");
    WifiInfo* info = &wifi->response.info;
    info->state = (uint8_t)wifi->state;
    // Being down is a valid answer, not an error: only the state is filled in and the other fields
    // stay zero.
    if(wifi->state == WifiStateDown) return wifi_answer(wifi, WifiStatusOk);

    sl_net_wifi_client_profile_t profile;
    sl_wifi_wireless_info_t wireless;
    // The chain stops at the first failure, which has then already been answered, so the host
    // never gets two responses. If the wireless information fails, for example, the signal
    // strength is not asked for.
    if(wifi_get_info_failed(wifi, sl_net_get_profile(SL_NET_WIFI_CLIENT_INTERFACE, SL_NET_PROFILE_ID_0, &profile),
                            "Failed to get Wifi profile: %lX") ||
       wifi_get_info_failed(wifi, sl_wifi_get_wireless_info(&wireless), "Failed to get Wifi wireless info: %lX") ||
       wifi_get_info_failed(wifi, sl_wifi_get_signal_strength(SL_WIFI_CLIENT_INTERFACE, &info->rssi),
                            "Failed to get Wifi RSSI: %lX")) {
        return;
    }
    wifi_decode_ssid(&profile.config.ssid, info->ssid);
    wifi_decode_ip_config(&profile.ip, &info->ip_config);
    memcpy(info->bssid.octet, wireless.bssid, sizeof(info->bssid.octet));
    info->channel = wireless.channel_number;
    // The strict decoder fits here, since the stored mode came from wifi_encode_security_mode at
    // the connect.
    info->security_mode = (uint8_t)wifi_decode_security_mode(profile.config.security);
    wifi_answer(wifi, WifiStatusOk);
}

// Works with the link up or down, as it does not look at the state. On failure the address in the
// response stays zero.
static void wifi_get_hw_address_request_handler(Wifi* wifi) {
    kite_log_print_format(KiteLogLevelDebug, WIFI_LOG_TAG, "GetHwAddress");
    sl_mac_address_t mac;
    sl_status_t status = sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, &mac);
    if(status != SL_STATUS_OK) {
        kite_log_print_format(KiteLogLevelError, WIFI_LOG_TAG, "Failed to get MAC address: %lX", (unsigned long)status);
    } else {
        memcpy(wifi->response.hw_address.octet, mac.octet, sizeof(mac.octet));
    }
    wifi_answer(wifi, wifi_decode_sl_status(status));
}

/* ---- Intake and dispatch ---- */

void wifi_intercom_rx_callback(const void* data, size_t data_size, void* context) {
    Wifi* wifi = (Wifi*)context;
    kite_check(wifi);
    WifiQueuedRequest queued;
    // A refused request is queued like a good one, so that its answer is sent from the service
    // thread and in the order of arrival.
    queued.refusal = wifi_intake_request(data, data_size, &queued.request);
    queued.size = (uint16_t)data_size;
    // The zero timeout keeps the receive thread from blocking on a full queue. A request dropped
    // here gets no answer.
    if(kite_message_queue_put(wifi->requests, &queued, 0) != KiteStatusOk) {
        kite_log_print_format(KiteLogLevelWarn, WIFI_LOG_TAG, "Dropped a Wifi request: %u wait already",
                              (unsigned)WIFI_REQUEST_QUEUE);
        return;
    }
    // Set after the put, so the loop finds the request when it wakes. Several requests may share
    // one wake-up, which is why the loop empties the queue.
    kite_event_loop_set_custom_event(wifi->event_loop, WifiEventRequest);
}

static void wifi_serve(Wifi* wifi, const WifiQueuedRequest* queued) {
    wifi->request = queued->request;
    // Nothing of an earlier answer may show through this one.
    memset((uint8_t*)&wifi->response + 2, 0, sizeof(wifi->response) - 2);
    // The first two bytes, left out of the clearing above, are the type and status set here. The
    // type is echoed for refused requests too.
    wifi->response.type = wifi->request.type;
    wifi->response.status = WifiStatusOk;
    switch(queued->refusal) {
        // The table has no bounds check of its own: it relies on the intake having refused unknown
        // types.
        case WifiRefusalNone: return wifi_request_handlers[wifi->request.type](wifi);
        case WifiRefusalSize:
            kite_log_print_format(KiteLogLevelWarn, WIFI_LOG_TAG, "Refused a Wifi request of %u bytes (%u expected)",
                                  (unsigned)queued->size, (unsigned)sizeof(WifiRequest));
            break;
        case WifiRefusalType:
            kite_log_print_format(KiteLogLevelWarn, WIFI_LOG_TAG, "Refused a Wifi request of type %u",
                                  (unsigned)wifi->request.type);
            break;
        default:
            kite_log_print_format(KiteLogLevelWarn, WIFI_LOG_TAG, "Refused a Connect request: %s",
                                  wifi_refusal_text(queued->refusal));
            break;
    }
    // All refusals share one status; the exact reason is only in the log.
    wifi_answer(wifi, WifiStatusNotValidForThisCommand);
}

static void wifi_custom_event_callback(uint32_t events, void* context) {
    Wifi* wifi = (Wifi*)context;
    // The scan's end first: the Scan it answers came before whatever waits now.
    if((events & WifiEventScanComplete) != 0 && wifi->scan_outstanding) {
        wifi_prepare_scan_response(wifi);
        // Cleared before the loop below, which would otherwise not run. The requests held back
        // during the scan are then served in this same call, without a new event.
        wifi->scan_outstanding = false;
        wifi_send_response(wifi);
    }
    WifiQueuedRequest queued;
    // Serving a Scan sets the flag and ends the loop. With Scan, GetInfo and Connect queued, only
    // Scan is taken now; the other two follow once its results are sent.
    while(!wifi->scan_outstanding && kite_message_queue_get(wifi->requests, &queued, 0) == KiteStatusOk) {
        wifi_serve(wifi, &queued);
    }
}

/* ---- Creation ---- */

static void wifi_init_driver(Wifi* wifi) {
    sl_status_t status = sl_net_init(SL_NET_WIFI_CLIENT_INTERFACE, &wifi_config_client, NULL, NULL);
    if(status == SL_STATUS_OK) {
        // Registered only when the start succeeded. After a failure the service still runs and
        // answers requests with the errors the SDK returns.
        sl_wifi_set_callback(SL_WIFI_SCAN_RESULT_EVENTS, wifi_scan_callback, wifi);
    } else {
        kite_log_print_format(KiteLogLevelError, WIFI_LOG_TAG, "Failed to initialise Wifi: %lX", (unsigned long)status);
    }
}

static Wifi* wifi_alloc(void) {
    Wifi* wifi = (Wifi*)malloc(sizeof(Wifi));
    wifi->event_loop = kite_event_loop_alloc();
    wifi->event_pubsub = kite_pubsub_alloc();
    wifi->intercom = (Intercom*)kite_record_open("intercom");
    // Both semaphores start empty, so a wait blocks until another thread releases them: they
    // signal completion and do not guard data.
    wifi->tcpip_lock = kite_semaphore_alloc(1, 0);
    wifi->ip6_addr_valid = kite_semaphore_alloc(1, 0);
    wifi->requests = kite_message_queue_alloc(WIFI_REQUEST_QUEUE, sizeof(WifiQueuedRequest));
    wifi->state = WifiStateDown;

    network_init_current_thread((Network*)kite_record_open("network"));

    // From the next lines on, requests may arrive from the receive thread, so the queue and this
    // callback must already exist. Requests that come early wait until the loop runs.
    kite_event_loop_set_custom_event_callback(wifi->event_loop, wifi_custom_event_callback, wifi);
    intercom_set_rx_callback(wifi->intercom, IntercomChannelWifi, wifi_intercom_rx_callback, wifi);
    intercom_set_rx_callback(wifi->intercom, IntercomChannelWifiData, wifi_net_intercom_rx_callback, wifi);
    // Must precede the driver's start: it sets the instance pointer that the SDK's callbacks
    // check, and adds the lwIP interface they use.
    wifi_net_tcpip_init(wifi);
    wifi_init_driver(wifi);
    kite_record_create("wifi", wifi->event_pubsub);
    return wifi;
}

int32_t wifi_srv(void* arg) {
    (void)arg;
    Wifi* wifi = wifi_alloc();
    kite_event_loop_run(wifi->event_loop);
    return 0;
}
