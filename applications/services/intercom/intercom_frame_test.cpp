#include "intercom_frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

IntercomFrame make_frame(uint8_t channel, const std::string& data) {
    IntercomFrame frame;
    std::memset(&frame, 0, sizeof(frame));
    frame.channel = channel;
    frame.data_size = static_cast<uint16_t>(data.size());
    std::memcpy(frame.data, data.data(), data.size());
    return frame;
}

}  // namespace

TEST(IntercomFrame, Crc16CheckValues) {
    EXPECT_EQ(intercom_crc16("123456789", 9), 0xEF6F);
    EXPECT_EQ(intercom_crc16("", 0), 0x0000);
    IntercomFrame abc = make_frame(4, "abc");
    EXPECT_EQ(intercom_frame_get_checksum(&abc), 0x8461);  // over 04 03 00 61 62 63
}

TEST(IntercomFrame, LayoutIsTheWireLayout) {
    IntercomFrame frame = make_frame(4, "abc");
    frame.check = intercom_frame_get_checksum(&frame);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&frame);
    EXPECT_EQ(sizeof(IntercomFrame), 1024u);
    const uint8_t head[] = {4, 3, 0, 'a', 'b', 'c'};  // size little-endian
    EXPECT_EQ(std::memcmp(bytes, head, sizeof(head)), 0);
    EXPECT_EQ(bytes[1022], 0x61);  // check, little-endian
    EXPECT_EQ(bytes[1023], 0x84);
}

TEST(IntercomFrame, BytesPastDataSizeDoNotCount) {
    IntercomFrame frame = make_frame(4, "abc");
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
        uint16_t crc = covered <= 1022 ? intercom_crc16(&frame, covered) : intercom_crc16(&frame, 1022);
        frame.check = c.matching_check ? crc : static_cast<uint16_t>(crc ^ 0x0100);
        EXPECT_EQ(intercom_frame_is_valid(&frame), c.valid) << c.name;
    }

    IntercomFrame zero;
    std::memset(&zero, 0, sizeof(zero));
    EXPECT_TRUE(intercom_frame_is_valid(&zero)) << "1024 zero bytes: channel 0, empty";
}
