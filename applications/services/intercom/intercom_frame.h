/**
 * @file intercom_frame.h
 * The intercom's frame: 1024 bytes on the wire in both directions, little-endian,
 * no marker or gap between frames; its CRC-16 and validity test.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define INTERCOM_FRAME_SIZE 1024u
#define INTERCOM_FRAME_DATA_SIZE 1019u

typedef struct __attribute__((packed)) {
    uint8_t channel;
    uint16_t data_size; /**< meaningful bytes of `data`; what follows carries no meaning */
    uint8_t data[INTERCOM_FRAME_DATA_SIZE];
    uint16_t check; /**< CRC-16 over channel, data_size and the meaningful data */
} IntercomFrame;

/** CRC-16 with polynomial 0x0007, initial value 0, most significant bit first, no reflection
 * and no final XOR, over `size` bytes. */
uint16_t intercom_crc16(const void* data, size_t size);

/** The CRC-16 over offsets 0 to 2 + data_size: channel, both size bytes as stored, then the
 * meaningful data. `data_size` must already be at most 1019. */
uint16_t intercom_frame_get_checksum(const IntercomFrame* frame);
/** `data_size` below 1020 (tested first, so the checksum never reads past the frame) and a
 * matching checksum. */
bool intercom_frame_is_valid(const IntercomFrame* frame);

#ifdef __cplusplus
}
#endif
