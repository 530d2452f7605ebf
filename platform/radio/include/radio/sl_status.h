/**
 * @file sl_status.h
 * Status codes of the radio SDK: every call answers one, 0 on success. The
 * generic codes sit below 0x10000; the radio processor's own Wi-Fi codes are
 * 0x10000 plus its error number.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t sl_status_t;

#define SL_STATUS_OK ((sl_status_t)0x0000)
#define SL_STATUS_FAIL ((sl_status_t)0x0001)
#define SL_STATUS_INVALID_STATE ((sl_status_t)0x0002)
#define SL_STATUS_NOT_READY ((sl_status_t)0x0003)
#define SL_STATUS_BUSY ((sl_status_t)0x0004)
/** The operation goes on; its end is reported by an event. */
#define SL_STATUS_IN_PROGRESS ((sl_status_t)0x0005)
#define SL_STATUS_ABORT ((sl_status_t)0x0006)
#define SL_STATUS_TIMEOUT ((sl_status_t)0x0007)
#define SL_STATUS_WOULD_OVERFLOW ((sl_status_t)0x000A)
#define SL_STATUS_NOT_AVAILABLE ((sl_status_t)0x000E)
#define SL_STATUS_NOT_SUPPORTED ((sl_status_t)0x000F)
#define SL_STATUS_INITIALIZATION ((sl_status_t)0x0010)
#define SL_STATUS_NOT_INITIALIZED ((sl_status_t)0x0011)
#define SL_STATUS_ALREADY_INITIALIZED ((sl_status_t)0x0012)
#define SL_STATUS_NO_MORE_RESOURCE ((sl_status_t)0x0019)
#define SL_STATUS_INVALID_PARAMETER ((sl_status_t)0x0021)
#define SL_STATUS_NULL_POINTER ((sl_status_t)0x0022)
/** The device configuration asks for something the radio processor does not do. */
#define SL_STATUS_INVALID_CONFIGURATION ((sl_status_t)0x0023)
#define SL_STATUS_NOT_FOUND ((sl_status_t)0x0024)

/* The radio processor's Wi-Fi errors. */
#define SL_STATUS_WIFI_ERROR_BASE ((sl_status_t)0x10000)
/** A join was asked while the station is associated. */
#define SL_STATUS_WIFI_ALREADY_CONNECTED ((sl_status_t)0x10002)
/** No access point with that SSID answered. */
#define SL_STATUS_WIFI_NO_AP_FOUND ((sl_status_t)0x10003)
/** The station is not associated (leave, link queries, frames). */
#define SL_STATUS_WIFI_NOT_CONNECTED ((sl_status_t)0x10004)
/** The access point's security differs from the one asked for. */
#define SL_STATUS_WIFI_SECURITY_MISMATCH ((sl_status_t)0x10006)
/** The four-way handshake failed: wrong passphrase. */
#define SL_STATUS_WIFI_AUTHENTICATION_FAILED ((sl_status_t)0x10008)
/** The command does not apply in the radio processor's present state. */
#define SL_STATUS_WIFI_COMMAND_NOT_VALID ((sl_status_t)0x10021)

#ifdef __cplusplus
}
#endif
