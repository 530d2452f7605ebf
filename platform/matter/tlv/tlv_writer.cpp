/**
 * @file tlv_writer.cpp
 * Encoding of TLV elements: control byte, tag, then length and value, all
 * little-endian. Every write checks room first, so a failed write leaves the
 * buffer as it was.
 */
#include "tlv/tlv_writer.h"

#include <string.h>

#include "support/encoding.h"
#include "tlv/tlv_reader.h"

namespace chip::TLV {

namespace {

/* Control bits and bytes of the tag's encoding. */
size_t EncodeTag(Tag tag, uint8_t& control, uint8_t* out) {
    // Up to 8 bytes go to out, and the return value says how many. Only the high three bits of
    // control are set, so the caller can OR the element type into it.
    switch(tag.kind) {
        case Tag::Kind::kAnonymous: control = TagControl::kAnonymous; return 0;
        case Tag::Kind::kContext:
            control = TagControl::kContext;
            out[0] = (uint8_t)tag.number;
            return 1;
        case Tag::Kind::kProfile: break;
    }
    // Profile 0 has its own short forms without vendor and profile fields: tag number 1 takes two
    // bytes, 0x10000 takes four.
    if(tag.profile == 0) {
        if(tag.number <= 0xFFFF) {
            control = TagControl::kCommon2;
            Encoding::PutLE(out, tag.number, 2);
            return 2;
        }
        control = TagControl::kCommon4;
        Encoding::PutLE(out, tag.number, 4);
        return 4;
    }
    // Vendor and profile number are two separate little-endian fields, vendor first. Writing the
    // 32-bit profile in one go would swap them.
    Encoding::PutLE(out, tag.profile >> 16, 2);
    Encoding::PutLE(out + 2, tag.profile & 0xFFFF, 2);
    if(tag.number <= 0xFFFF) {
        control = TagControl::kFullyQualified6;
        Encoding::PutLE(out + 4, tag.number, 2);
        return 6;
    }
    control = TagControl::kFullyQualified8;
    Encoding::PutLE(out + 4, tag.number, 4);
    return 8;
}

/* Field width code (0..3 for 1, 2, 4, 8 bytes) of an unsigned length or value. */
uint8_t WidthCode(uint64_t v) {
    // The code is added to the first type of a family and also gives the field size as 1 << code:
    // 300 yields 1, hence type 0x05 with two bytes.
    if(v <= 0xFF) return 0;
    if(v <= 0xFFFF) return 1;
    if(v <= 0xFFFFFFFFull) return 2;
    return 3;
}

uint8_t SignedWidthCode(int64_t v) {
    // The limits are those of the signed types, so the sign survives: 200 needs two bytes, since
    // 0xC8 in one would read back as -56.
    if(v >= INT8_MIN && v <= INT8_MAX) return 0;
    if(v >= INT16_MIN && v <= INT16_MAX) return 1;
    if(v >= INT32_MIN && v <= INT32_MAX) return 2;
    return 3;
}

}  // namespace

void TLVWriter::Init(uint8_t* buffer, size_t size) {
    mBuf = buffer;
    mPos = 0;
    mSize = size;
    mEnd = size;
    mContainerType = kTLVType_NotSpecified;
    mDepth = 0;
}

// The gate that element writes pass through. It checks the tag against the enclosing container and
// then room for head plus extraBytes, and changes nothing until both hold. Callers write exactly
// extraBytes afterwards without checking again. A list accepts anonymous tags as well as tagged
// members.
CHIP_ERROR TLVWriter::WriteHead(Tag tag, uint8_t elementType, size_t extraBytes) {
    if(mBuf == nullptr) return CHIP_ERROR_INCORRECT_STATE;
    if(mContainerType == kTLVType_Array && tag.kind != Tag::Kind::kAnonymous) return CHIP_ERROR_INVALID_TLV_TAG;
    if(mContainerType == kTLVType_Structure && tag.kind == Tag::Kind::kAnonymous) return CHIP_ERROR_INVALID_TLV_TAG;
    if(tag.kind == Tag::Kind::kContext && (mContainerType == kTLVType_NotSpecified || tag.number > 0xFF))
        return CHIP_ERROR_INVALID_TLV_TAG;
    // One control byte plus the longest tag, 8 bytes.
    uint8_t head[9];
    uint8_t control = 0;
    size_t tagBytes = EncodeTag(tag, control, head + 1);
    head[0] = (uint8_t)(control | elementType);
    // mPos never passes mEnd, so the subtraction cannot wrap.
    if(1 + tagBytes + extraBytes > mEnd - mPos) return CHIP_ERROR_BUFFER_TOO_SMALL;
    memcpy(mBuf + mPos, head, 1 + tagBytes);
    mPos += 1 + tagBytes;
    return CHIP_NO_ERROR;
}

// Relies on the caller having claimed the room through WriteHead. The size test keeps a null
// pointer with length 0 away from memcpy.
CHIP_ERROR TLVWriter::WriteRaw(const uint8_t* data, size_t size) {
    if(size > 0) memcpy(mBuf + mPos, data, size);
    mPos += size;
    return CHIP_NO_ERROR;
}

// The narrower unsigned overloads end up here, so a uint32_t of 5 is still written in one byte.
CHIP_ERROR TLVWriter::Put(Tag tag, uint64_t value) {
    uint8_t code = WidthCode(value);
    size_t n = (size_t)1 << code;
    CHIP_ERROR err = WriteHead(tag, (uint8_t)(ElementType::kUInt8 + code), n);
    if(err != CHIP_NO_ERROR) return err;
    Encoding::PutLE(mBuf + mPos, value, n);
    mPos += n;
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVWriter::Put(Tag tag, int64_t value) {
    uint8_t code = SignedWidthCode(value);
    size_t n = (size_t)1 << code;
    CHIP_ERROR err = WriteHead(tag, (uint8_t)(ElementType::kInt8 + code), n);
    if(err != CHIP_NO_ERROR) return err;
    // The cast keeps the two's complement pattern, and the low n bytes are enough: -17 becomes the
    // single byte 0xef.
    Encoding::PutLE(mBuf + mPos, (uint64_t)value, n);
    mPos += n;
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVWriter::Put(Tag tag, float value) {
    uint32_t bits;
    // Copies the bit pattern instead of converting the number; 17.9f gives 0x418f3333, written as
    // 33 33 8f 41.
    memcpy(&bits, &value, sizeof(bits));
    CHIP_ERROR err = WriteHead(tag, ElementType::kFloat32, 4);
    if(err != CHIP_NO_ERROR) return err;
    Encoding::PutLE(mBuf + mPos, bits, 4);
    mPos += 4;
    return CHIP_NO_ERROR;
}

// Floating-point values are not shortened: 0.5 passed as a double still takes 8 bytes.
CHIP_ERROR TLVWriter::Put(Tag tag, double value) {
    uint64_t bits;
    memcpy(&bits, &value, sizeof(bits));
    CHIP_ERROR err = WriteHead(tag, ElementType::kFloat64, 8);
    if(err != CHIP_NO_ERROR) return err;
    Encoding::PutLE(mBuf + mPos, bits, 8);
    mPos += 8;
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVWriter::PutBoolean(Tag tag, bool value) {
    // The value is the element type itself, so no bytes follow the head.
    return WriteHead(tag, value ? ElementType::kTrue : ElementType::kFalse, 0);
}

CHIP_ERROR TLVWriter::PutNull(Tag tag) { return WriteHead(tag, ElementType::kNull, 0); }

CHIP_ERROR TLVWriter::PutLengthPrefixed(Tag tag, uint8_t firstType, const uint8_t* data, size_t size) {
    uint8_t code = WidthCode(size);
    size_t n = (size_t)1 << code;
    // Must come before n + size is formed, which could wrap for a huge size and then pass the room
    // check.
    if(size > mSize) return CHIP_ERROR_BUFFER_TOO_SMALL;
    CHIP_ERROR err = WriteHead(tag, (uint8_t)(firstType + code), n + size);
    if(err != CHIP_NO_ERROR) return err;
    Encoding::PutLE(mBuf + mPos, size, n);
    mPos += n;
    return WriteRaw(data, size);
}

CHIP_ERROR TLVWriter::PutBytes(Tag tag, const uint8_t* data, size_t size) {
    return PutLengthPrefixed(tag, ElementType::kBytes_1, data, size);
}

CHIP_ERROR TLVWriter::PutString(Tag tag, const char* text, size_t size) {
    return PutLengthPrefixed(tag, ElementType::kUTF8_1, (const uint8_t*)text, size);
}

// Null text is written as an empty string.
CHIP_ERROR TLVWriter::PutString(Tag tag, const char* text) { return PutString(tag, text, text ? strlen(text) : 0); }

// The tag is checked against the container being written into, because mContainerType changes only
// after the head is out. On failure outer is left untouched.
CHIP_ERROR TLVWriter::StartContainer(Tag tag, TLVType type, TLVType& outer) {
    if(!IsContainerType(type)) return CHIP_ERROR_WRONG_TLV_TYPE;
    // The end-of-container byte is kept back so that the container can always be closed.
    CHIP_ERROR err = WriteHead(tag, (uint8_t)type, 1);
    if(err != CHIP_NO_ERROR) return err;
    mEnd -= 1;
    outer = mContainerType;
    mContainerType = type;
    mDepth++;
    return CHIP_NO_ERROR;
}

// Needs no room check, as raising mEnd frees the byte held back by StartContainer. Containers must
// be closed innermost first with the matching outer: only the depth is verified, and a wrong type
// would apply the wrong tag rules to later elements.
CHIP_ERROR TLVWriter::EndContainer(TLVType outer) {
    if(mDepth == 0) return CHIP_ERROR_INCORRECT_STATE;
    mEnd += 1;
    mBuf[mPos++] = ElementType::kEndOfContainer;
    mContainerType = outer;
    mDepth--;
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVWriter::CopyElement(Tag tag, const TLVReader& reader) {
    ByteSpan encoded = reader.GetElementEncoding();
    if(encoded.empty()) return CHIP_ERROR_INCORRECT_STATE;
    // Re-head the element under the new tag, then copy its length, value and contents.
    size_t headLen = reader.GetElementHeadLength();
    size_t tailLen = encoded.size() - headLen;
    // Drops the old tag control and keeps the type, which for strings and numbers also encodes the
    // field width; 0x37 becomes 0x17.
    uint8_t type = (uint8_t)(encoded[0] & 0x1F);
    CHIP_ERROR err = WriteHead(tag, type, tailLen);
    if(err != CHIP_NO_ERROR) return err;
    // A copied container brings its own end byte, so the writer's depth stays as it is.
    return WriteRaw(encoded.data() + headLen, tailLen);
}

CHIP_ERROR TLVWriter::ReserveBuffer(size_t bytes) {
    if(bytes > mEnd - mPos) return CHIP_ERROR_BUFFER_TOO_SMALL;
    mEnd -= bytes;
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVWriter::UnreserveBuffer(size_t bytes) {
    // The ceiling leaves one byte per open container. With 8 bytes and one container open,
    // reserving 2 lowers mEnd from 7 to 5; giving back 2 is accepted, giving back 3 is not.
    if(mEnd + bytes > mSize - mDepth) return CHIP_ERROR_INVALID_ARGUMENT;
    mEnd += bytes;
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVWriter::Finalize() const { return mDepth == 0 ? CHIP_NO_ERROR : CHIP_ERROR_TLV_CONTAINER_OPEN; }

}  // namespace chip::TLV
