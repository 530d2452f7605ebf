/**
 * @file wifi_backend_net.cpp
 * The Wi-Fi network interface and packet bridge: every frame the station
 * receives goes to the local lwIP (IPv6) or to the host on channel 2 (the
 * rest); the host's frames and lwIP's go to the air raw. Also the SDK's
 * callbacks that start, join and leave on the system's side.
 *
 * Locking: received frames arrive on the SDK's event thread, host frames on
 * the intercom receive thread, lwIP's on "LwipWorker" (under its core lock).
 * Interface changes run on "LwipWorker" while "WifiSrv" waits on `tcpip_lock`.
 */
#include <string.h>

#include "kite_check.h"
#include "kite_log.h"
#include "lwip/ethip6.h"
#include "lwip/ip6_addr.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/tcpip.h"
#include "radio/sl_net.h"
#include "radio/sl_raw_frame.h"
#include "wifi_i.h"

#define WIFI_NET_MTU 1500
#define WIFI_NET_FLAGS (NETIF_FLAG_BROADCAST | NETIF_FLAG_ETHARP | NETIF_FLAG_IGMP | NETIF_FLAG_MLD6)
#define WIFI_NET_JOIN_TIMEOUT_MS 120000u
#define WIFI_NET_DAD_TIMEOUT_MS 5000u
#define WIFI_NET_HOST_WAIT_SLICE_MS 100u

static Wifi* instance = NULL;

void wifi_net_tcpip_unlock(void) {
    kite_check(instance);
    kite_semaphore_release(instance->tcpip_lock);
}

void wifi_net_tcpip_wait_unlock(void) {
    kite_check(instance);
    kite_check(kite_semaphore_acquire(instance->tcpip_lock, KiteWaitForever) == KiteStatusOk);
}

void wifi_net_tcpip_callback(tcpip_callback_fn callback, void* context) {
    kite_check(tcpip_callback(callback, context) == ERR_OK);
    wifi_net_tcpip_wait_unlock();
}

/* ---- Frames from the air ---- */

/* Whether duplicate address detection runs for the link-local address or any other one. */
static bool wifi_net_detecting_duplicates(struct netif* netif) {
    if(!ip6_addr_ispreferred(netif_ip6_addr_state(netif, 0))) return true;
    for(int i = 1; i < LWIP_IPV6_NUM_ADDRESSES; i++) {
        if(ip6_addr_istentative(netif_ip6_addr_state(netif, i))) return true;
    }
    return false;
}

/** To the local stack, as one copy into pool buffers; dropped when the pool or the mailbox is full. */
static void wifi_net_tcpip_input(const uint8_t* frame, uint16_t length) {
    struct netif* netif = &instance->netif;
    struct pbuf* p = pbuf_alloc(PBUF_RAW, length, PBUF_POOL);
    if(p == NULL) return;
    kite_check(pbuf_take(p, frame, length) == ERR_OK);
    if(netif->input(p, netif) != ERR_OK) pbuf_free(p);
}

/** To the host on channel 2; shorter frames go out as 60 bytes, zero-padded. */
static void wifi_net_intercom_input(const uint8_t* frame, uint16_t length) {
    uint8_t padded[WIFI_ETHERNET_MIN_FRAME];
    frame = wifi_intake_pad(frame, length, padded, &length);
    // The host's flow control may hold a frame for as long as it likes; a link out of sync takes
    // nothing, and waiting for it would stop the SDK's receive thread (and IPv6 with it). So the
    // wait goes in slices, and the frame is dropped once the link is out of sync.
    size_t sent = 0;
    while(sent < length) {
        if(!intercom_is_in_sync(instance->intercom)) {
            instance->frames_dropped_out_of_sync++;
            return;
        }
        sent += intercom_tx(instance->intercom, IntercomChannelWifiData, frame + sent, length - sent,
                            WIFI_NET_HOST_WAIT_SLICE_MS);
    }
}

sl_status_t sl_si91x_host_process_data_frame(sl_wifi_interface_t interface, sl_wifi_buffer_t* buffer) {
    (void)interface;
    kite_check(instance);
    uint16_t available = 0;
    const uint8_t* data = (const uint8_t*)sl_si91x_host_get_buffer_data(buffer, 0, &available);
    if(data == NULL) return SL_STATUS_OK;
    const uint8_t* frame = NULL;
    uint16_t length = 0;
    // Addresses from router advertisements are detected while the link-local one is long preferred:
    // every tentative address counts.
    switch(wifi_intake_received_frame(data, available, instance->netif.hwaddr,
                                      wifi_net_detecting_duplicates(&instance->netif), &frame, &length)) {
        case WifiFrameToStack: wifi_net_tcpip_input(frame, length); break;
        case WifiFrameToHost: wifi_net_intercom_input(frame, length); break;
        case WifiFrameDropReflected:
            // The access point reflects our own multicast solicitations during duplicate address
            // detection: taken for another node's, they would fail it.
            kite_log_print_format(KiteLogLevelWarn, WIFI_LOG_TAG, "Dropping packet");
            break;
        case WifiFrameDropRunt:
            kite_log_print_format(KiteLogLevelWarn, WIFI_LOG_TAG, "Dropped a received frame shorter than 14 bytes");
            break;
        case WifiFrameDropOverlong:
            kite_log_print_format(KiteLogLevelWarn, WIFI_LOG_TAG, "Dropped a received frame longer than its buffer");
            break;
    }
    return SL_STATUS_OK;
}

/* ---- Frames from the host and from lwIP ---- */

void wifi_net_intercom_rx_callback(const void* data, size_t data_size, void* context) {
    (void)context;
    if(!wifi_intake_host_frame(data_size)) {
        kite_log_print_format(KiteLogLevelWarn, WIFI_LOG_TAG, "Dropped a host frame of %u bytes", (unsigned)data_size);
        return;
    }
    // A frame the radio refuses is lost, as on a real link.
    (void)sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, data, (uint16_t)data_size);
}

static err_t wifi_net_tcpip_output_callback(struct netif* netif, struct pbuf* p) {
    (void)netif;
    // A chain (a UDP header before its data, IPv6 fragments) goes out whole: the radio takes one
    // buffer. Only lwIP's thread sends, under its core lock, so one buffer serves.
    static uint8_t flat[SL_WIFI_MAX_RAW_FRAME_SIZE];
    const void* data = p->payload;
    if(p->next != NULL) {
        if(p->tot_len > sizeof(flat)) return ERR_IF;
        pbuf_copy_partial(p, flat, p->tot_len, 0);
        data = flat;
    }
    sl_status_t status = sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, data, p->tot_len);
    return status == SL_STATUS_OK ? ERR_OK : ERR_IF;
}

/* ---- The interface ---- */

static err_t wifi_net_tcpip_netif_init_callback(struct netif* netif) {
    netif->name[0] = 'W';
    netif->name[1] = 'L';
    netif->mtu = WIFI_NET_MTU;
    netif->flags = WIFI_NET_FLAGS;
    netif->output_ip6 = ethip6_output;
    netif->linkoutput = wifi_net_tcpip_output_callback;
    netif->hwaddr_len = 6;
    return ERR_OK;
}

static void wifi_net_tcpip_add_netif_callback(void* context) {
    Wifi* wifi = (Wifi*)context;
    netif_add(&wifi->netif, NULL, wifi_net_tcpip_netif_init_callback, tcpip_input);
    netif_set_default(&wifi->netif);
    wifi_net_tcpip_unlock();
}

void wifi_net_tcpip_init(Wifi* wifi) {
    instance = wifi;
    wifi_net_tcpip_callback(wifi_net_tcpip_add_netif_callback, wifi);
}

typedef struct {
    Wifi* wifi;
    sl_mac_address_t mac;
} WifiNetUp;

static void wifi_net_tcpip_netif_up_callback(void* context) {
    WifiNetUp* up = (WifiNetUp*)context;
    struct netif* netif = &up->wifi->netif;
    netif->hwaddr_len = 6;
    memcpy(netif->hwaddr, up->mac.octet, 6);
    netif_set_up(netif);
    netif_set_link_up(netif);
    netif_set_ip6_autoconfig_enabled(netif, 1);
    netif_create_ip6_linklocal_address(netif, 1);
    up->wifi->netif_up = true;
    wifi_net_tcpip_unlock();
}

static void wifi_net_tcpip_netif_down_callback(void* context) {
    Wifi* wifi = (Wifi*)context;
    netif_set_link_down(&wifi->netif);
    netif_set_down(&wifi->netif);
    wifi->netif_up = false;
    wifi_net_tcpip_unlock();
}

static void wifi_net_tcpip_netif_status_callback(struct netif* netif) {
    kite_check(instance);
    uint8_t state = netif_ip6_addr_state(netif, 0);
    kite_log_print_format(KiteLogLevelDebug, WIFI_LOG_TAG, "netif ipv6 addr status changed: 0x%02x", (unsigned)state);
    if(ip6_addr_isvalid(state)) kite_semaphore_release(instance->ip6_addr_valid);
}

static void wifi_net_tcpip_set_status_callback(void* context) {
    netif_set_status_callback(&instance->netif, (netif_status_callback_fn)context);
    wifi_net_tcpip_unlock();
}

/* ---- The SDK's callbacks ---- */

sl_status_t sl_net_wifi_client_init(sl_net_interface_t interface, const void* configuration, void* context,
                                    sl_net_event_handler_t event_handler) {
    (void)interface;
    (void)context;
    (void)event_handler;
    return sl_wifi_init((const sl_wifi_device_configuration_t*)configuration, NULL, sl_wifi_default_event_handler);
}

sl_status_t sl_net_wifi_client_deinit(sl_net_interface_t interface) {
    (void)interface;
    return sl_wifi_deinit();
}

sl_status_t sl_net_wifi_client_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id) {
    (void)interface;
    kite_check(instance);
    kite_check(profile_id != SL_NET_AUTO_JOIN);
    sl_net_wifi_client_profile_t profile;
    sl_status_t status = sl_net_get_profile(SL_NET_WIFI_CLIENT_INTERFACE, profile_id, &profile);
    if(status != SL_STATUS_OK) return status;
    status = sl_wifi_connect(SL_WIFI_CLIENT_INTERFACE, &profile.config, WIFI_NET_JOIN_TIMEOUT_MS);
    if(status != SL_STATUS_OK) return status;
    WifiNetUp up;
    up.wifi = instance;
    status = sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, &up.mac);
    if(status != SL_STATUS_OK) return status;

    while(kite_semaphore_acquire(instance->ip6_addr_valid, 0) == KiteStatusOk) {
        // a validity left over from an earlier join says nothing about this one
    }
    wifi_net_tcpip_callback(wifi_net_tcpip_netif_up_callback, &up);
    wifi_net_tcpip_callback(wifi_net_tcpip_set_status_callback, (void*)wifi_net_tcpip_netif_status_callback);
    KiteStatus valid = kite_semaphore_acquire(instance->ip6_addr_valid, WIFI_NET_DAD_TIMEOUT_MS);
    wifi_net_tcpip_callback(wifi_net_tcpip_set_status_callback, NULL);
    if(valid != KiteStatusOk) {
        kite_log_print_format(KiteLogLevelError, WIFI_LOG_TAG, "IPv6 DAD resolution failed in %d ms",
                              (int)WIFI_NET_DAD_TIMEOUT_MS);
    } else {
        char text[IP6ADDR_STRLEN_MAX];
        ip6addr_ntoa_r(netif_ip6_addr(&instance->netif, 0), text, sizeof(text));
        kite_log_print_format(KiteLogLevelInfo, WIFI_LOG_TAG, "IPv6 link-local addr: %s", text);
    }
    return SL_STATUS_OK;
}

sl_status_t sl_net_wifi_client_down(sl_net_interface_t interface) {
    (void)interface;
    kite_check(instance);
    wifi_net_tcpip_callback(wifi_net_tcpip_netif_down_callback, instance);
    return sl_wifi_disconnect(SL_WIFI_CLIENT_INTERFACE);
}

sl_status_t sl_net_wifi_ap_init(sl_net_interface_t interface, const void* configuration, void* context,
                                sl_net_event_handler_t event_handler) {
    (void)interface;
    (void)configuration;
    (void)context;
    (void)event_handler;
    return SL_STATUS_NOT_SUPPORTED;
}

sl_status_t sl_net_wifi_ap_deinit(sl_net_interface_t interface) {
    (void)interface;
    return SL_STATUS_NOT_SUPPORTED;
}

sl_status_t sl_net_wifi_ap_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id) {
    (void)interface;
    (void)profile_id;
    return SL_STATUS_NOT_SUPPORTED;
}

sl_status_t sl_net_wifi_ap_down(sl_net_interface_t interface) {
    (void)interface;
    return SL_STATUS_NOT_SUPPORTED;
}
