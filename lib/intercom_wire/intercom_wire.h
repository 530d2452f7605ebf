/**
 * @file intercom_wire.h
 * The intercom link's wire facts, defined once for the firmware and the host
 * side: the 1024-byte frame, its CRC-16, the channel numbers and the
 * little-endian byte helpers the payload layouts use. Header only, plain C with
 * no state, so any thread and any context may use it.
 *
 * Frame (little-endian, no marker between frames):
 *
 *     offset 0     channel    u8
 *     offset 1     data_size  u16, 0 to 1019
 *     offset 3     data       1019 bytes, the first data_size meaningful
 *     offset 1022  check      u16, CRC-16 over offsets 0 to 2 + data_size
 *
 * Adding a channel's payload:
 *  1. intercom_wire_<channel>.h: its sizes, offsets and enumerations, its packed
 *     struct with static size and offset checks, and encode/decode helpers for
 *     what a plain struct does not say (bit fields, floats).
 *  2. intercom_wire_<channel>_vectors.h: known-answer vectors written out as
 *     bytes, from the examples and layout tables of the channel's Part.
 *  3. Check the vectors on both sides: in the owning service's test (firmware
 *     encoder and decoder) and in host/tests/wire_vectors_test.cpp (host side).
 * Nothing else restates these facts: services and host code include the headers.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
#define INTERCOM_WIRE_STATIC_ASSERT(condition, text) static_assert(condition, text)
#else
#define INTERCOM_WIRE_STATIC_ASSERT(condition, text) _Static_assert(condition, text)
#endif

#define INTERCOM_FRAME_SIZE 1024u
#define INTERCOM_FRAME_HEADER_SIZE 3u /**< channel and data_size */
#define INTERCOM_FRAME_DATA_SIZE 1019u
#define INTERCOM_FRAME_CHECK_OFFSET 1022u
#define INTERCOM_CHANNEL_COUNT 16u

/** Channel numbers and the service that owns each. */
typedef enum {
    IntercomChannelInput = 0,        /**< input events (device to host) */
    IntercomChannelWifi = 1,         /**< Wi-Fi requests and responses */
    IntercomChannelWifiData = 2,     /**< Ethernet frames */
    IntercomChannelStatusLights = 3, /**< status light commands (host to device) */
    IntercomChannelCli = 4,          /**< remote shell */
    IntercomChannelBle = 5,
    IntercomChannelCryptoBackup = 6,
    IntercomChannelMatter = 7,
    IntercomChannelDebug = 15, /**< reserved; no service registers it */
    IntercomChannelMax = 16,   /**< size of a callback table, not a channel */
} IntercomChannel;

static inline uint16_t intercom_wire_get_u16(const uint8_t* bytes) { return (uint16_t)(bytes[0] | (bytes[1] << 8)); }

static inline void intercom_wire_put_u16(uint8_t* bytes, uint16_t value) {
    bytes[0] = (uint8_t)(value & 0xFFu);
    bytes[1] = (uint8_t)(value >> 8);
}

/** Continues a CRC-16 over `size` bytes: polynomial 0x0007 (x^16 + x^2 + x + 1),
 * most significant bit first, no reflection, no final XOR; start with `crc` 0. */
static inline uint16_t intercom_wire_crc16_update(uint16_t crc, const void* data, size_t size) {
    const uint8_t* bytes = (const uint8_t*)data;
    for(size_t i = 0; i < size; i++) {
        // One byte at a time: the feedback t and its shifts by one and two are the x and x^2 taps.
        uint16_t t = (uint16_t)(bytes[i] ^ (crc >> 8));
        crc = (uint16_t)(t ^ (t << 1) ^ (t << 2) ^ (crc << 8));
    }
    return crc;
}

static inline uint16_t intercom_wire_crc16(const void* data, size_t size) {
    return intercom_wire_crc16_update(0, data, size);
}

static inline uint16_t intercom_wire_frame_data_size(const uint8_t* frame) { return intercom_wire_get_u16(frame + 1); }

/** The CRC-16 a frame in wire form should carry; its data_size must be at most 1019. */
static inline uint16_t intercom_wire_frame_checksum(const uint8_t* frame) {
    return intercom_wire_crc16(frame, INTERCOM_FRAME_HEADER_SIZE + intercom_wire_frame_data_size(frame));
}

/** A data_size of at most 1019 (tested first, so that the checksum stays inside the frame) and a matching check. */
static inline bool intercom_wire_frame_is_valid(const uint8_t* frame) {
    if(intercom_wire_frame_data_size(frame) > INTERCOM_FRAME_DATA_SIZE) return false;
    return intercom_wire_frame_checksum(frame) == intercom_wire_get_u16(frame + INTERCOM_FRAME_CHECK_OFFSET);
}

/** Writes channel, data_size, the data and the check into a 1024-byte frame; bytes after the data
 * are left as they were. `size` must be at most 1019. */
static inline void intercom_wire_frame_encode(uint8_t* frame, uint8_t channel, const void* data, uint16_t size) {
    frame[0] = channel;
    intercom_wire_put_u16(frame + 1, size);
    if(size != 0) memcpy(frame + INTERCOM_FRAME_HEADER_SIZE, data, size);
    intercom_wire_put_u16(frame + INTERCOM_FRAME_CHECK_OFFSET, intercom_wire_frame_checksum(frame));
}
