/**
 * @file pase_messages.cpp
 * TLV codecs of the PASE messages.
 */
#include "secure_channel/pase_messages.h"

#include <string.h>

#include "secure_channel/tlv_fields.h"
#include "tlv/tlv_writer.h"

namespace chip::SecureChannel {

using namespace TLV;

namespace {

/* Opens the anonymous structure of a message; Finish closes it and shrinks `out`. */
struct MessageWriter {
    // The message is written straight into the caller's buffer, so the bytes live as long as that
    // buffer and not as long as this object.
    TLVWriter w;
    // Container type saved when the structure is opened; EndContainer needs it back to close the
    // same level.
    TLVType outer = kTLVType_NotSpecified;
    // Holds the first failure. Bytes, Put and Finish do nothing once it is set, so an encoder can
    // list its fields and check the result once, at the end.
    CHIP_ERROR err;
    explicit MessageWriter(MutableByteSpan& out) {
        w.Init(out);
        err = w.StartContainer(AnonymousTag(), kTLVType_Structure, outer);
    }
    void Bytes(uint8_t tag, const uint8_t* data, size_t length) {
        if(err == CHIP_NO_ERROR) err = w.PutBytes(ContextTag(tag), data, length);
    }
    template <typename T>
    void Put(uint8_t tag, T value) {
        if(err == CHIP_NO_ERROR) err = w.Put(ContextTag(tag), value);
    }
    // Shrinks `out` only on success. After an error the span still covers the whole buffer, so its
    // size says nothing until the result has been checked.
    CHIP_ERROR Finish(MutableByteSpan& out) {
        if(err == CHIP_NO_ERROR) err = w.EndContainer(outer);
        if(err == CHIP_NO_ERROR) out.reduce_size(w.GetLengthWritten());
        return err;
    }
};

}  // namespace

CHIP_ERROR Encode(const PbkdfParamRequest& m, MutableByteSpan& out) {
    MessageWriter mw(out);
    mw.Bytes(1, m.initiatorRandom, sizeof(m.initiatorRandom));
    mw.Put(2, m.initiatorSessionId);
    mw.Put(3, m.passcodeId);
    if(mw.err == CHIP_NO_ERROR) mw.err = mw.w.PutBoolean(ContextTag(4), m.hasPbkdfParameters);
    // Left out entirely when the flag is false; the decoder then keeps hasSessionParameters false.
    // The error test is spelled out because this call bypasses the checks in Bytes and Put.
    if(m.hasSessionParameters && mw.err == CHIP_NO_ERROR)
        mw.err = EncodeSessionParameters(mw.w, ContextTag(5), m.sessionParameters);
    return mw.Finish(out);
}

CHIP_ERROR Decode(ByteSpan in, PbkdfParamRequest& m) {
    // Starts from the defaults, so an optional field missing from this message cannot keep a value
    // from an earlier decode into the same object.
    m = PbkdfParamRequest();
    // 0x1E has bits 1 to 4 set, which are the tags Encode writes every time. Tag 5 is optional and
    // is not in the mask; a field that becomes mandatory has to be added to it.
    return ForEachField(in, 0x1E, [&](uint8_t tag, TLVReader& r) -> CHIP_ERROR {
        switch(tag) {
            case 1: return GetFixedBytes(r, m.initiatorRandom, sizeof(m.initiatorRandom));
            case 2: return r.Get(m.initiatorSessionId);
            case 3: return r.Get(m.passcodeId);
            case 4: return r.Get(m.hasPbkdfParameters);
            case 5: m.hasSessionParameters = true; return DecodeSessionParameters(r, m.sessionParameters);
            default: return CHIP_NO_ERROR;
        }
    });
}

CHIP_ERROR Encode(const PbkdfParamResponse& m, MutableByteSpan& out) {
    MessageWriter mw(out);
    mw.Bytes(1, m.initiatorRandom, sizeof(m.initiatorRandom));
    mw.Bytes(2, m.responderRandom, sizeof(m.responderRandom));
    mw.Put(3, m.responderSessionId);
    // Context tags count per container, so 1 and 2 in here do not clash with the two randoms
    // outside. Only saltLength bytes of the salt array are written, since the rest of it is not
    // set.
    if(m.hasPbkdfParameters && mw.err == CHIP_NO_ERROR) {
        // A second saved type, apart from mw.outer: the inner structure must be closed with its
        // own before Finish closes the message.
        TLVType params;
        mw.err = mw.w.StartContainer(ContextTag(4), kTLVType_Structure, params);
        mw.Put(1, m.iterations);
        mw.Bytes(2, m.salt, m.saltLength);
        if(mw.err == CHIP_NO_ERROR) mw.err = mw.w.EndContainer(params);
    }
    if(m.hasSessionParameters && mw.err == CHIP_NO_ERROR)
        mw.err = EncodeSessionParameters(mw.w, ContextTag(5), m.sessionParameters);
    return mw.Finish(out);
}

CHIP_ERROR Decode(ByteSpan in, PbkdfParamResponse& m) {
    m = PbkdfParamResponse();
    // 0x0E has bits 1 to 3 set; tags 4 and 5 stay out because Encode writes them only when their
    // flags are set.
    return ForEachField(in, 0x0E, [&](uint8_t tag, TLVReader& r) -> CHIP_ERROR {
        switch(tag) {
            case 1: return GetFixedBytes(r, m.initiatorRandom, sizeof(m.initiatorRandom));
            case 2: return GetFixedBytes(r, m.responderRandom, sizeof(m.responderRandom));
            case 3: return r.Get(m.responderSessionId);
            case 4: {
                if(r.GetType() != kTLVType_Structure) return CHIP_ERROR_WRONG_TLV_TYPE;
                TLVType outer;
                CHIP_ERROR err = r.EnterContainer(outer);
                bool haveIterations = false, haveSalt = false;
                // Runs until Next or a field reports something other than success. An inner tag
                // other than 1 or 2 is passed over by the following Next.
                while(err == CHIP_NO_ERROR && (err = r.Next()) == CHIP_NO_ERROR) {
                    if(r.GetTag() == ContextTag(1)) {
                        err = r.Get(m.iterations);
                        haveIterations = true;
                    } else if(r.GetTag() == ContextTag(2)) {
                        ByteSpan salt;
                        err = r.Get(salt);
                        // Checked before the copy, because m.salt holds only 32 bytes. Lengths 16
                        // and 32 pass; 15 and 33 are refused.
                        if(err == CHIP_NO_ERROR &&
                           (salt.size() < kPBKDFMinSaltLength || salt.size() > kPBKDFMaxSaltLength))
                            err = CHIP_ERROR_INVALID_ARGUMENT;
                        if(err == CHIP_NO_ERROR) {
                            memcpy(m.salt, salt.data(), salt.size());
                            m.saltLength = salt.size();
                            haveSalt = true;
                        }
                    }
                }
                // Reaching the end of the container is the one good way out of the loop; any other
                // code is a real error.
                if(err != CHIP_END_OF_TLV) return err;
                if(!haveIterations || !haveSalt) return CHIP_ERROR_INVALID_ARGUMENT;
                // Set only when both the iteration count and the salt were read, so a true flag
                // means that both can be used.
                m.hasPbkdfParameters = true;
                // Puts the reader back on the level of the message, so that the walk over the
                // outer fields can go on.
                return r.ExitContainer(outer);
            }
            case 5: m.hasSessionParameters = true; return DecodeSessionParameters(r, m.sessionParameters);
            default: return CHIP_NO_ERROR;
        }
    });
}

CHIP_ERROR Encode(const Pake1& m, MutableByteSpan& out) {
    MessageWriter mw(out);
    mw.Bytes(1, m.pA, sizeof(m.pA));
    return mw.Finish(out);
}

CHIP_ERROR Decode(ByteSpan in, Pake1& m) {
    // 0x02 has just bit 1 set, for the single field. There are no optional members here, so
    // nothing is reset first.
    return ForEachField(in, 0x02, [&](uint8_t tag, TLVReader& r) {
        return tag == 1 ? GetFixedBytes(r, m.pA, sizeof(m.pA)) : CHIP_NO_ERROR;
    });
}

CHIP_ERROR Encode(const Pake2& m, MutableByteSpan& out) {
    MessageWriter mw(out);
    mw.Bytes(1, m.pB, sizeof(m.pB));
    mw.Bytes(2, m.cB, sizeof(m.cB));
    return mw.Finish(out);
}

CHIP_ERROR Decode(ByteSpan in, Pake2& m) {
    // 0x06 has bits 1 and 2 set: the share and the confirmation are both written by every Encode
    // of this message.
    return ForEachField(in, 0x06, [&](uint8_t tag, TLVReader& r) {
        if(tag == 1) return GetFixedBytes(r, m.pB, sizeof(m.pB));
        if(tag == 2) return GetFixedBytes(r, m.cB, sizeof(m.cB));
        return CHIP_NO_ERROR;
    });
}

CHIP_ERROR Encode(const Pake3& m, MutableByteSpan& out) {
    MessageWriter mw(out);
    mw.Bytes(1, m.cA, sizeof(m.cA));
    return mw.Finish(out);
}

CHIP_ERROR Decode(ByteSpan in, Pake3& m) {
    return ForEachField(in, 0x02, [&](uint8_t tag, TLVReader& r) {
        return tag == 1 ? GetFixedBytes(r, m.cA, sizeof(m.cA)) : CHIP_NO_ERROR;
    });
}

}  // namespace chip::SecureChannel
