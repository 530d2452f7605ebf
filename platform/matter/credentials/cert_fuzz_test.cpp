// Fuzz target: a certificate as a commissioner sends it, decoded from TLV and
// re-encoded in its X.509 form.
#include <stdint.h>

#include "credentials/chip_cert.h"
#include "testing/fuzz_target.h"

using namespace chip;
using namespace chip::Credentials;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ChipCertificateData cert;
    if(DecodeChipCert(ByteSpan(data, size), cert) != CHIP_NO_ERROR) return 0;
    uint8_t der[kMaxDERCertLength];
    MutableByteSpan tbs(der);
    (void)EncodeTBSCert(cert, tbs);
    MutableByteSpan whole(der);
    (void)ConvertChipCertToX509Cert(ByteSpan(data, size), whole);
    return 0;
}

static uint8_t FromHex(char c) { return (uint8_t)(c <= '9' ? c - '0' : c - 'a' + 10); }

void MatterFuzzSeeds(void (*add)(const uint8_t*, size_t)) {
    // The certificates matter.js made for the chain tests.
    static const char* const kCerts[] = {
#define CERT_CHAIN(f, n, rt, rd, it, id, nt, nd, k, cf, ipk, rnd, dst) rt, it, nt,
#include "credentials/testdata/cert_vectors.inc"
#undef CERT_CHAIN
    };
    for(const char* hex : kCerts) {
        uint8_t bytes[kMaxCHIPCertLength];
        size_t n = 0;
        for(; hex[2 * n] != 0 && hex[2 * n + 1] != 0 && n < sizeof(bytes); n++)
            bytes[n] = (uint8_t)(FromHex(hex[2 * n]) << 4 | FromHex(hex[2 * n + 1]));
        if(n > 0) add(bytes, n);
    }
}
