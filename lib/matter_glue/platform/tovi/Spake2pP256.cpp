/**
 * @file Spake2pP256.cpp
 * SPAKE2+ over P-256 (cofactor 1, so the cofactor multiplication is the
 * identity): the point and scalar arithmetic on mbedTLS's ECP module, the
 * transcript hash, key confirmation and the shared secret. Scalars are
 * reduced modulo the group order; points travel uncompressed (65 bytes).
 */
#include <string.h>

#include "CHIPCryptoPALInternal.h"
#include "crypto/chip_crypto.h"
#include "mbedtls/ecp.h"
#include "mbedtls/platform_util.h"

namespace chip::Crypto {

namespace {

// The standard's fixed points M and N, uncompressed.
const uint8_t kM[kP256_Point_Length] = {0x04, 0x88, 0x6e, 0x2f, 0x97, 0xac, 0xe4, 0x6e, 0x55, 0xba, 0x9d, 0xd7, 0x24,
                                        0x25, 0x79, 0xf2, 0x99, 0x3b, 0x64, 0xe1, 0x6e, 0xf3, 0xdc, 0xab, 0x95, 0xaf,
                                        0xd4, 0x97, 0x33, 0x3d, 0x8f, 0xa1, 0x2f, 0x5f, 0xf3, 0x55, 0x16, 0x3e, 0x43,
                                        0xce, 0x22, 0x4e, 0x0b, 0x0e, 0x65, 0xff, 0x02, 0xac, 0x8e, 0x5c, 0x7b, 0xe0,
                                        0x94, 0x19, 0xc7, 0x85, 0xe0, 0xca, 0x54, 0x7d, 0x55, 0xa1, 0x2e, 0x2d, 0x20};
// M and N are not interchangeable: M blinds the prover's share X and N the verifier's share Y.
// Both also go into the transcript hash, so changing a byte of either breaks agreement with every
// other implementation.
const uint8_t kN[kP256_Point_Length] = {0x04, 0xd8, 0xbb, 0xd6, 0xc6, 0x39, 0xc6, 0x29, 0x37, 0xb0, 0x4d, 0x99, 0x7f,
                                        0x38, 0xc3, 0x77, 0x07, 0x19, 0xc6, 0x29, 0xd7, 0x01, 0x4d, 0x49, 0xa2, 0x4b,
                                        0x4f, 0x98, 0xba, 0xa1, 0x29, 0x2b, 0x49, 0x07, 0xd6, 0x0a, 0xa6, 0xbf, 0xad,
                                        0xe4, 0x50, 0x08, 0xa6, 0x36, 0x33, 0x7f, 0x51, 0x68, 0xc6, 0x4d, 0x9b, 0xd3,
                                        0x60, 0x34, 0x80, 0x8c, 0xd5, 0x64, 0x49, 0x0b, 0x1e, 0x65, 0x6e, 0xdb, 0xe7};

using Internal::Fail;
using Internal::Rng;

/* The group and every number one SPAKE2+ step needs, freed together. */
struct Work {
    mbedtls_ecp_group grp;
    mbedtls_mpi w0, w1, scalar, t;
    mbedtls_ecp_point M, N, X, Y, Z, V, T;
    // Holds the first mbedTLS error. Each helper does nothing once it is non-zero, so callers can
    // chain steps and test rc once at the end, and no later step computes with a half-filled
    // number.
    int rc = 0;
    Work() {
        mbedtls_ecp_group_init(&grp);
        mbedtls_mpi* mpis[] = {&w0, &w1, &scalar, &t};
        // Every number and point is initialised before the first call that can fail, so the
        // destructor can free them all even when loading the group fails.
        for(auto* m : mpis) mbedtls_mpi_init(m);
        mbedtls_ecp_point* points[] = {&M, &N, &X, &Y, &Z, &V, &T};
        for(auto* p : points) mbedtls_ecp_point_init(p);
        rc = mbedtls_ecp_group_load(&grp, MBEDTLS_ECP_DP_SECP256R1);
        if(rc == 0) rc = mbedtls_ecp_point_read_binary(&grp, &M, kM, sizeof(kM));
        if(rc == 0) rc = mbedtls_ecp_point_read_binary(&grp, &N, kN, sizeof(kN));
    }
    ~Work() {
        mbedtls_mpi* mpis[] = {&w0, &w1, &scalar, &t};
        // Freeing an mbedTLS number also zeroes its limbs, so w0, w1 and the scalar do not linger
        // on the heap.
        for(auto* m : mpis) mbedtls_mpi_free(m);
        mbedtls_ecp_point* points[] = {&M, &N, &X, &Y, &Z, &V, &T};
        for(auto* p : points) mbedtls_ecp_point_free(p);
        mbedtls_ecp_group_free(&grp);
    }
    void Read(mbedtls_mpi& m, const uint8_t* b) {
        if(rc == 0) rc = mbedtls_mpi_read_binary(&m, b, kP256_FE_Length);
    }
    /* A point from the peer: on the curve and not the identity. */
    void ReadPeer(mbedtls_ecp_point& p, const uint8_t* b) {
        if(rc == 0) rc = mbedtls_ecp_point_read_binary(&grp, &p, b, kP256_Point_Length);
        // Parsing does not test the curve equation, so this separate check is what refuses a point
        // off the curve.
        if(rc == 0) rc = mbedtls_ecp_check_pubkey(&grp, &p);
    }
    void Write(const mbedtls_ecp_point& p, uint8_t* b) {
        size_t n = 0;
        if(rc == 0)
            rc = mbedtls_ecp_point_write_binary(&grp, &p, MBEDTLS_ECP_PF_UNCOMPRESSED, &n, b, kP256_Point_Length);
    }
    /* out = a*P + b*Q */
    void MulAdd(mbedtls_ecp_point& out, const mbedtls_mpi& a, const mbedtls_ecp_point& P, const mbedtls_mpi& b,
                const mbedtls_ecp_point& Q) {
        if(rc == 0) rc = mbedtls_ecp_muladd(&grp, &out, &a, &P, &b, &Q);
    }
    void Mul(mbedtls_ecp_point& out, const mbedtls_mpi& a, const mbedtls_ecp_point& P) {
        // The random source lets mbedTLS randomise the point's coordinates, which hides the secret
        // scalar from timing and power measurements.
        if(rc == 0) rc = mbedtls_ecp_mul(&grp, &out, &a, &P, Rng, nullptr);
    }
    /* T = P - w0*Q, the peer's share with the password blinding removed. */
    void Unblind(const mbedtls_ecp_point& P, const mbedtls_ecp_point& Q) {
        mbedtls_mpi one, negW0;
        // Both locals are initialised even when rc is already set, because the frees below run on
        // every path.
        mbedtls_mpi_init(&one);
        mbedtls_mpi_init(&negW0);
        if(rc == 0) rc = mbedtls_mpi_lset(&one, 1);
        // The group has no subtraction, so -w0 is written as N - w0. With a toy order of 13 and w0
        // = 5 this gives 8, and 8*Q equals -5*Q because 13*Q is the identity.
        if(rc == 0) rc = mbedtls_mpi_sub_mpi(&negW0, &grp.N, &w0);
        // Brings the edge cases into range: w0 = 0 gives N, which becomes 0, and a w0 above N
        // gives a negative number, which mbedTLS reduces to a non-negative one.
        if(rc == 0) rc = mbedtls_mpi_mod_mpi(&negW0, &negW0, &grp.N);
        MulAdd(T, one, P, negW0, Q);
        mbedtls_mpi_free(&one);
        mbedtls_mpi_free(&negW0);
        // T is the identity when the peer sent exactly w0*Q. Z and V would then not depend on any
        // secret scalar, so the share is refused with the same code as a point off the curve.
        if(rc == 0 && mbedtls_ecp_is_zero(&T)) rc = MBEDTLS_ERR_ECP_INVALID_KEY;
    }
};

// Each item is preceded by its length as eight little-endian bytes, so the boundaries between
// items are part of the hash. A 65-byte point is preceded by 41 00 00 00 00 00 00 00 in hex; an
// empty item adds just eight zero bytes.
void AddToTranscript(Hash_SHA256_stream& tt, const uint8_t* data, size_t length) {
    uint8_t len[8];
    for(size_t i = 0; i < 8; i++) len[i] = (uint8_t)((uint64_t)length >> (8 * i));
    tt.AddData(ByteSpan(len, sizeof(len)));
    if(length > 0) tt.AddData(ByteSpan(data, length));
}

}  // namespace

Spake2p_P256_SHA256_HKDF_HMAC::Spake2p_P256_SHA256_HKDF_HMAC() { Clear(); }
Spake2p_P256_SHA256_HKDF_HMAC::~Spake2p_P256_SHA256_HKDF_HMAC() { Clear(); }

// Wipes the secrets and returns to kIdle, where every step but Init and SetRandomScalar is
// refused. mbedtls_platform_zeroize is used because a plain memset before destruction could be
// optimised away.
void Spake2p_P256_SHA256_HKDF_HMAC::Clear() {
    mbedtls_platform_zeroize(mW0, sizeof(mW0));
    mbedtls_platform_zeroize(mW1OrL, sizeof(mW1OrL));
    mbedtls_platform_zeroize(mScalar, sizeof(mScalar));
    mbedtls_platform_zeroize(mKe, sizeof(mKe));
    mbedtls_platform_zeroize(mExpectedConfirmation, sizeof(mExpectedConfirmation));
    mState = State::kIdle;
    mHaveFixedScalar = false;
}

// Starts or restarts a session from any state. The length is tested first, so an oversized context
// leaves a running session untouched. Both sides must pass the same context bytes, or their
// confirmations will not match.
CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::Init(const uint8_t* context, size_t contextLength) {
    if(contextLength > sizeof(mContext)) return CHIP_ERROR_INVALID_ARGUMENT;
    Clear();
    memcpy(mContext, context, contextLength);
    mContextLength = contextLength;
    mState = State::kInit;
    return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::BeginVerifier(const uint8_t w0[kP256_FE_Length],
                                                        const uint8_t L[kP256_Point_Length]) {
    if(mState != State::kInit) return CHIP_ERROR_INCORRECT_STATE;
    memcpy(mW0, w0, sizeof(mW0));
    // The buffer serves both roles: 65 bytes of the point L here, 32 bytes of the scalar w1 for a
    // prover. mIsVerifier tells ComputeRoundTwo which of them to read.
    memcpy(mW1OrL, L, kP256_Point_Length);
    mIsVerifier = true;
    mState = State::kRoundOne;  // the verifier waits for X
    return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::BeginProver(const uint8_t w0[kP256_FE_Length],
                                                      const uint8_t w1[kP256_FE_Length]) {
    if(mState != State::kInit) return CHIP_ERROR_INCORRECT_STATE;
    memcpy(mW0, w0, sizeof(mW0));
    memcpy(mW1OrL, w1, kP256_FE_Length);
    mIsVerifier = false;
    // Unlike the verifier, the prover must still produce X, so ComputeRoundTwo stays refused until
    // ComputeRoundOne has succeeded.
    mState = State::kStarted;
    return CHIP_NO_ERROR;
}

// Fixes the ephemeral scalar so that a run can be reproduced, as the test vectors need. Call it
// after Init, whose Clear would drop it, and before the round that uses the scalar.
CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::SetRandomScalar(const uint8_t scalar[kP256_FE_Length]) {
    memcpy(mScalar, scalar, sizeof(mScalar));
    mHaveFixedScalar = true;
    return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::ComputeRoundOne(uint8_t X[kP256_Point_Length]) {
    if(mIsVerifier || mState != State::kStarted) return CHIP_ERROR_INCORRECT_STATE;
    Work w;
    w.Read(w.w0, mW0);
    if(mHaveFixedScalar) {
        w.Read(w.scalar, mScalar);
    } else if(w.rc == 0) {
        w.rc = mbedtls_ecp_gen_privkey(&w.grp, &w.scalar, Rng, nullptr);
        // The generated x is kept because ComputeRoundTwo needs the same scalar for Z. The
        // verifier has no such step, as it uses its scalar within a single call.
        if(w.rc == 0) w.rc = mbedtls_mpi_write_binary(&w.scalar, mScalar, sizeof(mScalar));
    }
    // X = x*G + w0*M. A verifier holding the same w0 can subtract w0*M and is left with x*G.
    w.MulAdd(w.X, w.scalar, w.grp.G, w.w0, w.M);
    w.Write(w.X, X);
    if(w.rc != 0) return Fail(w.rc);
    // Round two hashes X into the transcript, and the prover's caller does not pass it in again.
    memcpy(mX, X, kP256_Point_Length);
    mState = State::kRoundOne;
    return CHIP_NO_ERROR;
}

// The verifier receives X here and returns Y with cB; the prover receives Y and returns cA. A
// failed call leaves the state at kRoundOne, so it can be repeated with another share.
CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::ComputeRoundTwo(const uint8_t peer[kP256_Point_Length],
                                                          uint8_t ownPoint[kP256_Point_Length],
                                                          uint8_t confirmation[kSHA256_Hash_Length]) {
    if(mState != State::kRoundOne) return CHIP_ERROR_INCORRECT_STATE;
    Work w;
    w.Read(w.w0, mW0);
    uint8_t X[kP256_Point_Length], Y[kP256_Point_Length], Z[kP256_Point_Length], V[kP256_Point_Length];
    if(mIsVerifier) {
        // Y = y*G + w0*N; Z = y*(X - w0*M); V = y*L
        w.ReadPeer(w.X, peer);
        if(mHaveFixedScalar) {
            w.Read(w.scalar, mScalar);
        } else if(w.rc == 0) {
            w.rc = mbedtls_ecp_gen_privkey(&w.grp, &w.scalar, Rng, nullptr);
        }
        w.MulAdd(w.Y, w.scalar, w.grp.G, w.w0, w.N);
        w.Unblind(w.X, w.M);
        // T is now x*G, so Z = y*x*G. The prover reaches the same point as x*(y*G), and V matches
        // too, since y*L = y*w1*G = w1*(y*G).
        w.Mul(w.Z, w.scalar, w.T);
        if(w.rc == 0) w.rc = mbedtls_ecp_point_read_binary(&w.grp, &w.V, mW1OrL, kP256_Point_Length);
        w.Mul(w.V, w.scalar, w.V);
        memcpy(X, peer, sizeof(X));
        w.Write(w.Y, Y);
    } else {
        // Z = x*(Y - w0*N); V = w1*(Y - w0*N)
        w.ReadPeer(w.Y, peer);
        w.Read(w.scalar, mScalar);
        w.Read(w.w1, mW1OrL);
        w.Unblind(w.Y, w.N);
        w.Mul(w.Z, w.scalar, w.T);
        w.Mul(w.V, w.w1, w.T);
        memcpy(X, mX, sizeof(X));
        memcpy(Y, peer, sizeof(Y));
    }
    w.Write(w.Z, Z);
    w.Write(w.V, V);
    if(w.rc != 0) {
        // A peer point off the curve is the peer's fault.
        if(w.rc == MBEDTLS_ERR_ECP_INVALID_KEY || w.rc == MBEDTLS_ERR_ECP_BAD_INPUT_DATA)
            return CHIP_ERROR_INVALID_ARGUMENT;
        return Fail(w.rc);
    }

    // Both sides must add the same items in the same order. X comes before Y whatever the role,
    // which is why the branches above filled X and Y by meaning and not by who sent them.
    Hash_SHA256_stream tt;
    tt.Begin();
    AddToTranscript(tt, mContext, mContextLength);
    AddToTranscript(tt, nullptr, 0);  // prover identity: none
    AddToTranscript(tt, nullptr, 0);  // verifier identity: none
    AddToTranscript(tt, kM, sizeof(kM));
    AddToTranscript(tt, kN, sizeof(kN));
    AddToTranscript(tt, X, sizeof(X));
    AddToTranscript(tt, Y, sizeof(Y));
    AddToTranscript(tt, Z, sizeof(Z));
    AddToTranscript(tt, V, sizeof(V));
    AddToTranscript(tt, mW0, sizeof(mW0));
    uint8_t hash[kSHA256_Hash_Length];
    MutableByteSpan hashSpan(hash, sizeof(hash));
    CHIP_ERROR err = tt.Finish(hashSpan);
    // Ka is the first half, Ke the second.
    uint8_t kc[32];
    // The terminating NUL is left out by sizeof - 1, so the info is 16 bytes. The 32 derived bytes
    // split into KcA (0 to 15) and KcB (16 to 31).
    static const char kInfo[] = "ConfirmationKeys";
    if(err == CHIP_NO_ERROR)
        err = HKDF_sha().HKDF_SHA256(hash, 16, nullptr, 0, (const uint8_t*)kInfo, sizeof(kInfo) - 1, kc, sizeof(kc));
    memcpy(mKe, hash + 16, sizeof(mKe));
    // cA = HMAC(KcA, Y), cB = HMAC(KcB, X)
    uint8_t cA[kSHA256_Hash_Length], cB[kSHA256_Hash_Length];
    if(err == CHIP_NO_ERROR) err = HMAC_sha().HMAC_SHA256(kc, 16, Y, sizeof(Y), cA, sizeof(cA));
    if(err == CHIP_NO_ERROR) err = HMAC_sha().HMAC_SHA256(kc + 16, 16, X, sizeof(X), cB, sizeof(cB));
    // The wipes come before the error test, so a failed hash, HKDF or HMAC also leaves none of
    // these buffers behind.
    mbedtls_platform_zeroize(kc, sizeof(kc));
    mbedtls_platform_zeroize(hash, sizeof(hash));
    mbedtls_platform_zeroize(Z, sizeof(Z));
    mbedtls_platform_zeroize(V, sizeof(V));
    if(err != CHIP_NO_ERROR) return err;
    // The prover's own share already went out in round one, so ownPoint is not written for it and
    // may be null.
    if(mIsVerifier) memcpy(ownPoint, Y, sizeof(Y));
    // Each side sends the MAC over the share it received and keeps the other one to compare with
    // what the peer sends.
    memcpy(confirmation, mIsVerifier ? cB : cA, kSHA256_Hash_Length);
    memcpy(mExpectedConfirmation, mIsVerifier ? cA : cB, kSHA256_Hash_Length);
    mState = State::kRoundTwo;
    return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::KeyConfirm(const uint8_t peerConfirmation[kSHA256_Hash_Length]) {
    if(mState != State::kRoundTwo) return CHIP_ERROR_INCORRECT_STATE;
    uint8_t diff = 0;
    // Collects the differences of all 32 bytes without an early exit, so the running time does not
    // show where the first mismatch lies. A single wrong top bit leaves diff = 0x80.
    for(size_t i = 0; i < kSHA256_Hash_Length; i++) diff |= (uint8_t)(peerConfirmation[i] ^ mExpectedConfirmation[i]);
    if(diff != 0) return CHIP_ERROR_INTEGRITY_CHECK_FAILED;
    mState = State::kConfirmed;
    return CHIP_NO_ERROR;
}

// Gives out Ke only after KeyConfirm has succeeded. On entry length is the room in out; on success
// it becomes the number of bytes written.
CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::GetKeys(uint8_t* out, size_t& length) {
    if(mState != State::kConfirmed) return CHIP_ERROR_INCORRECT_STATE;
    if(length < sizeof(mKe)) return CHIP_ERROR_BUFFER_TOO_SMALL;
    memcpy(out, mKe, sizeof(mKe));
    length = sizeof(mKe);
    return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::ComputeW0W1(uint32_t passcode, ByteSpan salt, uint32_t iterations,
                                                      uint8_t w0[kP256_FE_Length], uint8_t w1[kP256_FE_Length]) {
    uint8_t pass[4];
    // The passcode is hashed as four little-endian bytes: 1000 (0x3E8) becomes E8 03 00 00.
    for(size_t i = 0; i < 4; i++) pass[i] = (uint8_t)(passcode >> (8 * i));
    uint8_t ws[2 * kSpake2p_WS_Length];
    CHIP_ERROR err =
        PBKDF2_sha256().pbkdf2_sha256(pass, sizeof(pass), salt.data(), salt.size(), iterations, sizeof(ws), ws);
    if(err != CHIP_NO_ERROR) return err;
    Work w;
    if(w.rc == 0) w.rc = mbedtls_mpi_read_binary(&w.t, ws, kSpake2p_WS_Length);
    // Each half of the PBKDF2 output is reduced modulo the group order, so the result fits 32
    // bytes; a smaller value is padded with leading zeros when written.
    if(w.rc == 0) w.rc = mbedtls_mpi_mod_mpi(&w.w0, &w.t, &w.grp.N);
    if(w.rc == 0) w.rc = mbedtls_mpi_read_binary(&w.t, ws + kSpake2p_WS_Length, kSpake2p_WS_Length);
    if(w.rc == 0) w.rc = mbedtls_mpi_mod_mpi(&w.w1, &w.t, &w.grp.N);
    if(w.rc == 0) w.rc = mbedtls_mpi_write_binary(&w.w0, w0, kP256_FE_Length);
    if(w.rc == 0) w.rc = mbedtls_mpi_write_binary(&w.w1, w1, kP256_FE_Length);
    mbedtls_platform_zeroize(ws, sizeof(ws));
    return w.rc == 0 ? CHIP_NO_ERROR : Fail(w.rc);
}

// Derives what a verifier stores: w0 and L = w1*G. The point lets it check a prover without
// holding w1, so w1 is wiped here and not returned.
CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::ComputeVerifier(uint32_t passcode, ByteSpan salt, uint32_t iterations,
                                                          uint8_t w0[kP256_FE_Length], uint8_t L[kP256_Point_Length]) {
    uint8_t w1[kP256_FE_Length];
    CHIP_ERROR err = ComputeW0W1(passcode, salt, iterations, w0, w1);
    if(err != CHIP_NO_ERROR) return err;
    Work w;
    w.Read(w.w1, w1);
    w.Mul(w.V, w.w1, w.grp.G);
    w.Write(w.V, L);
    mbedtls_platform_zeroize(w1, sizeof(w1));
    return w.rc == 0 ? CHIP_NO_ERROR : Fail(w.rc);
}

}  // namespace chip::Crypto
