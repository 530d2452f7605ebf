/**
 * @file cert_builder_test_support.h
 * A certificate authority for tests: issues TLV operational certificates
 * (root, intermediate, node) signed with a test key, as a commissioner would.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "credentials/chip_cert.h"
#include "crypto/chip_crypto.h"

namespace cert_test {

using Bytes = std::vector<uint8_t>;

struct Issued {
    Bytes tlv;
};

/* A root certificate for `key`, self-signed, with RCAC ID `rcacId` and optional fabric ID. */
Bytes MakeRoot(const chip::Crypto::P256Keypair& key, uint64_t rcacId, uint64_t fabricId = 0);
/* An intermediate for `subjectKey`, issued by the holder of `issuerKey` whose certificate is `issuerTlv`. */
Bytes MakeIntermediate(const chip::Crypto::P256PublicKey& subjectKey, uint64_t icacId, const Bytes& issuerTlv,
                       const chip::Crypto::P256Keypair& issuerKey);
/* A node certificate for `subjectKey` (node and fabric IDs), issued likewise. */
Bytes MakeNoc(const chip::Crypto::P256PublicKey& subjectKey, uint64_t nodeId, uint64_t fabricId, const Bytes& issuerTlv,
              const chip::Crypto::P256Keypair& issuerKey);

}  // namespace cert_test
