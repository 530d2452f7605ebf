/**
 * @file intercom_wire_wifi_vectors.h
 * Known-answer vectors of channels 1 and 2: Wi-Fi requests and responses
 * written out as their non-zero spans (every other byte is 0), for a world of
 * two access points, "Home" (WPA2, passphrase "correct horse", -61 dBm, channel
 * 11, BSSID 02:a1:00:00:00:01) and "Cafe" (open, -70 dBm), and the station MAC
 * 02:54:4f:56:49:01; and the cutting of channel-2 frames.
 */
#pragma once

#include "intercom_wire_wifi.h"

/** `size` bytes at `offset`. */
typedef struct {
    uint16_t offset;
    uint8_t size;
    const char* bytes;
} IntercomWireSpan;

typedef struct {
    const char* name;
    size_t size; /**< 168 (request) or 1016 (response) */
    IntercomWireSpan spans[10];
    size_t span_count;
} IntercomWireWifiVector;

/** The vector's bytes into `out` (`vector->size` of them). */
static inline void intercom_wire_wifi_vector_bytes(const IntercomWireWifiVector* vector, uint8_t* out) {
    memset(out, 0, vector->size);
    for(size_t i = 0; i < vector->span_count; i++) {
        memcpy(out + vector->spans[i].offset, vector->spans[i].bytes, vector->spans[i].size);
    }
}

/* Requests (host to device). */
static const IntercomWireWifiVector INTERCOM_WIRE_WIFI_CONNECT_HOME = {
    "ConnectHomeWpa2",
    168,
    {{0, 1, "\x01"}, {4, 4, "Home"}, {38, 13, "correct horse"}, {102, 1, "\x02"}, {104, 1, "\x01"}},
    5};
static const IntercomWireWifiVector INTERCOM_WIRE_WIFI_SCAN = {"Scan", 168, {{0, 1, "\x00"}}, 1};
static const IntercomWireWifiVector INTERCOM_WIRE_WIFI_GET_INFO = {"GetInfo", 168, {{0, 1, "\x03"}}, 1};
static const IntercomWireWifiVector INTERCOM_WIRE_WIFI_GET_HW_ADDRESS = {"GetHwAddress", 168, {{0, 1, "\x04"}}, 1};

/* Responses (device to host), in the world above. */
static const IntercomWireWifiVector INTERCOM_WIRE_WIFI_SCAN_RESULTS = {
    "ScanResults",
    1016,
    {{4, 4, "Home"}, {38, 2, "\x02\x3d"}, {40, 4, "Cafe"}, {74, 2, "\x00\x46"}, {1012, 1, "\x02"}},
    5};
static const IntercomWireWifiVector INTERCOM_WIRE_WIFI_INFO_UP = {"InfoUpHome",
                                                                  1016,
                                                                  {{0, 1, "\x03"},
                                                                   {4, 4, "Home"},
                                                                   {38, 6, "\x02\xa1\x00\x00\x00\x01"},
                                                                   {44, 4, "\xc3\xff\xff\xff"},
                                                                   {48, 1, "\x0b"},
                                                                   {50, 1, "\x02"},
                                                                   {52, 1, "\x01"},
                                                                   {116, 1, "\x01"}},
                                                                  8};
static const IntercomWireWifiVector INTERCOM_WIRE_WIFI_INFO_DOWN = {"InfoDown", 1016, {{0, 1, "\x03"}}, 1};
static const IntercomWireWifiVector INTERCOM_WIRE_WIFI_HW_ADDRESS = {
    "HwAddress", 1016, {{0, 1, "\x04"}, {4, 6, "\x02\x54\x4f\x56\x49\x01"}}, 2};
/** A request of type 9: not valid, its type echoed. */
static const IntercomWireWifiVector INTERCOM_WIRE_WIFI_REFUSED_TYPE = {"RefusedType9", 1016, {{0, 2, "\x09\x07"}}, 1};

/* Channel 2, device to host: a frame of `frame_size` bytes travels as these channel-2 payloads. */
typedef struct {
    const char* name;
    size_t frame_size;
    size_t payloads[2];
    size_t payload_count;
} IntercomWireWifiDataVector;

static const IntercomWireWifiDataVector INTERCOM_WIRE_WIFI_DATA_VECTORS[] = {
    {"Arp42PaddedTo60", 42, {60}, 1},
    {"Ipv4Of1019Whole", 1019, {1019}, 1},
    {"Ipv4Of1514Cut", 1514, {1019, 495}, 2},
};
