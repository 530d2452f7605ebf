/**
 * @file intercom_frame.h
 * The intercom's frame as the firmware holds it: the wire layout of
 * intercom_wire.h as a packed struct, its checksum and validity test.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "intercom_wire.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct __attribute__((packed)) {
    uint8_t channel;
    uint16_t data_size; /**< meaningful bytes of `data`; what follows carries no meaning */
    uint8_t data[INTERCOM_FRAME_DATA_SIZE];
    uint16_t check; /**< CRC-16 over channel, data_size and the meaningful data */
} IntercomFrame;

/** The CRC-16 over offsets 0 to 2 + data_size: channel, both size bytes as stored, then the
 * meaningful data. `data_size` must already be at most 1019. */
uint16_t intercom_frame_get_checksum(const IntercomFrame* frame);
/** `data_size` below 1020 (tested first, so the checksum never reads past the frame) and a
 * matching checksum. */
bool intercom_frame_is_valid(const IntercomFrame* frame);

#ifdef __cplusplus
}
#endif
