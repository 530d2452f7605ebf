/**
 * @file wifi_i.h
 * The Wi-Fi service's object, shared by its request handling (wifi_backend)
 * and its network interface and packet bridge (wifi_backend_net).
 *
 * Locking: `requests` is filled by the intercom receive thread and emptied on
 * "WifiSrv"; `scan_status` is written by the SDK's event thread before it sets
 * the scan-complete bit; everything else belongs to "WifiSrv", except the
 * interface (`netif`), which lwIP's thread changes while "WifiSrv" waits on
 * `tcpip_lock`.
 */
#pragma once

#include <stdbool.h>

#include "intercom.h"
#include "kite_event_loop.h"
#include "kite_message_queue.h"
#include "kite_pubsub.h"
#include "kite_semaphore.h"
#include "lwip/netif.h"
#include "lwip/tcpip.h"
#include "wifi.h"
#include "wifi_intake.h"

#define WIFI_LOG_TAG "Wifi"

typedef enum {
    WifiEventRequest = 1 << 0,      /**< a request waits in the queue */
    WifiEventScanComplete = 1 << 1, /**< the scan has ended */
} WifiEvent;

/** Requests that wait while one is served (a Scan until its results are sent). */
#define WIFI_REQUEST_QUEUE 4u

/** A request as it arrived, with why it cannot be served (wifi_intake_request). */
typedef struct {
    WifiRequest request;
    WifiRefusal refusal;
    uint16_t size; /**< the payload's size */
} WifiQueuedRequest;

typedef struct {
    KiteEventLoop* event_loop;
    KitePubSub* event_pubsub;
    Intercom* intercom;
    KiteSemaphore* tcpip_lock;     /**< max 1, initially 0: a call on lwIP's thread has ended */
    KiteSemaphore* ip6_addr_valid; /**< max 1, initially 0: the link-local address became valid */
    struct netif netif;
    bool netif_up;              /**< the interface is up (set on lwIP's thread while "WifiSrv" waits) */
    KiteMessageQueue* requests; /**< WifiQueuedRequest */
    WifiRequest request;        /**< the one being served */
    WifiResponse response;
    WifiState state;
    bool scan_outstanding;           /**< a Scan waits for its results */
    volatile WifiStatus scan_status; /**< how the scan ended */
    uint32_t frames_dropped_out_of_sync;
} Wifi;

#ifdef __cplusplus
extern "C" {
#endif

/* ---- wifi_backend_net: network interface and packet bridge ---- */

/** Stores the instance for the SDK's callbacks and adds the interface (down) to lwIP. */
void wifi_net_tcpip_init(Wifi* wifi);
/** Runs `callback(context)` on lwIP's thread and waits until it calls wifi_net_tcpip_unlock(). */
void wifi_net_tcpip_callback(tcpip_callback_fn callback, void* context);
void wifi_net_tcpip_unlock(void);
void wifi_net_tcpip_wait_unlock(void);
/** Channel 2 from the host: one Ethernet frame for the air. */
void wifi_net_intercom_rx_callback(const void* data, size_t data_size, void* context);

/* ---- wifi_backend ---- */

/** Channel 1 from the host: one request. */
void wifi_intercom_rx_callback(const void* data, size_t data_size, void* context);

#ifdef __cplusplus
}
#endif
