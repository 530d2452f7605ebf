/**
 * @file tlv_reader.h
 * Reads Matter TLV from a caller's buffer, one element at a time, entering and
 * leaving containers. Every length is checked against the buffer before it is
 * used, so damaged or hostile input yields an error, never a read outside it.
 * Not thread-safe; a reader is a plain value and may be copied to look ahead.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "support/chip_error.h"
#include "support/span.h"
#include "tlv/tlv_types.h"

namespace chip::TLV {

class TLVReader {
public:
    void Init(const uint8_t* data, size_t size);
    void Init(ByteSpan span) { Init(span.data(), span.size()); }

    /* Moves to the next element of the current container (skipping the contents of
     * a container not entered). CHIP_END_OF_TLV at the container's end. */
    CHIP_ERROR Next();
    /* Next, and the element must carry `tag` (CHIP_ERROR_UNEXPECTED_TLV_ELEMENT). */
    CHIP_ERROR Next(Tag tag);
    /* Next, and the element must be of `type` (CHIP_ERROR_WRONG_TLV_TYPE) with `tag`. */
    CHIP_ERROR Next(TLVType type, Tag tag);

    TLVType GetType() const;
    Tag GetTag() const { return mTag; }
    /* Length of a string's value, 0 for other elements. */
    uint32_t GetLength() const;

    CHIP_ERROR Get(bool& value) const;
    CHIP_ERROR Get(uint8_t& value) const;
    CHIP_ERROR Get(uint16_t& value) const;
    CHIP_ERROR Get(uint32_t& value) const;
    CHIP_ERROR Get(uint64_t& value) const;
    CHIP_ERROR Get(int8_t& value) const;
    CHIP_ERROR Get(int16_t& value) const;
    CHIP_ERROR Get(int32_t& value) const;
    CHIP_ERROR Get(int64_t& value) const;
    CHIP_ERROR Get(double& value) const;
    CHIP_ERROR Get(float& value) const;
    /* A byte string's value, pointing into the reader's buffer. */
    CHIP_ERROR Get(ByteSpan& value) const;
    /* A UTF-8 string's value, pointing into the reader's buffer (not terminated). */
    CHIP_ERROR Get(CharSpan& value) const;
    /* Copies a byte or UTF-8 string into `buffer` (CHIP_ERROR_BUFFER_TOO_SMALL if it does not fit). */
    CHIP_ERROR GetBytes(uint8_t* buffer, size_t size) const;

    CHIP_ERROR EnterContainer(TLVType& outer);
    /* Skips what is left of the container and leaves it; `outer` is what EnterContainer gave. */
    CHIP_ERROR ExitContainer(TLVType outer);
    TLVType GetContainerType() const { return mContainerType; }

    /* The current element's whole encoding (a container with its contents and end). */
    ByteSpan GetElementEncoding() const;
    /* Control byte and tag of the current element. */
    size_t GetElementHeadLength() const { return mHeadLen; }
    /* Bytes consumed so far, up to the current element's value. */
    size_t GetLengthRead() const { return mPos; }

private:
    struct Element;
    CHIP_ERROR ParseElement(size_t pos, Element& element) const;
    CHIP_ERROR ContainerEnd(size_t contentStart, size_t& end) const;
    CHIP_ERROR GetUnsigned(uint64_t& value, uint64_t max) const;
    CHIP_ERROR GetSigned(int64_t& value, int64_t min, int64_t max) const;
    void ClearElement();

    const uint8_t* mBuf = nullptr;
    size_t mSize = 0;
    size_t mPos = 0;        // next byte to parse
    size_t mElemStart = 0;  // start of the current element
    size_t mHeadLen = 0;
    size_t mDataOffset = 0;    // string value of the current element
    uint64_t mValue = 0;       // integer bits, or a string's length
    uint8_t mElemType = 0xFF;  // raw element type of the current element; 0xFF: none
    Tag mTag;
    TLVType mContainerType = kTLVType_NotSpecified;
    size_t mDepth = 0;
    bool mAtContainerEnd = false;
};

}  // namespace chip::TLV
