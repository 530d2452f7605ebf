/**
 * @file tlv_writer.h
 * Writes Matter TLV into a caller's buffer. Integers take their shortest form.
 * A writer is a plain value: copy it to keep a checkpoint and assign the copy
 * back to undo what followed (the interaction model does this to cut a report
 * into chunks). Not thread-safe; one writer per buffer.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "support/chip_error.h"
#include "support/span.h"
#include "tlv/tlv_types.h"

namespace chip::TLV {

class TLVReader;

class TLVWriter {
public:
    void Init(uint8_t* buffer, size_t size);
    void Init(MutableByteSpan span) { Init(span.data(), span.size()); }

    CHIP_ERROR Put(Tag tag, uint64_t value);
    CHIP_ERROR Put(Tag tag, int64_t value);
    CHIP_ERROR Put(Tag tag, uint32_t value) { return Put(tag, (uint64_t)value); }
    CHIP_ERROR Put(Tag tag, uint16_t value) { return Put(tag, (uint64_t)value); }
    CHIP_ERROR Put(Tag tag, uint8_t value) { return Put(tag, (uint64_t)value); }
    CHIP_ERROR Put(Tag tag, int32_t value) { return Put(tag, (int64_t)value); }
    CHIP_ERROR Put(Tag tag, int16_t value) { return Put(tag, (int64_t)value); }
    CHIP_ERROR Put(Tag tag, int8_t value) { return Put(tag, (int64_t)value); }
    CHIP_ERROR Put(Tag tag, float value);
    CHIP_ERROR Put(Tag tag, double value);
    CHIP_ERROR Put(Tag tag, ByteSpan value) { return PutBytes(tag, value.data(), value.size()); }
    CHIP_ERROR Put(Tag tag, CharSpan value) { return PutString(tag, value.data(), value.size()); }
    CHIP_ERROR PutBoolean(Tag tag, bool value);
    CHIP_ERROR PutBytes(Tag tag, const uint8_t* data, size_t size);
    CHIP_ERROR PutString(Tag tag, const char* text, size_t size);
    CHIP_ERROR PutString(Tag tag, const char* text);
    CHIP_ERROR PutNull(Tag tag);

    /* Opens a structure, array or list; `outer` keeps the enclosing type for EndContainer. */
    CHIP_ERROR StartContainer(Tag tag, TLVType type, TLVType& outer);
    CHIP_ERROR EndContainer(TLVType outer);
    /* Copies the reader's current element (a container with all it holds) under `tag`. */
    CHIP_ERROR CopyElement(Tag tag, const TLVReader& reader);

    /* Bytes kept back for closing containers: writes fail early so that they still fit. */
    CHIP_ERROR ReserveBuffer(size_t bytes);
    CHIP_ERROR UnreserveBuffer(size_t bytes);

    /* Fails while a container is open. */
    CHIP_ERROR Finalize() const;
    size_t GetLengthWritten() const { return mPos; }
    size_t GetRemainingFreeLength() const { return mEnd - mPos; }
    TLVType GetContainerType() const { return mContainerType; }

private:
    CHIP_ERROR WriteHead(Tag tag, uint8_t elementType, size_t extraBytes);
    CHIP_ERROR WriteRaw(const uint8_t* data, size_t size);
    CHIP_ERROR PutLengthPrefixed(Tag tag, uint8_t firstType, const uint8_t* data, size_t size);

    uint8_t* mBuf = nullptr;
    size_t mPos = 0;
    size_t mEnd = 0;  // writable end: the buffer's size less what is reserved
    size_t mSize = 0;
    TLVType mContainerType = kTLVType_NotSpecified;
    uint8_t mDepth = 0;
};

}  // namespace chip::TLV
