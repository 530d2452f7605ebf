/**
 * @file tlv_types.h
 * Element types and tags of Matter's tag-length-value encoding, shared by the
 * reader and the writer. A tag is a small value: compare it with ==.
 */
#pragma once

#include <stdint.h>

namespace chip::TLV {

enum TLVType : int8_t {
    kTLVType_NotSpecified = -1,
    kTLVType_SignedInteger = 0x00,
    kTLVType_UnsignedInteger = 0x04,
    kTLVType_Boolean = 0x08,
    kTLVType_FloatingPointNumber = 0x0A,
    kTLVType_UTF8String = 0x0C,
    kTLVType_ByteString = 0x10,
    kTLVType_Null = 0x14,
    kTLVType_Structure = 0x15,
    kTLVType_Array = 0x16,
    kTLVType_List = 0x17,
};

inline bool IsContainerType(TLVType type) {
    return type == kTLVType_Structure || type == kTLVType_Array || type == kTLVType_List;
}

/* Raw element-type field values (low 5 bits of the control byte). */
namespace ElementType {
constexpr uint8_t kInt8 = 0x00, kUInt8 = 0x04, kFalse = 0x08, kTrue = 0x09, kFloat32 = 0x0A, kFloat64 = 0x0B;
constexpr uint8_t kUTF8_1 = 0x0C, kBytes_1 = 0x10, kNull = 0x14, kStructure = 0x15, kArray = 0x16, kList = 0x17;
constexpr uint8_t kEndOfContainer = 0x18;
}  // namespace ElementType

/* Tag-control field values (high 3 bits of the control byte). */
namespace TagControl {
constexpr uint8_t kAnonymous = 0x00, kContext = 0x20, kCommon2 = 0x40, kCommon4 = 0x60;
constexpr uint8_t kImplicit2 = 0x80, kImplicit4 = 0xA0, kFullyQualified6 = 0xC0, kFullyQualified8 = 0xE0;
}  // namespace TagControl

struct Tag {
    enum class Kind : uint8_t { kAnonymous, kContext, kProfile };
    Kind kind = Kind::kAnonymous;
    uint32_t profile = 0;  // vendor ID << 16 | profile number; 0 is the common profile
    uint32_t number = 0;

    constexpr bool operator==(const Tag& o) const {
        return kind == o.kind && profile == o.profile && number == o.number;
    }
    constexpr bool operator!=(const Tag& o) const { return !(*this == o); }
};

constexpr Tag AnonymousTag() { return Tag{}; }
constexpr Tag ContextTag(uint8_t number) { return Tag{Tag::Kind::kContext, 0, number}; }
constexpr Tag CommonTag(uint32_t number) { return Tag{Tag::Kind::kProfile, 0, number}; }
constexpr Tag ProfileTag(uint32_t profile, uint32_t number) { return Tag{Tag::Kind::kProfile, profile, number}; }
constexpr bool IsContextTag(const Tag& tag) { return tag.kind == Tag::Kind::kContext; }
constexpr uint8_t TagNumOfContextTag(const Tag& tag) { return (uint8_t)tag.number; }

}  // namespace chip::TLV
