/**
 * @file commissioning_commands.cpp
 * Order rules and outcomes of the commissioning commands.
 */
#include "server/commissioning_commands.h"

#include <string.h>

#include "tlv/tlv_writer.h"

namespace chip::app {

using Protocols::InteractionModel::Status;

namespace {

// Carries out the commands that join this node to a fabric, as steps that build on each other
// under an armed fail-safe: CSRRequest makes a key, AddTrustedRootCertificate stages a root,
// AddNOC ties both into a pending fabric with an administrator, and CommissioningComplete commits
// it. Progress is kept partly in the fail-safe's flags and partly in mCsrIssued, while the staged
// data lives in the fabric table. If the timer runs out first, OnFailSafeTimerExpired takes the
// staged work back. UpdateFabricLabel and RemoveFabric do not ask for a fail-safe.
constexpr size_t kCsrNonceLength = 32;

/* An administrator subject: an operational node ID or a CASE Authenticated Tag. */
bool ValidAdminSubject(uint64_t subject) {
    // 0x1122334455667788 passes as a node ID. 0xFFFFFFFD00010001 is above that range but passes as
    // a tag with version 1; 0xFFFFFFFD00010000 fails, since a tag's low 16 bits are its version
    // and may not be 0.
    return (subject != 0 && subject <= 0xFFFFFFEFFFFFFFFFull) ||
           (Access::IsCASEAuthTag(subject) && (subject & 0xFFFF) != 0);
}

}  // namespace

// The pointers are kept, not owned, so the objects must outlive this one. Window, access table and
// delegate may be null, as their uses are guarded; a null signer makes CSRRequest fail. Sessions,
// fabrics and fail-safe are used unchecked and must be given.
void CommissioningCommands::Init(SessionManager* sessions, FabricTable* fabrics, FailSafeContext* failSafe,
                                 CommissioningWindowManager* window, Access::AccessControlTable* acl,
                                 AttestationSigner* signer, Delegate* delegate) {
    mSessions = sessions;
    mFabrics = fabrics;
    mFailSafe = failSafe;
    mWindow = window;
    mAcl = acl;
    mSigner = signer;
    mDelegate = delegate;
    mCsrIssued = false;
}

FabricIndex CommissioningCommands::Accessing(const RequestContext& context) const {
    const SessionInfo* info = mSessions->GetInfo(context.session);
    return info != nullptr ? info->fabricIndex : kUndefinedFabricIndex;
}

CommissioningError CommissioningCommands::ArmFailSafe(const RequestContext& context, uint16_t expirySeconds,
                                                      uint64_t breadcrumb) {
    bool pase = context.subject.authMode == Access::AuthMode::kPase;
    // While a window is open for a commissioner, no other administrator may start one.
    if(!mFailSafe->IsFailSafeArmed() && mWindow != nullptr && mWindow->IsCommissioningWindowOpen() && !pase)
        return CommissioningError::kBusyWithOtherAdmin;
    if(mFailSafe->ArmFailSafe(Accessing(context), expirySeconds) != CHIP_NO_ERROR)
        return CommissioningError::kBusyWithOtherAdmin;
    // An expiry of zero leaves the breadcrumb as it was.
    if(expirySeconds != 0) mFailSafe->SetBreadcrumb(breadcrumb);
    return CommissioningError::kOk;
}

CommissioningError CommissioningCommands::CommissioningComplete(const RequestContext& context) {
    if(context.subject.authMode != Access::AuthMode::kCase) return CommissioningError::kInvalidAuthentication;
    if(!mFailSafe->IsFailSafeArmed()) return CommissioningError::kNoFailSafe;
    FabricIndex fabric = Accessing(context);
    // Armed is not enough: the fail-safe must belong to the caller's fabric, so an administrator
    // of another fabric cannot complete this commissioning.
    if(!mFailSafe->IsFailSafeArmed(fabric)) return CommissioningError::kInvalidAuthentication;
    // Commit comes before disarming, so if it fails the fail-safe is still armed and its expiry
    // can undo the pending data. With no pending fabric there is nothing to commit and completion
    // goes ahead.
    if(mFabrics->HasPendingFabric() && mFabrics->CommitPendingFabricData() != CHIP_NO_ERROR)
        return CommissioningError::kValueOutsideRange;
    mFailSafe->DisarmFailSafe();
    mCsrIssued = false;
    if(mWindow != nullptr) mWindow->OnCommissioningComplete();
    // The commissioning sessions are done with: PASE gives way to the fabric's CASE.
    mSessions->ExpireAllPASESessions();
    if(mDelegate != nullptr) mDelegate->OnCommissioningComplete(fabric);
    return CommissioningError::kOk;
}

Status CommissioningCommands::CSRRequest(const RequestContext& context, ByteSpan nonce, MutableByteSpan& elements,
                                         Crypto::P256ECDSASignature& signature) {
    if(!mFailSafe->IsFailSafeArmed()) return Status::FailsafeRequired;
    if(nonce.size() != kCsrNonceLength) return Status::InvalidCommand;
    // Once a NOC was added or updated under this fail-safe, a new key would no longer match the
    // certificate, so no further CSR is made.
    if(mFailSafe->AddNocCommandHasBeenInvoked() || mFailSafe->UpdateNocCommandHasBeenInvoked())
        return Status::ConstraintError;
    uint8_t csr[Crypto::kMaxCSRLength];
    size_t csrLength = sizeof(csr);
    if(mFabrics->AllocatePendingOperationalKey(csr, csrLength) != CHIP_NO_ERROR) return Status::Failure;
    TLV::TLVWriter w;
    w.Init(elements);
    TLV::TLVType outer;
    CHIP_ERROR err = w.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer);
    if(err == CHIP_NO_ERROR) err = w.PutBytes(TLV::ContextTag(1), csr, csrLength);
    if(err == CHIP_NO_ERROR) err = w.Put(TLV::ContextTag(2), nonce);
    if(err == CHIP_NO_ERROR) err = w.EndContainer(outer);
    if(err != CHIP_NO_ERROR) return Status::ResourceExhausted;
    // The caller's span shrinks to the bytes written, so the signature below covers the encoding
    // and not the unused rest of the buffer.
    elements.reduce_size(w.GetLengthWritten());
    // Signed: the elements followed by the session's attestation challenge, proving this node made them.
    ByteSpan challenge = mSessions->AttestationChallenge(context.session);
    uint8_t tbs[600];
    // Both parts must fit in the 600 bytes before they are copied: a 16-byte challenge leaves room
    // for 584 bytes of elements.
    if(elements.size() + challenge.size() > sizeof(tbs) || mSigner == nullptr) return Status::Failure;
    memcpy(tbs, elements.data(), elements.size());
    memcpy(tbs + elements.size(), challenge.data(), challenge.size());
    if(mSigner->SignWithDeviceAttestationKey(ByteSpan(tbs, elements.size() + challenge.size()), signature) !=
       CHIP_NO_ERROR)
        return Status::Failure;
    // Set only after signing worked. If a first CSRRequest fails at the signature, a key may be
    // pending, yet AddNOC still answers kMissingCsr.
    mCsrIssued = true;
    return Status::Success;
}

Status CommissioningCommands::AddTrustedRootCertificate(const RequestContext&, ByteSpan rcac) {
    if(!mFailSafe->IsFailSafeArmed()) return Status::FailsafeRequired;
    if(mFailSafe->AddTrustedRootCertHasBeenInvoked()) return Status::ConstraintError;
    Credentials::ChipCertificateData root;
    // A root has no issuer above it, so its signature is checked with its own public key.
    if(Credentials::DecodeChipCert(rcac, root) != CHIP_NO_ERROR || !root.isCA ||
       Credentials::VerifyCertSignature(root, root.publicKey) != CHIP_NO_ERROR)
        return Status::InvalidCommand;
    if(mFabrics->AddNewPendingTrustedRootCert(rcac) != CHIP_NO_ERROR) return Status::InvalidCommand;
    // Marked only after the table took the certificate, so a refused one does not use up the
    // single root allowed per fail-safe.
    mFailSafe->SetAddTrustedRootCertInvoked();
    return Status::Success;
}

NocStatus CommissioningCommands::AddNOC(const RequestContext& context, ByteSpan noc, ByteSpan icac, ByteSpan ipk,
                                        uint64_t caseAdminSubject, uint16_t adminVendorId, FabricIndex& index) {
    // The checks from here to the key comparison change nothing, so after a refusal the
    // commissioner can try again with the same CSR and root.
    if(!mFailSafe->IsFailSafeArmed() || mFailSafe->AddNocCommandHasBeenInvoked() ||
       mFailSafe->UpdateNocCommandHasBeenInvoked())
        return NocStatus::kInvalidNOC;
    if(!mCsrIssued || mFabrics->PendingOperationalKey() == nullptr) return NocStatus::kMissingCsr;
    if(!mFailSafe->AddTrustedRootCertHasBeenInvoked()) return NocStatus::kInvalidNOC;
    if(mFabrics->CommittedFabricCount() >= kMaxFabrics) return NocStatus::kTableFull;
    if(!ValidAdminSubject(caseAdminSubject)) return NocStatus::kInvalidAdminSubject;
    Crypto::P256PublicKey nocKey;
    if(Credentials::ExtractPublicKeyFromChipCert(noc, nocKey) != CHIP_NO_ERROR) return NocStatus::kInvalidNOC;
    // The NOC must certify the key this node generated for the CSR, and no other.
    if(!nocKey.Matches(*mFabrics->PendingOperationalKey())) return NocStatus::kInvalidPublicKey;
    // On success this sets `index`, which the access entry, the fail-safe and the session below
    // all rely on.
    CHIP_ERROR err = mFabrics->AddNewPendingFabric(noc, icac, ipk, adminVendorId, index);
    if(err == CHIP_ERROR_DUPLICATE_KEY_ID) return NocStatus::kFabricConflict;
    if(err == CHIP_ERROR_NO_MEMORY) return NocStatus::kTableFull;
    if(err != CHIP_NO_ERROR) return NocStatus::kInvalidNOC;
    Access::Entry admin;
    admin.fabricIndex = index;
    admin.privilege = Access::Privilege::kAdminister;
    admin.authMode = Access::AuthMode::kCase;
    admin.subjects[0] = caseAdminSubject;
    admin.subjectCount = 1;
    if(mAcl != nullptr && mAcl->AddEntry(admin) != CHIP_NO_ERROR) {
        // Without its administrator entry nobody could manage the new fabric, so the fabric is
        // taken back too.
        mFabrics->RevertPendingFabricData();
        return NocStatus::kTableFull;
    }
    mFailSafe->SetAddNocCommandInvoked(index);
    // The commissioner's PASE session now belongs to the new fabric, as its fail-safe does.
    mSessions->SetFabricIndex(context.session, index);
    return NocStatus::kOk;
}

NocStatus CommissioningCommands::UpdateFabricLabel(const RequestContext& context, CharSpan label) {
    FabricIndex fabric = Accessing(context);
    if(mFabrics->FindFabricWithIndex(fabric) == nullptr) return NocStatus::kInvalidFabricIndex;
    for(size_t i = 0; i < mFabrics->CommittedFabricCount(); i++) {
        const FabricInfo* other = mFabrics->FabricInfoAt(i);
        // Say fabric 1 is labelled "Home". Fabric 2 asking for "Home" gets a conflict, fabric 1
        // may set "Home" again, and an empty label is never a conflict here.
        if(other->fabricIndex != fabric && !label.empty() && label.data_equal(CharSpanFromCString(other->label)))
            return NocStatus::kLabelConflict;
    }
    return mFabrics->SetFabricLabel(fabric, label) == CHIP_NO_ERROR ? NocStatus::kOk : NocStatus::kLabelConflict;
}

NocStatus CommissioningCommands::RemoveFabric(FabricIndex index) {
    if(mFabrics->FindFabricWithIndex(index) == nullptr) return NocStatus::kInvalidFabricIndex;
    // Access entries and sessions are tied to the index, so they must go with the fabric; left
    // behind, they would apply to whichever fabric next used that index.
    if(mAcl != nullptr) mAcl->RemoveFabric(index);
    mFabrics->Delete(index);
    mSessions->ExpireAllSessionsForFabric(index);
    return NocStatus::kOk;
}

void CommissioningCommands::OnFailSafeTimerExpired(FabricIndex fabricIndex, bool addNocInvoked, bool) {
    // Everything added under the fail-safe goes: the pending fabric, its access entries, its sessions.
    if(addNocInvoked) {
        // Done only after an AddNOC. Otherwise the index can be that of an existing fabric whose
        // administrator armed the fail-safe, and its entries and sessions must stay.
        if(mAcl != nullptr) mAcl->RemoveFabric(fabricIndex);
        mSessions->ExpireAllSessionsForFabric(fabricIndex);
    }
    // Runs in either case, because a key or a root may be pending without a NOC.
    mFabrics->RevertPendingFabricData();
    mCsrIssued = false;
    if(mDelegate != nullptr) mDelegate->OnFailSafeExpired();
}

}  // namespace chip::app
