/*
 * Tests the commissioning commands against real fabric, fail-safe and access tables, with an
 * in-memory store and a layer whose time the test moves forward. World wires these together, opens
 * a PASE session for the commissioner and offers short forms of the commands. One test walks the
 * steps through to a committed fabric; the other sends wrong or early input, then lets the
 * fail-safe run out and checks that nothing is left. The helpers build on each other: a NOC can be
 * made only after a successful CSR, and a CASE session needs the index of an added fabric.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "credentials/cert_builder_test_support.h"
#include "server/commissioning_commands.h"
#include "server/memory_store_test_support.h"
#include "testing/matter_test_support.h"
#include "tlv/tlv_reader.h"

namespace {

using namespace chip;
using namespace chip::app;
using cert_test::Bytes;
using Protocols::InteractionModel::Status;
using server_test::MemoryStore;

// Signs with a key the test can read, so the signature can be checked against its public half.
struct Dac : CommissioningCommands::AttestationSigner {
    Crypto::P256Keypair key;
    Dac() { key.Initialize(); }
    CHIP_ERROR SignWithDeviceAttestationKey(ByteSpan message, Crypto::P256ECDSASignature& signature) override {
        return key.ECDSA_sign_msg(message.data(), message.size(), signature);
    }
};

// Counts the callbacks, so a test can tell one call from none or several.
struct Told : CommissioningCommands::Delegate {
    int completed = 0, expired = 0;
    void OnCommissioningComplete(FabricIndex) override { completed++; }
    void OnFailSafeExpired() override { expired++; }
};

const uint8_t kIpk[16] = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
// Lies in the operational node ID range, so AddNOC accepts it as an administrator subject.
constexpr uint64_t kAdmin = 0x1122334455667788ull;

/* The device's commissioning state and a commissioner with its root. */
struct World : matter_test::TwoNodes {
    MemoryStore store;
    FabricTable fabrics;
    FailSafeContext failSafe;
    Access::AccessControlTable acl;
    Dac dac;
    Told told;
    CommissioningCommands commands;
    Crypto::P256Keypair rootKey;
    Bytes root;
    RequestContext pase, caseOnNewFabric;

    World() {
        fabrics.Init(&store);
        // Makes `commands` the fail-safe's delegate, which is how an expiry reaches
        // OnFailSafeTimerExpired.
        failSafe.Init(&layer, &commands);
        // The null window means the window checks in ArmFailSafe and CommissioningComplete are
        // skipped in these tests.
        commands.Init(&deviceSessions, &fabrics, &failSafe, nullptr, &acl, &dac, &told);
        rootKey.Initialize();
        root = cert_test::MakeRoot(rootKey, 1);
        SessionHandle onDevice;
        SecurePair(SecureSessionType::kPASE, 0, &onDevice);
        pase.subject.authMode = Access::AuthMode::kPase;
        pase.session = onDevice;
    }
    // Dereferences the pending key, so a CSRRequest must have succeeded first.
    Bytes NocForPendingKey(uint64_t node = 0x42) {
        return cert_test::MakeNoc(*fabrics.PendingOperationalKey(), node, 0xFAB, root, rootKey);
    }
    // Sends no intermediate certificate: the NOC is signed by the root itself. The assigned index
    // is dropped, and tests rely on the first fabric getting index 1.
    NocStatus AddNoc(const Bytes& noc, uint64_t admin = kAdmin) {
        FabricIndex index = 0;
        return commands.AddNOC(pase, ByteSpan(noc.data(), noc.size()), ByteSpan(), ByteSpan(kIpk), admin, 0xFFF1,
                               index);
    }
    // The length is a parameter so a test can send a wrong one; the array holds up to 40 bytes.
    // Elements and signature are thrown away, as callers need only the status and the pending key.
    Status Csr(size_t nonceLength = 32) {
        uint8_t nonce[40] = {1}, buf[400];
        MutableByteSpan elements(buf);
        Crypto::P256ECDSASignature sig;
        return commands.CSRRequest(pase, ByteSpan(nonce, nonceLength), elements, sig);
    }
    Status Root() { return commands.AddTrustedRootCertificate(pase, ByteSpan(root.data(), root.size())); }
    /* A CASE session on the fabric just added, as the commissioner would open. */
    void CaseOnFabric(FabricIndex index) {
        SessionHandle onDevice;
        SecurePair(SecureSessionType::kCASE, kAdmin, &onDevice);
        // Ties the session to the fabric by hand, since no CASE handshake runs here.
        // CommissioningComplete reads the fabric from the session, not from the subject set below.
        deviceSessions.SetFabricIndex(onDevice, index);
        caseOnNewFabric.subject = {Access::AuthMode::kCase, kAdmin, index};
        caseOnNewFabric.session = onDevice;
    }
};

TEST(CommissioningCommandsTest, TheStandardStepsMakeAFabricWithItsAdministrator) {
    matter_test::OnChip([] {
        auto world = std::make_unique<World>();  // message buffers: too big for the test thread's stack
        World& w = *world;
        ASSERT_EQ(w.commands.ArmFailSafe(w.pase, 60, 7), CommissioningError::kOk);
        uint8_t nonce[32] = {9, 9, 9}, buf[400];
        MutableByteSpan elements(buf);
        Crypto::P256ECDSASignature sig;
        ASSERT_EQ(w.commands.CSRRequest(w.pase, ByteSpan(nonce), elements, sig), Status::Success);
        // The elements and the session's challenge, signed with the DAC's key.
        Bytes tbs(elements.begin(), elements.end());
        // Rebuilds the byte string CSRRequest signed: elements first, challenge second. Any other
        // order would fail the check.
        ByteSpan challenge = w.deviceSessions.AttestationChallenge(w.pase.session);
        tbs.insert(tbs.end(), challenge.begin(), challenge.end());
        EXPECT_EQ(w.dac.key.Pubkey().ECDSA_validate_msg_signature(tbs.data(), tbs.size(), sig), CHIP_NO_ERROR);
        TLV::TLVReader r;
        r.Init(elements.data(), elements.size());
        TLV::TLVType outer;
        ASSERT_EQ(r.Next(), CHIP_NO_ERROR);
        ASSERT_EQ(r.EnterContainer(outer), CHIP_NO_ERROR);
        ASSERT_EQ(r.Next(TLV::ContextTag(1)), CHIP_NO_ERROR);
        EXPECT_GT(r.GetLength(), 100u) << "a DER CSR";

        ASSERT_EQ(w.Root(), Status::Success);
        EXPECT_EQ(w.Root(), Status::ConstraintError) << "one root per fail-safe";
        ASSERT_EQ(w.AddNoc(w.NocForPendingKey()), NocStatus::kOk);
        EXPECT_EQ(w.fabrics.CommittedFabricCount(), 0u) << "pending until CommissioningComplete";
        EXPECT_EQ(w.fabrics.FabricCount(), 1u) << "CASE already finds it";
        // The administrator's entry works before completion, so the commissioner can use it over
        // CASE while the fabric is still pending.
        EXPECT_TRUE(w.acl.Check({Access::AuthMode::kCase, kAdmin, 1}, 0, 0x3E, Access::Privilege::kAdminister));

        // Refused at the first check, before anything is committed or disarmed, so the same
        // command can succeed over CASE below.
        EXPECT_EQ(w.commands.CommissioningComplete(w.pase), CommissioningError::kInvalidAuthentication)
            << "completed over CASE only";
        w.CaseOnFabric(1);
        ASSERT_EQ(w.commands.CommissioningComplete(w.caseOnNewFabric), CommissioningError::kOk);
        EXPECT_EQ(w.fabrics.CommittedFabricCount(), 1u);
        EXPECT_FALSE(w.failSafe.IsFailSafeArmed());
        EXPECT_EQ(w.told.completed, 1);
        EXPECT_EQ(w.deviceSessions.GetInfo(w.pase.session), nullptr) << "the PASE session is done with";
        // 120 seconds, twice the 60 the fail-safe was armed for, so a timer still running would
        // have fired.
        w.layer.Advance(120000);
        EXPECT_EQ(w.told.expired, 0) << "a disarmed fail-safe never expires";
        // The session is CASE and passes the first check, so the answer comes from the disarmed
        // fail-safe.
        EXPECT_EQ(w.commands.CommissioningComplete(w.caseOnNewFabric), CommissioningError::kNoFailSafe);
    });
}

TEST(CommissioningCommandsTest, OutOfOrderOrWrongInputsAreRefusedAndExpiryUndoesAll) {
    matter_test::OnChip([] {
        auto world = std::make_unique<World>();  // message buffers: too big for the test thread's stack
        World& w = *world;
        EXPECT_EQ(w.Csr(), Status::FailsafeRequired);
        EXPECT_EQ(w.Root(), Status::FailsafeRequired);
        ASSERT_EQ(w.commands.ArmFailSafe(w.pase, 60, 0), CommissioningError::kOk);
        // The root stands in the NOC's place because no key is pending to certify yet. The missing
        // CSR is noticed before the certificate is parsed.
        EXPECT_EQ(w.AddNoc(w.root), NocStatus::kMissingCsr);
        EXPECT_EQ(w.Csr(31), Status::InvalidCommand);
        ASSERT_EQ(w.Csr(), Status::Success);
        // This NOC matches the pending key, so only the missing root can be the cause.
        EXPECT_EQ(w.AddNoc(w.NocForPendingKey()), NocStatus::kInvalidNOC) << "no root yet";
        ASSERT_EQ(w.Root(), Status::Success);
        Crypto::P256Keypair otherKey, otherRoot;
        otherKey.Initialize();
        otherRoot.Initialize();
        Bytes strangerRoot = cert_test::MakeRoot(otherRoot, 1);
        // Each row is stopped at a different point of AddNOC: the key comparison, the fabric
        // table, the subject check, and the extraction of the public key.
        struct Case {
            const char* what;
            Bytes noc;
            uint64_t admin;
            NocStatus expected;
        } cases[] = {
            {"a NOC for another key", cert_test::MakeNoc(otherKey.Pubkey(), 0x42, 0xFAB, w.root, w.rootKey), kAdmin,
             NocStatus::kInvalidPublicKey},
            {"a NOC from another root",
             cert_test::MakeNoc(*w.fabrics.PendingOperationalKey(), 0x42, 0xFAB, strangerRoot, otherRoot), kAdmin,
             NocStatus::kInvalidNOC},
            {"administrator 0", w.NocForPendingKey(), 0, NocStatus::kInvalidAdminSubject},
            {"garbage", Bytes(30, 0x15), kAdmin, NocStatus::kInvalidNOC},
        };
        // All rows run under one fail-safe with one CSR and one root, which works because a
        // refused AddNOC does not count as invoked.
        for(const auto& c : cases) EXPECT_EQ(w.AddNoc(c.noc, c.admin), c.expected) << c.what;
        EXPECT_FALSE(w.fabrics.HasPendingFabric());
        ASSERT_EQ(w.AddNoc(w.NocForPendingKey()), NocStatus::kOk);
        EXPECT_EQ(w.AddNoc(w.NocForPendingKey()), NocStatus::kInvalidNOC) << "one AddNOC per fail-safe";
        EXPECT_EQ(w.Csr(), Status::ConstraintError) << "no new CSR after AddNOC";

        // The commissioner gives up: the fail-safe runs out and everything goes.
        w.layer.Advance(61000);
        EXPECT_EQ(w.told.expired, 1);
        EXPECT_EQ(w.fabrics.FabricCount(), 0u);
        // Fabric 1's administrator entry was added at AddNOC, so the expiry has to remove it
        // explicitly.
        EXPECT_EQ(w.acl.EntryCount(1), 0u);
        EXPECT_TRUE(w.store.values.empty()) << "nothing was stored";
        EXPECT_EQ(w.commands.RemoveFabric(1), NocStatus::kInvalidFabricIndex);
    });
}

}  // namespace
