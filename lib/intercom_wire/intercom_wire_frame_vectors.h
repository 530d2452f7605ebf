/**
 * @file intercom_wire_frame_vectors.h
 * Known-answer vectors of the frame and its CRC-16, written out as bytes. The
 * worked examples are the link's own; the full frame's check was computed with a
 * bit-by-bit CRC independent of intercom_wire.h. For tests on both sides.
 */
#pragma once

#include "intercom_wire.h"

/** The CRC-16 of the nine ASCII digits 1 to 9. */
static const uint8_t INTERCOM_WIRE_VECTOR_CRC_DIGITS[9] = {0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39};
#define INTERCOM_WIRE_VECTOR_CRC_DIGITS_CHECK 0xEF6Fu

/** One frame: the bytes the check covers (offsets 0 to 2 + data_size) and the check bytes at 1022 and 1023.
 * Every other byte of the frame is zero. */
typedef struct {
    const char* name;
    const uint8_t* covered;
    size_t covered_size;
    uint8_t check[2];
} IntercomWireFrameVector;

static const uint8_t INTERCOM_WIRE_VECTOR_ABC[] = {0x04, 0x03, 0x00, 0x61, 0x62, 0x63};
static const uint8_t INTERCOM_WIRE_VECTOR_EMPTY[] = {0x00, 0x00, 0x00};
static const uint8_t INTERCOM_WIRE_VECTOR_LIGHTS[] = {0x03, 0x08, 0x00, 0x01, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00};

static const IntercomWireFrameVector INTERCOM_WIRE_FRAME_VECTORS[] = {
    {"Channel4Abc", INTERCOM_WIRE_VECTOR_ABC, sizeof(INTERCOM_WIRE_VECTOR_ABC), {0x61, 0x84}},
    {"AllZero", INTERCOM_WIRE_VECTOR_EMPTY, sizeof(INTERCOM_WIRE_VECTOR_EMPTY), {0x00, 0x00}},
    {"StaticRedOnChannel3", INTERCOM_WIRE_VECTOR_LIGHTS, sizeof(INTERCOM_WIRE_VECTOR_LIGHTS), {0xB0, 0xB3}},
};

/** A full frame: channel 15, data_size 1019, data byte i = (7 i + 1) mod 256; check 0x7851. */
#define INTERCOM_WIRE_VECTOR_FULL_CHANNEL 15u
#define INTERCOM_WIRE_VECTOR_FULL_BYTE(i) ((uint8_t)(7u * (i) + 1u))
static const uint8_t INTERCOM_WIRE_VECTOR_FULL_CHECK[2] = {0x51, 0x78};
