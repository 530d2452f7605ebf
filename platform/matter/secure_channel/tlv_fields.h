/**
 * @file tlv_fields.h
 * Helpers for the secure channel's TLV messages: a byte string of an exact
 * length, and walking the members of the one top-level structure.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "support/chip_error.h"
#include "support/span.h"
#include "tlv/tlv_reader.h"

namespace chip::SecureChannel {

/* The current element must be a byte string of exactly `length` bytes. */
inline CHIP_ERROR GetFixedBytes(const TLV::TLVReader& r, uint8_t* out, size_t length) {
    ByteSpan value;
    CHIP_ERROR err = r.Get(value);
    if(err != CHIP_NO_ERROR) return err;
    if(value.size() != length) return CHIP_ERROR_INVALID_ARGUMENT;
    for(size_t i = 0; i < length; i++) out[i] = value[i];
    return CHIP_NO_ERROR;
}

/* Calls `field(tagNumber, reader)` for every context-tagged member of the message's
 * anonymous structure; stops at its first error. `required` bits (1 << tag) must all be seen. */
template <typename F>
CHIP_ERROR ForEachField(ByteSpan message, uint32_t required, F field) {
    TLV::TLVReader r;
    r.Init(message);
    TLV::TLVType outer;
    CHIP_ERROR err = r.Next(TLV::kTLVType_Structure, TLV::AnonymousTag());
    if(err == CHIP_NO_ERROR) err = r.EnterContainer(outer);
    uint32_t seen = 0;
    while(err == CHIP_NO_ERROR && (err = r.Next()) == CHIP_NO_ERROR) {
        if(!TLV::IsContextTag(r.GetTag())) continue;
        uint8_t tag = TLV::TagNumOfContextTag(r.GetTag());
        if(tag < 32) seen |= 1u << tag;
        err = field(tag, r);
    }
    if(err != CHIP_END_OF_TLV) return err;
    err = r.ExitContainer(outer);
    if(err != CHIP_NO_ERROR) return err;
    return (seen & required) == required ? CHIP_NO_ERROR : CHIP_ERROR_INVALID_ARGUMENT;
}

}  // namespace chip::SecureChannel
