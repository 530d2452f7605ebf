/**
 * @file fabric_table.h
 * The fabrics this node belongs to: for each, its index, root public key,
 * fabric and node IDs, vendor, label, certificates as received, IPK and
 * operational key, kept in the persistent store. A new fabric is added in two
 * steps under the fail-safe (pending, then committed or reverted), so that an
 * expired fail-safe leaves nothing behind. A damaged record is logged and that
 * fabric treated as absent; the others load. Runs on the stack's thread.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "credentials/chip_cert.h"
#include "credentials/operational_identity.h"
#include "crypto/chip_crypto.h"
#include "secure_channel/case_session.h"
#include "server/persistent_storage.h"

namespace chip {

constexpr size_t kMaxFabrics = 5;
constexpr size_t kMaxFabricLabelLength = 32;

struct FabricInfo {
    FabricIndex fabricIndex = kUndefinedFabricIndex;
    uint64_t fabricId = 0;
    uint64_t nodeId = 0;
    uint64_t compressedFabricId = 0;
    uint16_t vendorId = 0;
    char label[kMaxFabricLabelLength + 1] = "";
    Crypto::P256PublicKey rootKey;
    uint8_t rcac[Credentials::kMaxCHIPCertLength];
    uint16_t rcacLength = 0;
    uint8_t icac[Credentials::kMaxCHIPCertLength];
    uint16_t icacLength = 0;
    uint8_t noc[Credentials::kMaxCHIPCertLength];
    uint16_t nocLength = 0;
    uint8_t ipkEpochKey[Credentials::kIPKLength] = {};
    Crypto::P256Keypair operationalKey;
    CASEFabric caseView;  // what CASE needs, pointing into this record
};

/* Protects operational private keys at rest (the platform's crypto engine on the chip). */
class KeyWrapper {
public:
    /* `out` holds `outLength` bytes in; the wrapped length comes back. */
    virtual CHIP_ERROR Wrap(const uint8_t* key, size_t length, uint8_t* out, size_t& outLength) = 0;
    virtual CHIP_ERROR Unwrap(const uint8_t* wrapped, size_t length, uint8_t* out, size_t& outLength) = 0;

protected:
    ~KeyWrapper() = default;
};

class FabricTable : public CASEFabricProvider {
public:
    /* Operational keys are stored through `wrapper` when one is set (before Init). */
    void SetKeyWrapper(KeyWrapper* wrapper) { mWrapper = wrapper; }
    class Delegate {
    public:
        virtual void OnFabricRemoved(const FabricTable& table, FabricIndex index) = 0;
        virtual void OnFabricCommitted(const FabricTable&, FabricIndex) {}

    protected:
        ~Delegate() = default;
    };

    /* Loads what the store holds. */
    CHIP_ERROR Init(PersistentStorageDelegate* storage);
    void SetDelegate(Delegate* delegate) { mDelegate = delegate; }
    /* Committed fabrics and, for CASE, the one pending under the fail-safe. */
    size_t FabricCount() override;
    size_t CommittedFabricCount() const;
    const CASEFabric* FabricAt(size_t index) override;
    const FabricInfo* FindFabricWithIndex(FabricIndex index) const;
    const FabricInfo* FabricInfoAt(size_t position) const;

    /* The CSR step: a fresh operational key for the fabric to come; its DER CSR. */
    CHIP_ERROR AllocatePendingOperationalKey(uint8_t* csr, size_t& csrLength);
    /* The key of the last CSR, which the NOC to come must carry; nullptr before any. */
    const Crypto::P256PublicKey* PendingOperationalKey() const {
        return mHavePendingKey ? &mPendingKey.Pubkey() : nullptr;
    }
    CHIP_ERROR AddNewPendingTrustedRootCert(ByteSpan rcac);
    /* Checks the chain against the pending root and the NOC's key against the pending key; the
     * new fabric's index comes back. Nothing is stored until Commit. */
    CHIP_ERROR AddNewPendingFabric(ByteSpan noc, ByteSpan icac, ByteSpan ipkEpochKey, uint16_t vendorId,
                                   FabricIndex& index);
    CHIP_ERROR CommitPendingFabricData();
    void RevertPendingFabricData();
    bool HasPendingFabric() const { return mPending.fabricIndex != kUndefinedFabricIndex; }

    CHIP_ERROR SetFabricLabel(FabricIndex index, CharSpan label);
    CHIP_ERROR Delete(FabricIndex index);
    /* Every fabric removed (a factory reset), each reported to the delegate. */
    void DeleteAllFabrics();

private:
    CHIP_ERROR Store(const FabricInfo& fabric);
    CHIP_ERROR LoadFabric(FabricIndex index, FabricInfo& fabric);
    CHIP_ERROR StoreIndexList();
    CHIP_ERROR Finish(FabricInfo& fabric);
    FabricIndex NextFreeIndex() const;

    PersistentStorageDelegate* mStorage = nullptr;
    Delegate* mDelegate = nullptr;
    KeyWrapper* mWrapper = nullptr;
    FabricInfo mFabrics[kMaxFabrics];
    size_t mCount = 0;
    // The fabric being added under the fail-safe.
    FabricInfo mPending;
    Crypto::P256Keypair mPendingKey;
    bool mHavePendingKey = false;
    uint8_t mPendingRoot[Credentials::kMaxCHIPCertLength];
    uint16_t mPendingRootLength = 0;
};

}  // namespace chip
