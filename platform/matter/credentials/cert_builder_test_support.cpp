// Test certificate authority: fills the certificate's fields, signs their X.509
// form with the issuer's key and writes the TLV form.
#include "credentials/cert_builder_test_support.h"

#include <cstring>

#include "tlv/tlv_writer.h"

namespace cert_test {

using namespace chip;
using namespace chip::Credentials;
using namespace chip::TLV;

namespace {

// Issues test certificates from a single ChipCertificateData: each Make function fills it through
// Base and AddAttribute, then Issue encodes it as X.509, signs that with the issuer's key and
// writes the same fields as TLV. The serial and key identifier spans borrow the Bytes locals of
// the Make function, so those must stay alive until Issue returns. A certificate returned here
// serves as issuerTlv for the next one down, whose issuer name is taken from its decoded subject.
// Key identifiers are the leading bytes of a SHA-256 over the public key, so the same key gives
// the same identifier in parent and child.
Bytes KeyId(const Crypto::P256PublicKey& key) {
    uint8_t hash[32];
    Crypto::Hash_SHA256(key.ConstBytes(), key.Length(), hash);
    return Bytes(hash, hash + kKeyIdentifierLength);
}

// Writes a.value and ignores a.text, so names passed here must hold only numeric Matter
// attributes.
void WriteDN(TLVWriter& w, uint8_t tag, const DistinguishedName& dn) {
    TLVType outer;
    w.StartContainer(ContextTag(tag), kTLVType_List, outer);
    for(size_t i = 0; i < dn.count; i++) {
        const DNAttribute& a = dn.attributes[i];
        if(a.tag == DNTag::kMatterCASEAuthTag) {
            // DecodeDN reads this attribute into a uint32_t, so it is written at that width.
            w.Put(ContextTag(a.tag), (uint32_t)a.value);
        } else {
            w.Put(ContextTag(a.tag), a.value);
        }
    }
    w.EndContainer(outer);
}

Bytes Issue(ChipCertificateData& c, const Crypto::P256Keypair& signer) {
    uint8_t tbs[kMaxDERCertLength];
    MutableByteSpan der(tbs);
    // EncodeTBSCert shrinks der to the encoded length, so the signature covers those bytes and not
    // the whole buffer.
    EncodeTBSCert(c, der);
    signer.ECDSA_sign_msg(der.data(), der.size(), c.signature);
    uint8_t buf[kMaxCHIPCertLength];
    TLVWriter w;
    w.Init(buf, sizeof(buf));
    TLVType outer, ext, bc, eku;
    w.StartContainer(AnonymousTag(), kTLVType_Structure, outer);
    w.Put(ContextTag(1), c.serialNumber);
    // DecodeChipCert accepts only 1 here, and likewise for tags 7 and 8 below.
    w.Put(ContextTag(2), (uint8_t)1);
    WriteDN(w, 3, c.issuer);
    w.Put(ContextTag(4), c.notBefore);
    w.Put(ContextTag(5), c.notAfter);
    WriteDN(w, 6, c.subject);
    w.Put(ContextTag(7), (uint8_t)1);
    w.Put(ContextTag(8), (uint8_t)1);
    w.Put(ContextTag(9), c.publicKey.Span());
    w.StartContainer(ContextTag(10), kTLVType_List, ext);
    w.StartContainer(ContextTag(1), kTLVType_Structure, bc);
    w.PutBoolean(ContextTag(1), c.isCA);
    w.EndContainer(bc);
    w.Put(ContextTag(2), c.keyUsage);
    if(c.hasExtendedKeyUsage) {
        w.StartContainer(ContextTag(3), kTLVType_Array, eku);
        // The order is part of the signed DER, so both forms follow keyPurposeOrder.
        for(size_t i = 0; i < c.keyPurposeCount; i++) w.Put(AnonymousTag(), c.keyPurposeOrder[i]);
        w.EndContainer(eku);
    }
    w.Put(ContextTag(4), c.subjectKeyId);
    w.Put(ContextTag(5), c.authorityKeyId);
    w.EndContainer(ext);
    w.PutBytes(ContextTag(11), c.signature.bytes, sizeof(c.signature.bytes));
    w.EndContainer(outer);
    return Bytes(buf, buf + w.GetLengthWritten());
}

ChipCertificateData Base(const Crypto::P256PublicKey& subjectKey, const Bytes& subjectKeyId,
                         const Bytes& authorityKeyId, const Bytes& serial) {
    ChipCertificateData c;
    c.serialNumber = ByteSpan(serial.data(), serial.size());
    c.notBefore = 0x2AD8C500;  // 2022-09-01
    // This marker exempts the certificate from the decoder's date order check and makes EncodeTime
    // write its fixed far-future date.
    c.notAfter = kNoWellDefinedExpiration;
    c.publicKey = subjectKey;
    c.hasBasicConstraints = true;
    c.hasKeyUsage = true;
    c.subjectKeyId = ByteSpan(subjectKeyId.data(), subjectKeyId.size());
    c.authorityKeyId = ByteSpan(authorityKeyId.data(), authorityKeyId.size());
    return c;
}

// Call order matters: names are encoded and compared attribute by attribute in sequence.
void AddAttribute(DistinguishedName& dn, uint8_t tag, uint64_t value) { dn.attributes[dn.count++] = {tag, value, {}}; }

}  // namespace

Bytes MakeRoot(const Crypto::P256Keypair& key, uint64_t rcacId, uint64_t fabricId) {
    // One identifier serves as subject and authority, because chain validation requires the two to
    // be equal in a root.
    Bytes id = KeyId(key.Pubkey()), serial = {0x01};
    ChipCertificateData c = Base(key.Pubkey(), id, id, serial);
    AddAttribute(c.subject, DNTag::kMatterRcacId, rcacId);
    if(fabricId != 0) AddAttribute(c.subject, DNTag::kMatterFabricId, fabricId);
    // Copied only once the subject is complete; an earlier copy would lack attributes and fail the
    // self-issued comparison.
    c.issuer = c.subject;
    c.isCA = true;
    c.keyUsage = KeyUsage::kKeyCertSign | KeyUsage::kCRLSign;
    return Issue(c, key);
}

Bytes MakeIntermediate(const Crypto::P256PublicKey& subjectKey, uint64_t icacId, const Bytes& issuerTlv,
                       const Crypto::P256Keypair& issuerKey) {
    ChipCertificateData issuer;
    DecodeChipCert(ByteSpan(issuerTlv.data(), issuerTlv.size()), issuer);
    Bytes id = KeyId(subjectKey), authority = KeyId(issuerKey.Pubkey()), serial = {0x02};
    ChipCertificateData c = Base(subjectKey, id, authority, serial);
    // issuerKey must be the key certified by issuerTlv, since the name comes from the certificate
    // but the authority identifier and signature come from the key.
    c.issuer = issuer.subject;
    AddAttribute(c.subject, DNTag::kMatterIcacId, icacId);
    c.isCA = true;
    c.keyUsage = KeyUsage::kKeyCertSign | KeyUsage::kCRLSign;
    return Issue(c, issuerKey);
}

Bytes MakeNoc(const Crypto::P256PublicKey& subjectKey, uint64_t nodeId, uint64_t fabricId, const Bytes& issuerTlv,
              const Crypto::P256Keypair& issuerKey) {
    ChipCertificateData issuer;
    DecodeChipCert(ByteSpan(issuerTlv.data(), issuerTlv.size()), issuer);
    // The low byte of the node ID varies the serial: node 0x1234 gives 03 34.
    Bytes id = KeyId(subjectKey), authority = KeyId(issuerKey.Pubkey()), serial = {0x03, (uint8_t)nodeId};
    ChipCertificateData c = Base(subjectKey, id, authority, serial);
    c.issuer = issuer.subject;
    AddAttribute(c.subject, DNTag::kMatterNodeId, nodeId);
    AddAttribute(c.subject, DNTag::kMatterFabricId, fabricId);
    c.isCA = false;
    c.keyUsage = KeyUsage::kDigitalSignature;
    c.hasExtendedKeyUsage = true;
    c.keyPurposeOrder[0] = KeyPurpose::kClientAuth;
    c.keyPurposeOrder[1] = KeyPurpose::kServerAuth;
    c.keyPurposeCount = 2;
    // The encoders read only keyPurposeOrder and its count; the mask is kept in step with them, as
    // the decoder does.
    c.keyPurposes = (1u << KeyPurpose::kClientAuth) | (1u << KeyPurpose::kServerAuth);
    return Issue(c, issuerKey);
}

}  // namespace cert_test
