/**
 * @file tlv_reader.cpp
 * Decoding of TLV elements. Parsing an element reads only its head (and the
 * length of a string); a container's contents are scanned iteratively when it
 * is skipped, so nesting depth costs no stack.
 */
#include "tlv/tlv_reader.h"

#include <string.h>

#include "support/encoding.h"

namespace chip::TLV {

namespace {

// A parsed type is at most 0x1F, so this value matches no element and fails all the range tests
// below.
constexpr uint8_t kNoElement = 0xFF;
// Implicit-profile tags carry no profile on the wire; Matter never sends them.
constexpr uint32_t kImplicitProfile = 0xFFFFFFFFu;

// Covers signed (0 to 3) and unsigned (4 to 7), so code that tells them apart must also ask
// IsSignedInteger.
bool IsInteger(uint8_t type) { return type <= 0x07; }
bool IsSignedInteger(uint8_t type) { return type <= 0x03; }
bool IsUTF8(uint8_t type) { return type >= 0x0C && type <= 0x0F; }
bool IsBytes(uint8_t type) { return type >= 0x10 && type <= 0x13; }
bool IsContainer(uint8_t type) { return type >= 0x15 && type <= 0x17; }

}  // namespace

// The result of parsing one element, held apart from the reader so that Next can check it before
// changing its own state.
struct TLVReader::Element {
    uint8_t type;
    Tag tag;
    size_t headLen;
    size_t dataOffset;
    // Raw little-endian bits, zero-extended, or the byte count of a string.
    uint64_t value;
    size_t next;  // first byte after the element (after the head for a container)
};

void TLVReader::Init(const uint8_t* data, size_t size) {
    *this = TLVReader();
    // The bytes are not copied: the buffer must outlive the reader and the spans it gives out.
    // Null data counts as empty, so Next reports the end at once.
    mBuf = data;
    mSize = data != nullptr ? size : 0;
}

// Position and depth are left alone. The old data offset may stay because the getters check the
// type first.
void TLVReader::ClearElement() {
    mElemType = kNoElement;
    mTag = AnonymousTag();
    mHeadLen = 0;
    mValue = 0;
}

// Reads at `pos` without moving the reader. On an error `e` may be partly filled and must not be
// used.
CHIP_ERROR TLVReader::ParseElement(size_t pos, Element& e) const {
    if(pos >= mSize) return CHIP_ERROR_TLV_UNDERRUN;
    uint8_t control = mBuf[pos];
    e.type = control & 0x1F;
    if(e.type > ElementType::kEndOfContainer) return CHIP_ERROR_INVALID_TLV_ELEMENT;
    uint8_t tagControl = control & 0xE0;
    static const uint8_t kTagBytes[8] = {0, 1, 2, 4, 2, 4, 6, 8};
    // The top three bits choose the tag length and the low five the type. Control byte 0x26 gives
    // one tag byte and type 6, whose value takes 1 << 2 = 4 bytes, so the element ends at pos + 6.
    size_t tagLen = kTagBytes[tagControl >> 5];
    size_t p = pos + 1;
    // Comparing with what remains avoids an overflowing sum. `p` never exceeds mSize here, so the
    // subtraction cannot wrap.
    if(tagLen > mSize - p) return CHIP_ERROR_TLV_UNDERRUN;
    const uint8_t* t = mBuf + p;
    switch(tagControl) {
        case TagControl::kAnonymous: e.tag = AnonymousTag(); break;
        case TagControl::kContext: e.tag = ContextTag(t[0]); break;
        case TagControl::kCommon2:
        case TagControl::kCommon4: e.tag = CommonTag((uint32_t)Encoding::GetLE(t, tagLen)); break;
        case TagControl::kImplicit2:
        case TagControl::kImplicit4: e.tag = ProfileTag(kImplicitProfile, (uint32_t)Encoding::GetLE(t, tagLen)); break;
        default:
            // Two 16-bit halves form the profile, upper half first: bytes 34 12 78 56 give
            // 0x12345678. The remaining 2 or 4 bytes are the tag number.
            e.tag = ProfileTag((uint32_t)(Encoding::GetLE(t, 2) << 16 | Encoding::GetLE(t + 2, 2)),
                               (uint32_t)Encoding::GetLE(t + 4, tagLen - 4));
            break;
    }
    // ExitContainer steps over the end marker as a single byte, which holds only if the marker
    // carries no tag.
    if(e.type == ElementType::kEndOfContainer && tagControl != TagControl::kAnonymous)
        return CHIP_ERROR_INVALID_TLV_ELEMENT;
    p += tagLen;
    e.headLen = p - pos;
    e.value = 0;
    size_t valueLen = 0;
    if(IsInteger(e.type)) {
        valueLen = (size_t)1 << (e.type & 0x03);
    } else if(e.type == ElementType::kFloat32) {
        valueLen = 4;
    } else if(e.type == ElementType::kFloat64) {
        valueLen = 8;
    } else if(IsUTF8(e.type) || IsBytes(e.type)) {
        // For strings the same two low bits give the width of the length field, 1 to 8 bytes.
        size_t lenLen = (size_t)1 << (e.type & 0x03);
        if(lenLen > mSize - p) return CHIP_ERROR_TLV_UNDERRUN;
        uint64_t len = Encoding::GetLE(mBuf + p, lenLen);
        p += lenLen;
        // Checked in 64 bits before the cast below, so a huge length cannot be cut down to a
        // plausible one where size_t is 32 bits.
        if(len > mSize - p) return CHIP_ERROR_TLV_UNDERRUN;
        e.value = len;
        e.dataOffset = p;
        e.next = p + (size_t)len;
        return CHIP_NO_ERROR;
    }
    // Booleans, null, containers and end markers have no value bytes, so `next` falls right after
    // the head; for a container that is its first member.
    if(valueLen > mSize - p) return CHIP_ERROR_TLV_UNDERRUN;
    if(valueLen > 0) e.value = Encoding::GetLE(mBuf + p, valueLen);
    e.dataOffset = p;
    e.next = p + valueLen;
    return CHIP_NO_ERROR;
}

// `pos` must be just past the container's head. Each parsed element advances at least one byte, so
// an unclosed container ends in an underrun error. Tag rules are not checked for what is skipped.
CHIP_ERROR TLVReader::ContainerEnd(size_t pos, size_t& end) const {
    size_t depth = 1;
    while(depth > 0) {
        Element e;
        CHIP_ERROR err = ParseElement(pos, e);
        if(err != CHIP_NO_ERROR) return err;
        if(IsContainer(e.type)) depth++;
        if(e.type == ElementType::kEndOfContainer) depth--;
        pos = e.next;
    }
    end = pos;
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::Next() {
    // The current element is a container nobody entered, so its contents are skipped. `mPos` can
    // be both input and output because the start is passed by value and the end is written only on
    // success.
    if(mElemType != kNoElement && IsContainer(mElemType)) {
        CHIP_ERROR err = ContainerEnd(mPos, mPos);
        if(err != CHIP_NO_ERROR) return err;
    }
    ClearElement();
    // The position stays on the end marker, so further calls give the same answer until
    // ExitContainer.
    if(mAtContainerEnd) return CHIP_END_OF_TLV;
    // Running out of bytes is a normal end at the top level, but a truncated message inside a
    // container.
    if(mPos >= mSize) return mDepth > 0 ? CHIP_ERROR_TLV_UNDERRUN : CHIP_END_OF_TLV;
    Element e;
    CHIP_ERROR err = ParseElement(mPos, e);
    if(err != CHIP_NO_ERROR) return err;
    if(e.type == ElementType::kEndOfContainer) {
        if(mDepth == 0) return CHIP_ERROR_INVALID_TLV_ELEMENT;
        mAtContainerEnd = true;
        return CHIP_END_OF_TLV;
    }
    bool anonymous = e.tag.kind == Tag::Kind::kAnonymous;
    // Array members must be anonymous, structure members must be tagged, and a context tag needs
    // an enclosing container. A list takes either form. On a violation the reader stays before the
    // element with none current.
    if(mContainerType == kTLVType_Array && !anonymous) return CHIP_ERROR_INVALID_TLV_TAG;
    if(mContainerType == kTLVType_Structure && anonymous) return CHIP_ERROR_INVALID_TLV_TAG;
    if(e.tag.kind == Tag::Kind::kContext && mContainerType == kTLVType_NotSpecified) return CHIP_ERROR_INVALID_TLV_TAG;
    mElemStart = mPos;
    mElemType = e.type;
    mTag = e.tag;
    mHeadLen = e.headLen;
    mValue = e.value;
    mDataOffset = e.dataOffset;
    mPos = e.next;
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::Next(Tag tag) {
    CHIP_ERROR err = Next();
    if(err != CHIP_NO_ERROR) return err;
    // On a mismatch the element stays current, so the caller can still examine it, but the
    // position has moved on and another Next goes past it.
    return mTag == tag ? CHIP_NO_ERROR : CHIP_ERROR_UNEXPECTED_TLV_ELEMENT;
}

CHIP_ERROR TLVReader::Next(TLVType type, Tag tag) {
    CHIP_ERROR err = Next(tag);
    if(err != CHIP_NO_ERROR) return err;
    return GetType() == type ? CHIP_NO_ERROR : CHIP_ERROR_WRONG_TLV_TYPE;
}

TLVType TLVReader::GetType() const {
    if(mElemType == kNoElement) return kTLVType_NotSpecified;
    if(IsSignedInteger(mElemType)) return kTLVType_SignedInteger;
    if(IsInteger(mElemType)) return kTLVType_UnsignedInteger;
    if(mElemType == ElementType::kFalse || mElemType == ElementType::kTrue) return kTLVType_Boolean;
    if(mElemType == ElementType::kFloat32 || mElemType == ElementType::kFloat64) return kTLVType_FloatingPointNumber;
    if(IsUTF8(mElemType)) return kTLVType_UTF8String;
    if(IsBytes(mElemType)) return kTLVType_ByteString;
    if(mElemType == ElementType::kNull) return kTLVType_Null;
    // Only container types are left: Next never stores an end marker as the current element.
    return (TLVType)mElemType;
}

uint32_t TLVReader::GetLength() const { return (IsUTF8(mElemType) || IsBytes(mElemType)) ? (uint32_t)mValue : 0; }

CHIP_ERROR TLVReader::Get(bool& value) const {
    if(mElemType != ElementType::kFalse && mElemType != ElementType::kTrue) return CHIP_ERROR_WRONG_TLV_TYPE;
    value = mElemType == ElementType::kTrue;
    return CHIP_NO_ERROR;
}

// Signed and unsigned encodings are interchangeable when the value fits: peers
// may pick either for a non-negative number.
CHIP_ERROR TLVReader::GetUnsigned(uint64_t& value, uint64_t max) const {
    if(mElemType == kNoElement || !IsInteger(mElemType)) return CHIP_ERROR_WRONG_TLV_TYPE;
    uint64_t v = mValue;
    if(IsSignedInteger(mElemType)) {
        int64_t s;
        // `mValue` is not sign-extended: a one-byte -1 is held as 255 and would pass for a
        // positive number without this conversion.
        CHIP_ERROR err = GetSigned(s, INT64_MIN, INT64_MAX);
        if(err != CHIP_NO_ERROR) return err;
        if(s < 0) return CHIP_ERROR_INVALID_INTEGER_VALUE;
        v = (uint64_t)s;
    }
    if(v > max) return CHIP_ERROR_INVALID_INTEGER_VALUE;
    value = v;
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::GetSigned(int64_t& value, int64_t min, int64_t max) const {
    if(mElemType == kNoElement || !IsInteger(mElemType)) return CHIP_ERROR_WRONG_TLV_TYPE;
    int64_t v;
    if(IsSignedInteger(mElemType)) {
        unsigned bits = 8u << (mElemType & 0x03);
        if(bits == 64) {
            v = (int64_t)mValue;
        } else {
            uint64_t sign = (uint64_t)1 << (bits - 1);
            // Extends the sign from the encoded width. For one byte 0xFE, `sign` is 0x80: 0xFE ^
            // 0x80 = 0x7E, and 0x7E - 0x80 = -2.
            v = (int64_t)((mValue ^ sign) - sign);
        }
    } else {
        if(mValue > (uint64_t)INT64_MAX) return CHIP_ERROR_INVALID_INTEGER_VALUE;
        v = (int64_t)mValue;
    }
    if(v < min || v > max) return CHIP_ERROR_INVALID_INTEGER_VALUE;
    value = v;
    return CHIP_NO_ERROR;
}

// The generated getters range-check in 64 bits before narrowing, and leave `value` untouched on an
// error.
#define TLV_GET_UNSIGNED(T, MAX)                \
    CHIP_ERROR TLVReader::Get(T& value) const { \
        uint64_t v;                             \
        CHIP_ERROR err = GetUnsigned(v, MAX);   \
        if(err == CHIP_NO_ERROR) value = (T)v;  \
        return err;                             \
    }
#define TLV_GET_SIGNED(T, MIN, MAX)              \
    CHIP_ERROR TLVReader::Get(T& value) const {  \
        int64_t v;                               \
        CHIP_ERROR err = GetSigned(v, MIN, MAX); \
        if(err == CHIP_NO_ERROR) value = (T)v;   \
        return err;                              \
    }
TLV_GET_UNSIGNED(uint8_t, UINT8_MAX)
TLV_GET_UNSIGNED(uint16_t, UINT16_MAX)
TLV_GET_UNSIGNED(uint32_t, UINT32_MAX)
TLV_GET_UNSIGNED(uint64_t, UINT64_MAX)
TLV_GET_SIGNED(int8_t, INT8_MIN, INT8_MAX)
TLV_GET_SIGNED(int16_t, INT16_MIN, INT16_MAX)
TLV_GET_SIGNED(int32_t, INT32_MIN, INT32_MAX)
TLV_GET_SIGNED(int64_t, INT64_MIN, INT64_MAX)
#undef TLV_GET_UNSIGNED
#undef TLV_GET_SIGNED

CHIP_ERROR TLVReader::Get(double& value) const {
    if(mElemType == ElementType::kFloat32) {
        float f;
        // The four encoded bytes sit in the low half of `mValue`; memcpy reinterprets them without
        // breaking aliasing rules.
        uint32_t bits = (uint32_t)mValue;
        memcpy(&f, &bits, sizeof(f));
        value = f;
        return CHIP_NO_ERROR;
    }
    if(mElemType == ElementType::kFloat64) {
        memcpy(&value, &mValue, sizeof(value));
        return CHIP_NO_ERROR;
    }
    return CHIP_ERROR_WRONG_TLV_TYPE;
}

CHIP_ERROR TLVReader::Get(float& value) const {
    // A 64-bit float is refused rather than rounded, while the double getter accepts both widths.
    if(mElemType != ElementType::kFloat32) return CHIP_ERROR_WRONG_TLV_TYPE;
    uint32_t bits = (uint32_t)mValue;
    memcpy(&value, &bits, sizeof(value));
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::Get(ByteSpan& value) const {
    if(!IsBytes(mElemType)) return CHIP_ERROR_WRONG_TLV_TYPE;
    value = ByteSpan(mBuf + mDataOffset, (size_t)mValue);
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::Get(CharSpan& value) const {
    if(!IsUTF8(mElemType)) return CHIP_ERROR_WRONG_TLV_TYPE;
    // The text has no terminator and its UTF-8 is not validated.
    value = CharSpan((const char*)mBuf + mDataOffset, (size_t)mValue);
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::GetBytes(uint8_t* buffer, size_t size) const {
    if(!IsBytes(mElemType) && !IsUTF8(mElemType)) return CHIP_ERROR_WRONG_TLV_TYPE;
    // Nothing is written unless the whole string fits. No terminator is added; GetLength tells how
    // many bytes were copied.
    if(mValue > size) return CHIP_ERROR_BUFFER_TOO_SMALL;
    if(mValue > 0) memcpy(buffer, mBuf + mDataOffset, (size_t)mValue);
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::EnterContainer(TLVType& outer) {
    if(mElemType == kNoElement || !IsContainer(mElemType)) return CHIP_ERROR_INCORRECT_STATE;
    // The reader keeps no stack of types, so the caller must hold `outer` and hand it back to
    // ExitContainer. `mPos` is already at the first member.
    outer = mContainerType;
    mContainerType = (TLVType)mElemType;
    mDepth++;
    ClearElement();
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::ExitContainer(TLVType outer) {
    if(mDepth == 0) return CHIP_ERROR_INCORRECT_STATE;
    // Members not yet read are stepped over with Next, so a malformed one makes the exit fail.
    while(!mAtContainerEnd) {
        CHIP_ERROR err = Next();
        if(err != CHIP_NO_ERROR && err != CHIP_END_OF_TLV) return err;
        if(err == CHIP_END_OF_TLV && !mAtContainerEnd) return CHIP_ERROR_TLV_UNDERRUN;
    }
    mPos += 1;  // the end-of-container byte
    mAtContainerEnd = false;
    mDepth--;
    mContainerType = outer;
    ClearElement();
    return CHIP_NO_ERROR;
}

ByteSpan TLVReader::GetElementEncoding() const {
    if(mElemType == kNoElement) return ByteSpan();
    // For a container `mPos` is just past the head, so its end has to be searched for. The result
    // spans head, tag and contents, and is empty if the container is malformed.
    size_t end = mPos;
    if(IsContainer(mElemType) && ContainerEnd(mPos, end) != CHIP_NO_ERROR) return ByteSpan();
    return ByteSpan(mBuf + mElemStart, end - mElemStart);
}

}  // namespace chip::TLV
