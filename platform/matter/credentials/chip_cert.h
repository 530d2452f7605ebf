/**
 * @file chip_cert.h
 * Matter operational certificates in their compact TLV form: decoding into
 * the fields the stack checks, the equivalent X.509 DER (over which the
 * signature was made), and the checks of a chain root -> [ICAC] -> NOC.
 * Decoding is strict: a field out of place, of the wrong type or size, or a
 * length that lies refuses the whole certificate. Spans in a decoded
 * certificate point into the caller's TLV bytes, which must outlive it.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "crypto/chip_crypto.h"
#include "support/chip_error.h"
#include "support/span.h"

namespace chip::Credentials {

constexpr size_t kMaxCHIPCertLength = 400;
constexpr size_t kMaxDERCertLength = 600;
constexpr size_t kMaxDNAttributes = 5;
constexpr size_t kKeyIdentifierLength = 20;
constexpr uint32_t kNoWellDefinedExpiration = 0;

/* Distinguished-name attribute tags as the TLV form numbers them. */
namespace DNTag {
constexpr uint8_t kCommonName = 1, kSurname = 2, kSerialNumber = 3, kCountryName = 4, kLocality = 5, kState = 6,
                  kOrganization = 7, kOrganizationalUnit = 8, kTitle = 9, kName = 10, kGivenName = 11, kInitials = 12,
                  kGenerationQualifier = 13, kDnQualifier = 14, kPseudonym = 15, kDomainComponent = 16;
constexpr uint8_t kMatterNodeId = 17, kMatterFirmwareSigningId = 18, kMatterIcacId = 19, kMatterRcacId = 20,
                  kMatterFabricId = 21, kMatterCASEAuthTag = 22;
constexpr uint8_t kPrintableStringFlag = 0x80;
}  // namespace DNTag

struct DNAttribute {
    uint8_t tag;     // DNTag, with kPrintableStringFlag for a printable string
    uint64_t value;  // the Matter-specific attributes (17 to 22)
    CharSpan text;   // the others
};

struct DistinguishedName {
    DNAttribute attributes[kMaxDNAttributes];
    size_t count = 0;
    bool Equals(const DistinguishedName& other) const;
    /* The value of a Matter-specific attribute; false if absent. */
    bool Find(uint8_t tag, uint64_t& value) const;
};

namespace KeyUsage {
constexpr uint16_t kDigitalSignature = 0x0001, kNonRepudiation = 0x0002, kKeyEncipherment = 0x0004,
                   kDataEncipherment = 0x0008, kKeyAgreement = 0x0010, kKeyCertSign = 0x0020, kCRLSign = 0x0040;
}
namespace KeyPurpose {
constexpr uint8_t kServerAuth = 1, kClientAuth = 2, kCodeSigning = 3, kEmailProtection = 4, kTimeStamping = 5,
                  kOCSPSigning = 6;
}

struct ChipCertificateData {
    ByteSpan serialNumber;
    DistinguishedName issuer;
    DistinguishedName subject;
    uint32_t notBefore = 0;  // seconds since 2000-01-01 UTC
    uint32_t notAfter = 0;   // 0: no expiry
    Crypto::P256PublicKey publicKey;
    bool hasBasicConstraints = false;
    bool isCA = false;
    bool hasPathLength = false;
    uint8_t pathLength = 0;
    bool hasKeyUsage = false;
    uint16_t keyUsage = 0;
    uint8_t keyPurposes = 0;     // bit (1 << purpose)
    uint8_t keyPurposeOrder[6];  // as listed: the X.509 form keeps the order
    size_t keyPurposeCount = 0;
    bool hasExtendedKeyUsage = false;
    ByteSpan subjectKeyId;
    ByteSpan authorityKeyId;
    ByteSpan futureExtensions[2];
    size_t futureExtensionCount = 0;
    Crypto::P256ECDSASignature signature;
};

CHIP_ERROR DecodeChipCert(ByteSpan tlv, ChipCertificateData& out);
/* The X.509 DER of the whole certificate (signature included) or of its to-be-signed part. */
CHIP_ERROR ConvertChipCertToX509Cert(ByteSpan tlv, MutableByteSpan& der);
CHIP_ERROR EncodeTBSCert(const ChipCertificateData& cert, MutableByteSpan& der);
/* The certificate's signature checked with the issuer's public key. */
CHIP_ERROR VerifyCertSignature(const ChipCertificateData& cert, const Crypto::P256PublicKey& issuerKey);

enum class CertType : uint8_t { kRoot, kICA, kNode };

struct ChainCheckResult {
    uint64_t fabricId = 0;
    uint64_t nodeId = 0;
};

/* Checks root -> [ICAC] -> NOC: each signed by the one above, names chained, key
 * identifiers chained, CA flags and key usages as each kind needs, one fabric ID,
 * a node ID in the operational range. `now` (seconds since 2000, 0 to skip) must lie
 * in every validity period. */
CHIP_ERROR ValidateChipCertChain(ByteSpan rcac, ByteSpan icac, ByteSpan noc, uint32_t now, ChainCheckResult& result);

/* The root's public key (for the fabric's root key) and a NOC's identity. */
CHIP_ERROR ExtractPublicKeyFromChipCert(ByteSpan tlv, Crypto::P256PublicKey& key);
CHIP_ERROR ExtractNodeIdFabricIdFromOpCert(ByteSpan noc, uint64_t& nodeId, uint64_t& fabricId);

}  // namespace chip::Credentials
