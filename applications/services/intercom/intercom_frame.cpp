/**
 * @file intercom_frame.cpp
 * Frame checksum and validity; pure functions, no state.
 */
#include "intercom_frame.h"

#include <stddef.h>

#include "kite_check.h"

// Computes and tests a frame's CRC by handing the packed struct to the byte-wise wire functions,
// which works only while the struct's layout matches the offsets asserted here.
static_assert(sizeof(IntercomFrame) == INTERCOM_FRAME_SIZE, "a frame is exactly 1024 bytes on the wire");
static_assert(offsetof(IntercomFrame, data) == INTERCOM_FRAME_HEADER_SIZE, "the data follows channel and size");
static_assert(offsetof(IntercomFrame, check) == INTERCOM_FRAME_CHECK_OFFSET, "the checksum closes the frame");

uint16_t intercom_frame_get_checksum(const IntercomFrame* frame) {
    kite_check(frame);
    // 1019 passes and 1020 halts: 3 + 1020 bytes would already run into the check field.
    kite_check(frame->data_size <= INTERCOM_FRAME_DATA_SIZE);
    return intercom_wire_frame_checksum((const uint8_t*)frame);
}

bool intercom_frame_is_valid(const IntercomFrame* frame) {
    kite_check(frame);
    return intercom_wire_frame_is_valid((const uint8_t*)frame);
}
