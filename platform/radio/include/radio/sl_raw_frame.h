/**
 * @file sl_raw_frame.h
 * Raw Ethernet frames between the system and the Wi-Fi station, with the
 * radio processor's IP stack bypassed: one Ethernet II frame (no frame check
 * sequence) per call each way.
 */
#pragma once

#include <stdint.h>

#include "radio/sl_wifi_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/** The descriptor at the start of a received buffer; the frame follows it. */
typedef struct {
    uint16_t length; /**< bytes of the frame after the descriptor */
    uint16_t command;
    uint8_t reserved[12];
    uint8_t data[];
} sl_si91x_packet_t;

#define SL_SI91X_PACKET_DESCRIPTOR_SIZE 16u
/** Longest frame the station carries (1500 bytes of payload and the Ethernet header). */
#define SL_WIFI_MAX_RAW_FRAME_SIZE 1514u

/** Queues one frame for the air; answers at once (not connected, queue full, ...). */
sl_status_t sl_wifi_send_raw_data_frame(sl_wifi_interface_t interface, const void* data, uint16_t data_length);

/** A pointer `offset` bytes into the buffer (0: its packet descriptor) and the bytes from there to its end. */
void* sl_si91x_host_get_buffer_data(sl_wifi_buffer_t* buffer, uint16_t offset, uint16_t* data_length);

/** Defined by the system: one received frame, on the SDK's receive thread; the buffer stays the SDK's. */
sl_status_t sl_si91x_host_process_data_frame(sl_wifi_interface_t interface, sl_wifi_buffer_t* buffer);

#ifdef __cplusplus
}
#endif
