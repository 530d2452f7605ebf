/**
 * @file cert_x509.cpp
 * The X.509 DER form of a TLV certificate, byte for byte what the issuer
 * signed: the TLV form is a lossless re-encoding of it.
 */
#include <string.h>

#include "credentials/chip_cert.h"

namespace chip::Credentials {

namespace {

/* Forward DER writer; a constructed element's length is fixed up when it closes. */
class DerWriter {
public:
    // Writes into the caller's buffer and never grows it. A failure is sticky: later calls add no
    // bytes, so callers can chain writes and test Failed() once at the end.
    DerWriter(uint8_t* buf, size_t size) : mBuf(buf), mSize(size) {}
    void Begin(uint8_t tag) {
        if(mDepth == kMaxDepth) {
            mFailed = true;
            return;
        }
        Raw(&tag, 1);
        // Remembers where the length byte sits, just after the tag, so End can patch it.
        mStarts[mDepth++] = mPos;
        uint8_t zero = 0;
        Raw(&zero, 1);  // one length byte for now
    }
    void End() {
        if(mFailed || mDepth == 0) {
            mFailed = true;
            return;
        }
        size_t start = mStarts[--mDepth];
        size_t length = mPos - start - 1;
        // DER wants the shortest length form. A length of 100 fits the reserved byte, 200 needs
        // one more (81 C8) and 300 needs two more (82 01 2C).
        size_t extra = length < 0x80 ? 0 : length < 0x100 ? 1 : 2;
        if(mPos + extra > mSize) {
            mFailed = true;
            return;
        }
        // The content has to move up before the longer length is written, or its first bytes would
        // be overwritten. The ranges overlap, hence memmove. Enclosing elements start earlier in
        // the buffer, so their saved positions stay valid.
        memmove(mBuf + start + 1 + extra, mBuf + start + 1, length);
        if(extra == 0) {
            mBuf[start] = (uint8_t)length;
        } else if(extra == 1) {
            mBuf[start] = 0x81;
            mBuf[start + 1] = (uint8_t)length;
        } else {
            mBuf[start] = 0x82;
            mBuf[start + 1] = (uint8_t)(length >> 8);
            mBuf[start + 2] = (uint8_t)length;
        }
        // Counting the added bytes here lets the enclosing element include them when it closes in
        // turn.
        mPos += extra;
    }
    void Element(uint8_t tag, const uint8_t* data, size_t length) {
        Begin(tag);
        Raw(data, length);
        End();
    }
    void Raw(const uint8_t* data, size_t length) {
        // mPos never exceeds mSize, so the subtraction cannot wrap, whereas adding length to mPos
        // could.
        if(mFailed || length > mSize - mPos) {
            mFailed = true;
            return;
        }
        // An empty span may carry a null pointer, which memcpy must not be given even for zero
        // bytes.
        if(length > 0) memcpy(mBuf + mPos, data, length);
        mPos += length;
    }
    // An element left open still has its placeholder length, so it counts as a failure too.
    bool Failed() const { return mFailed || mDepth != 0; }
    size_t Length() const { return mPos; }

private:
    // The full certificate uses all eight levels: certificate, TBS, the 0xA3 wrapper, extension
    // list, extension, OCTET STRING, inner SEQUENCE and the element inside it. Any deeper nesting
    // needs a larger value.
    static constexpr size_t kMaxDepth = 8;
    uint8_t* mBuf;
    size_t mSize;
    size_t mPos = 0;
    size_t mStarts[kMaxDepth];
    size_t mDepth = 0;
    bool mFailed = false;
};

constexpr uint8_t kSequence = 0x30, kSet = 0x31, kInteger = 0x02, kBitString = 0x03, kOctetString = 0x04, kOid = 0x06,
                  kBoolean = 0x01, kUtf8String = 0x0C, kPrintableString = 0x13, kIA5String = 0x16, kUtcTime = 0x17,
                  kGeneralizedTime = 0x18;

// These arrays hold only the content bytes of each OID; Element adds tag and length.
const uint8_t kOidEcdsaWithSha256[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02};
const uint8_t kOidEcPublicKey[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
const uint8_t kOidPrime256v1[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
const uint8_t kOidDomainComponent[] = {0x09, 0x92, 0x26, 0x89, 0x93, 0xF2, 0x2C, 0x64, 0x01, 0x19};

/* The X.520 attribute type number (2.5.4.N) of each standard DN tag, 1 to 15. */
const uint8_t kX520Type[] = {0, 3, 4, 5, 6, 7, 8, 10, 11, 12, 41, 42, 43, 44, 46, 65};

// Expects the tag with its printable flag cleared. Whatever the first two branches don't take
// indexes kX520Type, so it must lie within that table; DecodeDN enforces the tag range for decoded
// names.
void AttributeOid(DerWriter& w, uint8_t base) {
    if(base == DNTag::kDomainComponent) {
        w.Element(kOid, kOidDomainComponent, sizeof(kOidDomainComponent));
    } else if(base >= DNTag::kMatterNodeId) {
        // 1.3.6.1.4.1.37244.1.N, Matter's own attributes
        const uint8_t oid[] = {0x2B, 0x06, 0x01, 0x04, 0x01,
                               0x82, 0xA2, 0x7C, 0x01, (uint8_t)(base - DNTag::kMatterNodeId + 1)};
        // The last byte counts from kMatterNodeId, which itself gives 1.
        w.Element(kOid, oid, sizeof(oid));
    } else {
        const uint8_t oid[] = {0x55, 0x04, kX520Type[base]};
        w.Element(kOid, oid, sizeof(oid));
    }
}

// Each attribute gets a SET of its own, in the order stored, because reordering would change the
// signed bytes.
void EncodeName(DerWriter& w, const DistinguishedName& dn) {
    w.Begin(kSequence);
    for(size_t i = 0; i < dn.count; i++) {
        const DNAttribute& a = dn.attributes[i];
        // The flag only selects the string type, so it must be off before the tag is compared or
        // looked up.
        uint8_t base = a.tag & (uint8_t)~DNTag::kPrintableStringFlag;
        w.Begin(kSet);
        w.Begin(kSequence);
        AttributeOid(w, base);
        if(base >= DNTag::kMatterNodeId) {
            // Numbers travel as upper-case hex text: 16 digits, 8 for a CASE authenticated tag.
            static const char kDigits[] = "0123456789ABCDEF";
            size_t digits = base == DNTag::kMatterCASEAuthTag ? 8 : 16;
            uint8_t text[16];
            // Takes the highest nibble first and keeps leading zeros. For 0x1A in 16 digits, d =
            // 14 shifts by 4 and gives 1, d = 15 shifts by 0 and gives A, and the rest are 0.
            for(size_t d = 0; d < digits; d++) text[d] = (uint8_t)kDigits[(a.value >> (4 * (digits - 1 - d))) & 0xF];
            w.Element(kUtf8String, text, digits);
        } else {
            // A domain component is IA5String whether or not the printable flag is set.
            uint8_t type = base == DNTag::kDomainComponent         ? kIA5String
                           : (a.tag & DNTag::kPrintableStringFlag) ? kPrintableString
                                                                   : kUtf8String;
            w.Element(type, (const uint8_t*)a.text.data(), a.text.size());
        }
        w.End();
        w.End();
    }
    w.End();
}

/* Seconds since 2000-01-01 as UTCTime (years 1950 to 2049) or GeneralizedTime. */
void EncodeTime(DerWriter& w, uint32_t matterSeconds, bool noExpiry) {
    // The longest form is 15 characters; no terminator is stored, since the length is passed
    // along.
    char text[16];
    // X.509 expresses "no well-defined expiration" as this fixed date. The caller passes false for
    // notBefore, which is therefore always converted as an ordinary time.
    if(noExpiry) {
        memcpy(text, "99991231235959Z", 15);
        w.Element(kGeneralizedTime, (const uint8_t*)text, 15);
        return;
    }
    uint64_t t = matterSeconds;
    uint32_t secs = (uint32_t)(t % 86400);
    // Days since 2000-01-01 to a civil date (proleptic Gregorian).
    int64_t z = (int64_t)(t / 86400) + 10957 + 719468;
    // z counts days from 0000-03-01: 10957 days lead from 1970 to 2000 and 719468 from that March
    // to 1970. Starting years in March puts the leap day last, and an era is 400 years of 146097
    // days. For t = 0, z = 730425 gives era 4, doe 146037, yoe 399 and doy 306.
    int64_t era = z / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0, so January and February are 10 and 11 and belong to the next
    // calendar year. Continuing with doy 306: mp = 10, day = 1, month = 1 and year = 399 + 1600 +
    // 1 = 2000.
    int64_t mp = (5 * doy + 2) / 153;
    int day = (int)(doy - (153 * mp + 2) / 5 + 1);
    int month = (int)(mp < 10 ? mp + 3 : mp - 9);
    int year = (int)(yoe + era * 400 + (month <= 2));
    int fields[] = {month, day, (int)(secs / 3600), (int)(secs / 60 % 60), (int)(secs % 60)};
    size_t n = 0;
    // UTCTime has two year digits and stops at 2049, while 32 bits of seconds reach into 2136, so
    // later dates need the four-digit form.
    bool utc = year < 2050;
    if(!utc) {
        text[n++] = (char)('0' + year / 1000 % 10);
        text[n++] = (char)('0' + year / 100 % 10);
    }
    text[n++] = (char)('0' + year / 10 % 10);
    text[n++] = (char)('0' + year % 10);
    for(int f : fields) {
        text[n++] = (char)('0' + f / 10);
        text[n++] = (char)('0' + f % 10);
    }
    text[n++] = 'Z';
    w.Element(utc ? kUtcTime : kGeneralizedTime, (const uint8_t*)text, n);
}

// Leaves a SEQUENCE and an OCTET STRING open; the caller writes the extension's value and must
// then call EndExtension to close both.
void BeginExtension(DerWriter& w, uint8_t id, bool critical) {
    const uint8_t oid[] = {0x55, 0x1D, id};
    const uint8_t yes = 0xFF;
    w.Begin(kSequence);
    w.Element(kOid, oid, sizeof(oid));
    // DER leaves out a value equal to its default, so a non-critical extension has no BOOLEAN at
    // all.
    if(critical) w.Element(kBoolean, &yes, 1);
    w.Begin(kOctetString);
}

void EndExtension(DerWriter& w) {
    w.End();
    w.End();
}

void EncodeKeyUsage(DerWriter& w, uint16_t usage) {
    // Bit i of the bitmap is bit i of the BIT STRING, counted from the first byte's top bit.
    uint8_t bytes[2] = {0, 0};
    for(int i = 0; i < 9; i++) {
        if(usage & (1u << i)) bytes[i / 8] |= (uint8_t)(0x80 >> (i % 8));
    }
    // Trailing zero bits are dropped and counted in the leading byte. With bits 5 and 6 set, the
    // first byte is 0x06, its lowest set bit is 1, and the content is 01 06.
    size_t n = bytes[1] != 0 ? 2 : 1;
    uint8_t last = bytes[n - 1];
    uint8_t unused = 0;
    while(unused < 7 && last != 0 && !(last & (1u << unused))) unused++;
    uint8_t content[3] = {unused, bytes[0], bytes[1]};
    w.Element(kBitString, content, 1 + n);
}

// The order is fixed here whatever order the TLV used, so a signature verifies only if the issuer
// signed the extensions in this sequence.
void EncodeExtensions(DerWriter& w, const ChipCertificateData& c) {
    w.Begin(0xA3);
    w.Begin(kSequence);
    if(c.hasBasicConstraints) {
        BeginExtension(w, 0x13, true);
        w.Begin(kSequence);
        const uint8_t yes = 0xFF;
        // FALSE is the default, so a non-CA certificate without a path length gets an empty
        // SEQUENCE.
        if(c.isCA) w.Element(kBoolean, &yes, 1);
        if(c.hasPathLength) w.Element(kInteger, &c.pathLength, 1);
        w.End();
        EndExtension(w);
    }
    if(c.hasKeyUsage) {
        BeginExtension(w, 0x0F, true);
        EncodeKeyUsage(w, c.keyUsage);
        EndExtension(w);
    }
    if(c.hasExtendedKeyUsage) {
        // Indexed by key purpose; the arcs jump from 4 to 8, so purpose 5 maps to 8 and 6 to 9.
        // The decoder keeps purposes within the table.
        static const uint8_t kPurposeArc[] = {0, 1, 2, 3, 4, 8, 9};
        BeginExtension(w, 0x25, true);
        w.Begin(kSequence);
        for(size_t i = 0; i < c.keyPurposeCount; i++) {
            uint8_t p = c.keyPurposeOrder[i];
            const uint8_t oid[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, kPurposeArc[p]};
            w.Element(kOid, oid, sizeof(oid));
        }
        w.End();
        EndExtension(w);
    }
    if(!c.subjectKeyId.empty()) {
        BeginExtension(w, 0x0E, false);
        w.Element(kOctetString, c.subjectKeyId.data(), c.subjectKeyId.size());
        EndExtension(w);
    }
    if(!c.authorityKeyId.empty()) {
        BeginExtension(w, 0x23, false);
        w.Begin(kSequence);
        // 0x80 is context tag 0 in primitive form, which replaces the OCTET STRING tag.
        w.Element(0x80, c.authorityKeyId.data(), c.authorityKeyId.size());
        w.End();
        EndExtension(w);
    }
    // These are copied without a wrapper, so each must already be a complete DER extension.
    for(size_t i = 0; i < c.futureExtensionCount; i++)
        w.Raw(c.futureExtensions[i].data(), c.futureExtensions[i].size());
    w.End();
    w.End();
}

// Both the signing input and the full certificate come from this function, so the signed bytes and
// the embedded ones cannot drift apart.
void EncodeTBS(DerWriter& w, const ChipCertificateData& c) {
    const uint8_t version[] = {0x02, 0x01, 0x02};  // v3
    w.Begin(kSequence);
    w.Begin(0xA0);
    w.Raw(version, sizeof(version));
    w.End();
    // The bytes go in unchanged, so the serial must already be valid INTEGER content.
    w.Element(kInteger, c.serialNumber.data(), c.serialNumber.size());
    w.Begin(kSequence);
    w.Element(kOid, kOidEcdsaWithSha256, sizeof(kOidEcdsaWithSha256));
    w.End();
    EncodeName(w, c.issuer);
    w.Begin(kSequence);
    EncodeTime(w, c.notBefore, false);
    EncodeTime(w, c.notAfter, c.notAfter == kNoWellDefinedExpiration);
    w.End();
    EncodeName(w, c.subject);
    w.Begin(kSequence);
    w.Begin(kSequence);
    w.Element(kOid, kOidEcPublicKey, sizeof(kOidEcPublicKey));
    w.Element(kOid, kOidPrime256v1, sizeof(kOidPrime256v1));
    w.End();
    w.Begin(kBitString);
    // A BIT STRING's content opens with its count of unused bits, zero for whole bytes.
    const uint8_t noUnusedBits = 0;
    w.Raw(&noUnusedBits, 1);
    w.Raw(c.publicKey.ConstBytes(), c.publicKey.Length());
    w.End();
    w.End();
    EncodeExtensions(w, c);
    w.End();
}

}  // namespace

// On entry der gives the capacity, and on success it is cut to the encoded length. Every writer
// failure is reported as a small buffer, including one caused by nesting depth.
CHIP_ERROR EncodeTBSCert(const ChipCertificateData& cert, MutableByteSpan& der) {
    DerWriter w(der.data(), der.size());
    EncodeTBS(w, cert);
    if(w.Failed()) return CHIP_ERROR_BUFFER_TOO_SMALL;
    der.reduce_size(w.Length());
    return CHIP_NO_ERROR;
}

CHIP_ERROR ConvertChipCertToX509Cert(ByteSpan tlv, MutableByteSpan& der) {
    ChipCertificateData c;
    CHIP_ERROR err = DecodeChipCert(tlv, c);
    if(err != CHIP_NO_ERROR) return err;
    // Each 32-byte half becomes an INTEGER of at most 35 bytes, with a possible leading zero and
    // two header bytes; two of them plus the outer header make 72.
    uint8_t sig[72];
    MutableByteSpan sigDer(sig);
    // The signature is only converted from raw to DER here, not verified.
    err = Crypto::EcdsaRawSignatureToAsn1(32, ByteSpan(c.signature.bytes, sizeof(c.signature.bytes)), sigDer);
    if(err != CHIP_NO_ERROR) return err;
    DerWriter w(der.data(), der.size());
    w.Begin(kSequence);
    EncodeTBS(w, c);
    w.Begin(kSequence);
    w.Element(kOid, kOidEcdsaWithSha256, sizeof(kOidEcdsaWithSha256));
    w.End();
    w.Begin(kBitString);
    const uint8_t noUnusedBits = 0;
    w.Raw(&noUnusedBits, 1);
    w.Raw(sigDer.data(), sigDer.size());
    w.End();
    w.End();
    if(w.Failed()) return CHIP_ERROR_BUFFER_TOO_SMALL;
    der.reduce_size(w.Length());
    return CHIP_NO_ERROR;
}

}  // namespace chip::Credentials
