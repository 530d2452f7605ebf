// The firmware's frame (IntercomFrame and its checksum) against the link's known-answer vectors.
#include "intercom_frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "intercom_wire_frame_vectors.h"

namespace {

// Checks the packed frame struct in both directions against byte vectors: fields are filled and
// the resulting bytes compared, then vector bytes are copied in and judged by the validity test.
// Further tests cover a full 1019-byte frame, bytes past the declared size and the size limit.
// make_frame starts from zeroed memory, leaves the check at zero for the caller to fill, and needs
// data of at most 1019 bytes because it copies without a bound.
IntercomFrame make_frame(uint8_t channel, const std::string& data) {
    IntercomFrame frame;
    std::memset(&frame, 0, sizeof(frame));
    frame.channel = channel;
    frame.data_size = static_cast<uint16_t>(data.size());
    std::memcpy(frame.data, data.data(), data.size());
    return frame;
}

const uint8_t* bytes_of(const IntercomFrame& frame) { return reinterpret_cast<const uint8_t*>(&frame); }

class IntercomFrameVector : public testing::TestWithParam<IntercomWireFrameVector> {};

/* Encoding: a frame filled field by field carries the vector's bytes and check. */
TEST_P(IntercomFrameVector, EncodesToTheVectorsBytes) {
    const IntercomWireFrameVector& v = GetParam();
    // The covered bytes are the 3 header bytes and then the data, so the data starts at offset 3
    // and a covered_size of 8 means 5 data bytes.
    IntercomFrame frame =
        make_frame(v.covered[0], std::string(reinterpret_cast<const char*>(v.covered) + 3, v.covered_size - 3));
    frame.check = intercom_frame_get_checksum(&frame);
    EXPECT_EQ(std::memcmp(bytes_of(frame), v.covered, v.covered_size), 0);
    // The check sits at offsets 1022 and 1023 whatever the data size, so it is compared apart from
    // the covered bytes.
    EXPECT_EQ(bytes_of(frame)[1022], v.check[0]);
    EXPECT_EQ(bytes_of(frame)[1023], v.check[1]);
}

/* Decoding: the vector's bytes read as a frame are valid, and any change of a covered byte is not. */
TEST_P(IntercomFrameVector, DecodesTheVectorsBytes) {
    const IntercomWireFrameVector& v = GetParam();
    IntercomFrame frame;
    std::memset(&frame, 0, sizeof(frame));
    uint8_t* bytes = reinterpret_cast<uint8_t*>(&frame);
    std::memcpy(bytes, v.covered, v.covered_size);
    bytes[1022] = v.check[0];
    bytes[1023] = v.check[1];
    EXPECT_TRUE(intercom_frame_is_valid(&frame));
    EXPECT_EQ(frame.data_size, v.covered_size - 3);
    // One flipped bit in the last covered byte: the final data byte, or part of the size field
    // when a vector has no data.
    bytes[v.covered_size - 1] ^= 0x01;
    EXPECT_FALSE(intercom_frame_is_valid(&frame));
}

INSTANTIATE_TEST_SUITE_P(Vectors, IntercomFrameVector, testing::ValuesIn(INTERCOM_WIRE_FRAME_VECTORS),
                         [](const testing::TestParamInfo<IntercomWireFrameVector>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace

TEST(IntercomFrame, FullFrameVector) {
    IntercomFrame frame;
    std::memset(&frame, 0, sizeof(frame));
    frame.channel = INTERCOM_WIRE_VECTOR_FULL_CHANNEL;
    frame.data_size = INTERCOM_FRAME_DATA_SIZE;
    for(size_t i = 0; i < INTERCOM_FRAME_DATA_SIZE; i++) frame.data[i] = INTERCOM_WIRE_VECTOR_FULL_BYTE(i);
    frame.check = intercom_frame_get_checksum(&frame);
    EXPECT_EQ(bytes_of(frame)[1022], INTERCOM_WIRE_VECTOR_FULL_CHECK[0]);
    EXPECT_EQ(bytes_of(frame)[1023], INTERCOM_WIRE_VECTOR_FULL_CHECK[1]);
    EXPECT_TRUE(intercom_frame_is_valid(&frame));
}

TEST(IntercomFrame, BytesPastDataSizeDoNotCount) {
    IntercomFrame frame = make_frame(4, "abc");
    // The expected CRC is that of "abc" on channel 4 alone, so filler in bytes 3 to 1018 must
    // leave it unchanged.
    std::memset(frame.data + 3, 0xEE, sizeof(frame.data) - 3);
    EXPECT_EQ(intercom_frame_get_checksum(&frame), 0x8461);
}

TEST(IntercomFrame, Validity) {
    struct Case {
        const char* name;
        uint16_t data_size;
        bool matching_check;  // store the CRC over the bytes the size would cover
        bool valid;
    };
    const Case cases[] = {
        {"largest size, matching check", 1019, true, true},
        {"largest size, wrong check", 1019, false, false},
        {"size 1020, CRC over all bytes before the check", 1020, true, false},
        {"size 1020, zero check", 1020, false, false},
        {"size 0xFFFF", 0xFFFF, false, false},
        {"small frame, matching check", 3, true, true},
        {"small frame, wrong check", 3, false, false},
    };
    for(const Case& c : cases) {
        IntercomFrame frame;
        uint8_t* bytes = reinterpret_cast<uint8_t*>(&frame);
        for(size_t i = 0; i < sizeof(frame); i++) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
        frame.channel = 2;
        frame.data_size = c.data_size;
        size_t covered = 3u + c.data_size;
        // A size of 1020 would cover 1023 bytes, so the length is cut to the 1022 before the
        // check. The oversized frame then carries a plausible CRC and has to be refused for its
        // size.
        uint16_t crc = intercom_wire_crc16(&frame, covered <= 1022 ? covered : 1022);
        // Flipping one bit guarantees a mismatch whatever the CRC is.
        frame.check = c.matching_check ? crc : static_cast<uint16_t>(crc ^ 0x0100);
        EXPECT_EQ(intercom_frame_is_valid(&frame), c.valid) << c.name;
    }
}
