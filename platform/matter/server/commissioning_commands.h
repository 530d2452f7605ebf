/**
 * @file commissioning_commands.h
 * The commands a commissioner runs to make this node a member of its fabric:
 * ArmFailSafe, CommissioningComplete (General Commissioning), CSRRequest,
 * AddTrustedRootCertificate, AddNOC, UpdateFabricLabel and RemoveFabric
 * (Operational Credentials), with the standard's order rules and response
 * codes. Everything added is pending under the fail-safe until
 * CommissioningComplete; expiry undoes it. Runs on the stack's thread.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "access/access_control.h"
#include "server/commissioning_window_manager.h"
#include "server/fabric_table.h"
#include "server/fail_safe_context.h"

namespace chip::app {

/* General Commissioning's CommissioningErrorEnum. */
enum class CommissioningError : uint8_t {
    kOk = 0,
    kValueOutsideRange = 1,
    kInvalidAuthentication = 2,
    kNoFailSafe = 3,
    kBusyWithOtherAdmin = 4,
};

/* Operational Credentials' NodeOperationalCertStatusEnum. */
enum class NocStatus : uint8_t {
    kOk = 0,
    kInvalidPublicKey = 1,
    kInvalidNodeOpId = 2,
    kInvalidNOC = 3,
    kMissingCsr = 4,
    kTableFull = 5,
    kInvalidAdminSubject = 6,
    kFabricConflict = 9,
    kLabelConflict = 10,
    kInvalidFabricIndex = 11,
};

class CommissioningCommands : public FailSafeContext::Delegate {
public:
    /* The node's signing of what it proves to commissioners (the DAC's key, in the crypto engine). */
    class AttestationSigner {
    public:
        virtual CHIP_ERROR SignWithDeviceAttestationKey(ByteSpan message, Crypto::P256ECDSASignature& signature) = 0;

    protected:
        ~AttestationSigner() = default;
    };
    /* Told when commissioning completed or a fabric went. */
    class Delegate {
    public:
        virtual void OnCommissioningComplete(FabricIndex fabric) = 0;
        virtual void OnFailSafeExpired() = 0;

    protected:
        ~Delegate() = default;
    };

    void Init(SessionManager* sessions, FabricTable* fabrics, FailSafeContext* failSafe,
              CommissioningWindowManager* window, Access::AccessControlTable* acl, AttestationSigner* signer,
              Delegate* delegate);

    CommissioningError ArmFailSafe(const RequestContext& context, uint16_t expirySeconds, uint64_t breadcrumb);
    CommissioningError CommissioningComplete(const RequestContext& context);

    /* CSRRequest: NOCSRElements (CSR, nonce) in `elements`, signed with the attestation challenge. */
    Protocols::InteractionModel::Status CSRRequest(const RequestContext& context, ByteSpan nonce,
                                                   MutableByteSpan& elements, Crypto::P256ECDSASignature& signature);
    Protocols::InteractionModel::Status AddTrustedRootCertificate(const RequestContext& context, ByteSpan rcac);
    NocStatus AddNOC(const RequestContext& context, ByteSpan noc, ByteSpan icac, ByteSpan ipk, uint64_t caseAdminSubject,
                     uint16_t adminVendorId, FabricIndex& index);
    NocStatus UpdateFabricLabel(const RequestContext& context, CharSpan label);
    NocStatus RemoveFabric(FabricIndex index);

    void OnFailSafeTimerExpired(FabricIndex fabricIndex, bool addNocInvoked, bool updateNocInvoked) override;

private:
    FabricIndex Accessing(const RequestContext& context) const;

    SessionManager* mSessions = nullptr;
    FabricTable* mFabrics = nullptr;
    FailSafeContext* mFailSafe = nullptr;
    CommissioningWindowManager* mWindow = nullptr;
    Access::AccessControlTable* mAcl = nullptr;
    AttestationSigner* mSigner = nullptr;
    Delegate* mDelegate = nullptr;
    bool mCsrIssued = false;
    Access::Entry mPendingAdmin;  // the new fabric's administrator, granted on completion
    bool mHavePendingAdmin = false;
};

}  // namespace chip::app
