/**
 * @file intercom_frame.cpp
 * Frame checksum and validity; pure functions, no state.
 */
#include "intercom_frame.h"

#include <stddef.h>

#include "kite_check.h"

static_assert(sizeof(IntercomFrame) == INTERCOM_FRAME_SIZE, "a frame is exactly 1024 bytes on the wire");
static_assert(offsetof(IntercomFrame, check) == 1022, "the checksum closes the frame");

static uint16_t intercom_crc16_update(uint16_t crc, uint8_t byte) {
    /* Polynomial x^16 + x^2 + x + 1 one byte at a time: the feedback t and its
     * shifts by one and two stand for the x and x^2 terms. */
    uint16_t t = (uint16_t)(byte ^ (crc >> 8));
    return (uint16_t)(t ^ (t << 1) ^ (t << 2) ^ (crc << 8));
}

uint16_t intercom_crc16(const void* data, size_t size) {
    kite_check(data || size == 0);
    const uint8_t* bytes = (const uint8_t*)data;
    uint16_t crc = 0;
    for(size_t i = 0; i < size; i++) crc = intercom_crc16_update(crc, bytes[i]);
    return crc;
}

uint16_t intercom_frame_get_checksum(const IntercomFrame* frame) {
    kite_check(frame);
    kite_check(frame->data_size <= INTERCOM_FRAME_DATA_SIZE);
    return intercom_crc16(frame, offsetof(IntercomFrame, data) + frame->data_size);
}

bool intercom_frame_is_valid(const IntercomFrame* frame) {
    kite_check(frame);
    if(frame->data_size > INTERCOM_FRAME_DATA_SIZE) return false;
    return intercom_frame_get_checksum(frame) == frame->check;
}
