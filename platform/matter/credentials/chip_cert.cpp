/**
 * @file chip_cert.cpp
 * Decoding of TLV operational certificates and their checks.
 */
#include "credentials/chip_cert.h"

#include <string.h>

#include "tlv/tlv_reader.h"

namespace chip::Credentials {

using namespace TLV;

namespace {

// Decodes TLV certificates and decides whether a root, an optional intermediate and a node
// certificate form a valid chain. DecodeChipCert walks the fields with one reader, which DecodeDN
// and DecodeExtensions share, each entering and leaving its own container. Signatures are checked
// over the X.509 form rebuilt from the decoded fields, so anything decoding accepts has to survive
// re-encoding unchanged. Chain validation decodes and profiles the certificates first, then checks
// the issuing links and lastly the fabric IDs. Errors are carried in err, and guarded steps are
// skipped once it is set.
constexpr uint8_t kTagSerial = 1, kTagSigAlgo = 2, kTagIssuer = 3, kTagNotBefore = 4, kTagNotAfter = 5, kTagSubject = 6,
                  kTagPubKeyAlgo = 7, kTagCurve = 8, kTagPublicKey = 9, kTagExtensions = 10, kTagSignature = 11;
// These number the members of the extensions list, separately from the field tags above, and
// double as bit positions in the seen mask.
constexpr uint8_t kExtBasicConstraints = 1, kExtKeyUsage = 2, kExtExtendedKeyUsage = 3, kExtSubjectKeyId = 4,
                  kExtAuthorityKeyId = 5, kExtFuture = 6;

// Relies on the Matter tags being contiguous between these two.
bool IsMatterAttribute(uint8_t tag) { return tag >= DNTag::kMatterNodeId && tag <= DNTag::kMatterCASEAuthTag; }

// The reader must stand on the list; on success it has left the list again, ready for the next
// field.
CHIP_ERROR DecodeDN(TLVReader& r, DistinguishedName& dn) {
    if(r.GetType() != kTLVType_List) return CHIP_ERROR_WRONG_TLV_TYPE;
    TLVType outer;
    CHIP_ERROR err = r.EnterContainer(outer);
    dn.count = 0;
    while(err == CHIP_NO_ERROR && (err = r.Next()) == CHIP_NO_ERROR) {
        // The count is tested before the slot is taken. A name that is too long is rejected rather
        // than cut short, because a dropped attribute would change the signed name.
        if(!IsContextTag(r.GetTag()) || dn.count == kMaxDNAttributes) return CHIP_ERROR_INVALID_ARGUMENT;
        DNAttribute& a = dn.attributes[dn.count++];
        // Resets the whole slot, so a text attribute has value 0 and a number has empty text;
        // Equals compares both.
        a = DNAttribute{TagNumOfContextTag(r.GetTag()), 0, CharSpan()};
        uint8_t base = a.tag & (uint8_t)~DNTag::kPrintableStringFlag;
        // This range also keeps the tag usable by the DER encoder, which picks the attribute's OID
        // from it.
        if(base == 0 || base > DNTag::kMatterCASEAuthTag) return CHIP_ERROR_INVALID_ARGUMENT;
        if(IsMatterAttribute(base)) {
            if(a.tag != base) return CHIP_ERROR_INVALID_ARGUMENT;  // numbers have no printable form
            if(a.tag == DNTag::kMatterCASEAuthTag) {
                // A CASE authenticated tag is 32 bits wide, matching the 8 hex digits EncodeName
                // writes for it.
                uint32_t tag = 0;
                err = r.Get(tag);
                a.value = tag;
            } else {
                err = r.Get(a.value);
            }
        } else {
            err = r.Get(a.text);
        }
    }
    // Running out of members is the normal way out of the loop. A failed Get also stops it,
    // because err is tested before Next can overwrite it.
    if(err != CHIP_END_OF_TLV) return err;
    return dn.count == 0 ? CHIP_ERROR_INVALID_ARGUMENT : r.ExitContainer(outer);
}

// Needs a freshly reset c, since the purpose mask and the counts are added to and not cleared
// here.
CHIP_ERROR DecodeExtensions(TLVReader& r, ChipCertificateData& c) {
    if(r.GetType() != kTLVType_List) return CHIP_ERROR_WRONG_TLV_TYPE;
    TLVType outer;
    CHIP_ERROR err = r.EnterContainer(outer);
    uint32_t seen = 0;
    while(err == CHIP_NO_ERROR && (err = r.Next()) == CHIP_NO_ERROR) {
        if(!IsContextTag(r.GetTag())) return CHIP_ERROR_INVALID_ARGUMENT;
        uint8_t tag = TagNumOfContextTag(r.GetTag());
        // The range test comes first, so the shift is at most 6. The first key usage, tag 2, sets
        // bit 0x4 in seen and a second one is refused; only kExtFuture may repeat.
        if(tag == 0 || tag > kExtFuture || (tag != kExtFuture && (seen & (1u << tag))))
            return CHIP_ERROR_INVALID_ARGUMENT;
        seen |= 1u << tag;
        switch(tag) {
            case kExtBasicConstraints: {
                if(r.GetType() != kTLVType_Structure) return CHIP_ERROR_WRONG_TLV_TYPE;
                TLVType bc;
                err = r.EnterContainer(bc);
                // The CA flag must come first and be present even when false; the path length
                // after it is optional.
                if(err == CHIP_NO_ERROR) err = r.Next(ContextTag(1));
                if(err == CHIP_NO_ERROR) err = r.Get(c.isCA);
                if(err == CHIP_NO_ERROR) {
                    err = r.Next();
                    if(err == CHIP_NO_ERROR && r.GetTag() == ContextTag(2)) {
                        err = r.Get(c.pathLength);
                        c.hasPathLength = err == CHIP_NO_ERROR;
                        if(err == CHIP_NO_ERROR) err = r.Next();
                    }
                    if(err == CHIP_NO_ERROR) return CHIP_ERROR_INVALID_ARGUMENT;  // something more in the structure
                    // The end of this inner structure is expected, and leaving it replaces
                    // END_OF_TLV with the exit's result. Otherwise the outer loop would take it
                    // for the end of the extensions.
                    if(err == CHIP_END_OF_TLV) err = r.ExitContainer(bc);
                }
                // Set even when err holds a failure; the loop then stops and returns it, so the
                // contents of c count only on success.
                c.hasBasicConstraints = true;
                break;
            }
            case kExtKeyUsage:
                err = r.Get(c.keyUsage);
                c.hasKeyUsage = true;
                break;
            case kExtExtendedKeyUsage: {
                if(r.GetType() != kTLVType_Array) return CHIP_ERROR_WRONG_TLV_TYPE;
                TLVType eku;
                err = r.EnterContainer(eku);
                while(err == CHIP_NO_ERROR && (err = r.Next()) == CHIP_NO_ERROR) {
                    uint8_t purpose = 0;
                    err = r.Get(purpose);
                    // Zero, unknown and repeated purposes are refused. As each purpose can occur
                    // only once, keyPurposeCount cannot exceed kOCSPSigning.
                    if(err == CHIP_NO_ERROR &&
                       (purpose == 0 || purpose > KeyPurpose::kOCSPSigning || (c.keyPurposes & (1u << purpose))))
                        err = CHIP_ERROR_INVALID_ARGUMENT;
                    if(err == CHIP_NO_ERROR) {
                        c.keyPurposes |= (uint8_t)(1u << purpose);
                        // The mask answers membership, but the DER form needs the original order,
                        // so both are kept.
                        c.keyPurposeOrder[c.keyPurposeCount++] = purpose;
                    }
                }
                // As with basic constraints, the array's end must not reach the outer loop as
                // END_OF_TLV.
                if(err == CHIP_END_OF_TLV) err = r.ExitContainer(eku);
                c.hasExtendedKeyUsage = true;
                break;
            }
            case kExtSubjectKeyId:
            case kExtAuthorityKeyId: {
                ByteSpan id;
                err = r.Get(id);
                // Requiring the exact length means that, after a successful decode, an empty
                // identifier can only stand for an absent extension.
                if(err == CHIP_NO_ERROR && id.size() != kKeyIdentifierLength) err = CHIP_ERROR_INVALID_ARGUMENT;
                (tag == kExtSubjectKeyId ? c.subjectKeyId : c.authorityKeyId) = id;
                break;
            }
            default:
                // Only kExtFuture gets here, given the range check above. The two slots hold raw
                // extension bytes that the encoder copies back as they are.
                if(c.futureExtensionCount == 2) return CHIP_ERROR_INVALID_ARGUMENT;
                err = r.Get(c.futureExtensions[c.futureExtensionCount++]);
                break;
        }
    }
    if(err != CHIP_END_OF_TLV) return err;
    return r.ExitContainer(outer);
}

}  // namespace

// Order counts, and so does the printable flag within the tag: the same text stored as UTF8String
// and as PrintableString does not match.
bool DistinguishedName::Equals(const DistinguishedName& o) const {
    if(count != o.count) return false;
    for(size_t i = 0; i < count; i++) {
        const DNAttribute &a = attributes[i], &b = o.attributes[i];
        if(a.tag != b.tag || a.value != b.value || !a.text.data_equal(b.text)) return false;
    }
    return true;
}

// Returns the first match and leaves value untouched when there is none. A text attribute yields
// 0.
bool DistinguishedName::Find(uint8_t tag, uint64_t& value) const {
    for(size_t i = 0; i < count; i++) {
        if(attributes[i].tag == tag) {
            value = attributes[i].value;
            return true;
        }
    }
    return false;
}

// Several fields of c are spans that own no memory, so tlv should stay alive for as long as c is
// used. On failure c may be partly filled.
CHIP_ERROR DecodeChipCert(ByteSpan tlv, ChipCertificateData& c) {
    // Clearing everything first keeps a reused structure from carrying over flags, counts or
    // purposes.
    c = ChipCertificateData();
    if(tlv.size() > kMaxCHIPCertLength) return CHIP_ERROR_INVALID_ARGUMENT;
    TLVReader r;
    r.Init(tlv);
    TLVType outer;
    CHIP_ERROR err = r.Next(kTLVType_Structure, AnonymousTag());
    if(err == CHIP_NO_ERROR) err = r.EnterContainer(outer);
    // Fields come in this order, each exactly once.
    uint8_t value8 = 0;
    if(err == CHIP_NO_ERROR) err = r.Next(ContextTag(kTagSerial));
    if(err == CHIP_NO_ERROR) err = r.Get(c.serialNumber);
    // X.509 limits serial numbers to 20 bytes.
    if(err == CHIP_NO_ERROR && (c.serialNumber.empty() || c.serialNumber.size() > 20))
        err = CHIP_ERROR_INVALID_ARGUMENT;
    if(err == CHIP_NO_ERROR) err = r.Next(ContextTag(kTagSigAlgo));
    if(err == CHIP_NO_ERROR) err = r.Get(value8);
    if(err == CHIP_NO_ERROR && value8 != 1) err = CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;  // ecdsa-with-SHA256 only
    if(err == CHIP_NO_ERROR) err = r.Next(ContextTag(kTagIssuer));
    if(err == CHIP_NO_ERROR) err = DecodeDN(r, c.issuer);
    if(err == CHIP_NO_ERROR) err = r.Next(ContextTag(kTagNotBefore));
    if(err == CHIP_NO_ERROR) err = r.Get(c.notBefore);
    if(err == CHIP_NO_ERROR) err = r.Next(ContextTag(kTagNotAfter));
    if(err == CHIP_NO_ERROR) err = r.Get(c.notAfter);
    // The no-expiry marker is not a date, so it is exempt from the comparison. Equal dates are
    // allowed.
    if(err == CHIP_NO_ERROR && c.notAfter != kNoWellDefinedExpiration && c.notAfter < c.notBefore)
        err = CHIP_ERROR_INVALID_ARGUMENT;
    if(err == CHIP_NO_ERROR) err = r.Next(ContextTag(kTagSubject));
    if(err == CHIP_NO_ERROR) err = DecodeDN(r, c.subject);
    if(err == CHIP_NO_ERROR) err = r.Next(ContextTag(kTagPubKeyAlgo));
    if(err == CHIP_NO_ERROR) err = r.Get(value8);
    if(err == CHIP_NO_ERROR && value8 != 1) err = CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;  // EC
    if(err == CHIP_NO_ERROR) err = r.Next(ContextTag(kTagCurve));
    if(err == CHIP_NO_ERROR) err = r.Get(value8);
    if(err == CHIP_NO_ERROR && value8 != 1) err = CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;  // prime256v1
    ByteSpan bytes;
    if(err == CHIP_NO_ERROR) err = r.Next(ContextTag(kTagPublicKey));
    if(err == CHIP_NO_ERROR) err = r.Get(bytes);
    // The length is tested before bytes[0] is read. 0x04 marks an uncompressed point.
    if(err == CHIP_NO_ERROR && (bytes.size() != Crypto::kP256_PublicKey_Length || bytes[0] != 0x04))
        err = CHIP_ERROR_INVALID_ARGUMENT;
    if(err == CHIP_NO_ERROR) c.publicKey = Crypto::P256PublicKey(bytes);
    if(err == CHIP_NO_ERROR) err = r.Next(ContextTag(kTagExtensions));
    if(err == CHIP_NO_ERROR) err = DecodeExtensions(r, c);
    if(err == CHIP_NO_ERROR) err = r.Next(ContextTag(kTagSignature));
    if(err == CHIP_NO_ERROR) err = r.Get(bytes);
    // The copy below takes its length from the input, so only the exact raw signature size may
    // pass.
    if(err == CHIP_NO_ERROR && bytes.size() != Crypto::kP256_ECDSA_Signature_Length_Raw)
        err = CHIP_ERROR_INVALID_ARGUMENT;
    if(err == CHIP_NO_ERROR) memcpy(c.signature.bytes, bytes.data(), bytes.size());
    if(err == CHIP_NO_ERROR) {
        err = r.Next();
        if(err == CHIP_NO_ERROR) return CHIP_ERROR_INVALID_ARGUMENT;  // nothing may follow the signature
        if(err == CHIP_END_OF_TLV) err = r.ExitContainer(outer);
    }
    // The input must be a single structure; another element after it is refused.
    if(err == CHIP_NO_ERROR && r.Next() != CHIP_END_OF_TLV) err = CHIP_ERROR_INVALID_ARGUMENT;
    return err;
}

// Rebuilds the signed bytes from the decoded fields. Only the signature is checked here; names,
// dates and usage are left to the chain functions.
CHIP_ERROR VerifyCertSignature(const ChipCertificateData& cert, const Crypto::P256PublicKey& issuerKey) {
    uint8_t tbs[kMaxDERCertLength];
    MutableByteSpan der(tbs);
    CHIP_ERROR err = EncodeTBSCert(cert, der);
    if(err != CHIP_NO_ERROR) return err;
    return issuerKey.ECDSA_validate_msg_signature(der.data(), der.size(), cert.signature);
}

CHIP_ERROR ExtractPublicKeyFromChipCert(ByteSpan tlv, Crypto::P256PublicKey& key) {
    ChipCertificateData c;
    CHIP_ERROR err = DecodeChipCert(tlv, c);
    // key is left unchanged when decoding fails.
    if(err == CHIP_NO_ERROR) key = c.publicKey;
    return err;
}

CHIP_ERROR ExtractNodeIdFabricIdFromOpCert(ByteSpan noc, uint64_t& nodeId, uint64_t& fabricId) {
    ChipCertificateData c;
    CHIP_ERROR err = DecodeChipCert(noc, c);
    if(err != CHIP_NO_ERROR) return err;
    // nodeId may already be written when the fabric ID turns out to be missing, so use the outputs
    // only on success. No signature or validity period is checked on this path.
    if(!c.subject.Find(DNTag::kMatterNodeId, nodeId) || !c.subject.Find(DNTag::kMatterFabricId, fabricId))
        return CHIP_ERROR_INVALID_ARGUMENT;
    return CHIP_NO_ERROR;
}

namespace {

/* What each kind of certificate must be, and whether it is valid at `now`. */
CHIP_ERROR CheckProfile(const ChipCertificateData& c, CertType type, uint32_t now) {
    // All three kinds need both key identifiers; CheckIssued relies on this, as it compares them
    // without testing for absence.
    if(!c.hasBasicConstraints || !c.hasKeyUsage || c.subjectKeyId.empty() || c.authorityKeyId.empty())
        return CHIP_ERROR_INVALID_ARGUMENT;
    uint64_t v;
    switch(type) {
        case CertType::kRoot:
        case CertType::kICA:
            if(!c.isCA || !(c.keyUsage & KeyUsage::kKeyCertSign)) return CHIP_ERROR_INVALID_ARGUMENT;
            // Root and intermediate share the same rules apart from which ID the subject must
            // carry.
            if(!c.subject.Find(type == CertType::kRoot ? DNTag::kMatterRcacId : DNTag::kMatterIcacId, v))
                return CHIP_ERROR_INVALID_ARGUMENT;
            break;
        case CertType::kNode:
            if(c.isCA || !(c.keyUsage & KeyUsage::kDigitalSignature)) return CHIP_ERROR_INVALID_ARGUMENT;
            if(!c.hasExtendedKeyUsage || !(c.keyPurposes & (1u << KeyPurpose::kClientAuth)) ||
               !(c.keyPurposes & (1u << KeyPurpose::kServerAuth)))
                return CHIP_ERROR_INVALID_ARGUMENT;
            // Operational node IDs exclude the reserved ranges at the top of the space.
            if(!c.subject.Find(DNTag::kMatterNodeId, v) || v == 0 || v > 0xFFFFFFEFFFFFFFFFull)
                return CHIP_ERROR_INVALID_ARGUMENT;
            // Only presence matters here; agreement across the chain is checked by CheckFabric.
            if(!c.subject.Find(DNTag::kMatterFabricId, v)) return CHIP_ERROR_INVALID_ARGUMENT;
            break;
    }
    // A now of 0 skips the time check. Both ends are inclusive: with notBefore 100 and notAfter
    // 200, times 100 and 200 pass while 99 and 201 fail.
    if(now != 0 && (now < c.notBefore || (c.notAfter != kNoWellDefinedExpiration && now > c.notAfter)))
        return CHIP_ERROR_INVALID_ARGUMENT;
    return CHIP_NO_ERROR;
}

/* `child` is issued by `parent`: names, key identifiers and signature agree. */
CHIP_ERROR CheckIssued(const ChipCertificateData& child, const ChipCertificateData& parent) {
    // These cheap comparisons run before the costly signature check.
    if(!child.issuer.Equals(parent.subject) || !child.authorityKeyId.data_equal(parent.subjectKeyId))
        return CHIP_ERROR_INVALID_ARGUMENT;
    return VerifyCertSignature(child, parent.publicKey);
}

/* A fabric ID named in a certificate must be the chain's one. */
CHIP_ERROR CheckFabric(const ChipCertificateData& c, uint64_t fabricId) {
    uint64_t v;
    // A certificate that names no fabric passes, since the ID is optional in roots and
    // intermediates.
    return !c.subject.Find(DNTag::kMatterFabricId, v) || v == fabricId ? CHIP_NO_ERROR : CHIP_ERROR_INVALID_ARGUMENT;
}

}  // namespace

// An empty icac means the root issued the node certificate directly. The root is checked only
// against itself, so the caller decides whether it is an acceptable one.
CHIP_ERROR ValidateChipCertChain(ByteSpan rcac, ByteSpan icac, ByteSpan noc, uint32_t now, ChainCheckResult& result) {
    ChipCertificateData root, ica, node;
    CHIP_ERROR err = DecodeChipCert(rcac, root);
    if(err == CHIP_NO_ERROR && !icac.empty()) err = DecodeChipCert(icac, ica);
    if(err == CHIP_NO_ERROR) err = DecodeChipCert(noc, node);
    if(err != CHIP_NO_ERROR) return err;
    // Profiles come before any signature work, and they establish that the identifiers and subject
    // IDs used further down are present.
    err = CheckProfile(root, CertType::kRoot, now);
    if(err == CHIP_NO_ERROR && !icac.empty()) err = CheckProfile(ica, CertType::kICA, now);
    if(err == CHIP_NO_ERROR) err = CheckProfile(node, CertType::kNode, now);
    if(err != CHIP_NO_ERROR) return err;
    // The root signs itself.
    if(!root.issuer.Equals(root.subject) || !root.authorityKeyId.data_equal(root.subjectKeyId))
        return CHIP_ERROR_INVALID_ARGUMENT;
    err = VerifyCertSignature(root, root.publicKey);
    if(err == CHIP_NO_ERROR && !icac.empty()) err = CheckIssued(ica, root);
    // The node's issuer is the nearest certificate above it; ica is used only when icac was given
    // and decoded.
    if(err == CHIP_NO_ERROR) err = CheckIssued(node, icac.empty() ? root : ica);
    if(err != CHIP_NO_ERROR) return err;
    // These lookups cannot fail, because CheckProfile has already found both IDs in the node's
    // subject.
    node.subject.Find(DNTag::kMatterNodeId, result.nodeId);
    node.subject.Find(DNTag::kMatterFabricId, result.fabricId);
    // result is already filled at this point, so its contents count only when the function returns
    // CHIP_NO_ERROR.
    err = CheckFabric(root, result.fabricId);
    if(err == CHIP_NO_ERROR && !icac.empty()) err = CheckFabric(ica, result.fabricId);
    return err;
}

}  // namespace chip::Credentials
