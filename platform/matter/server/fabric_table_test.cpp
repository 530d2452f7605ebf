/*
 * Takes a FabricTable through adding, committing, reloading and deleting fabrics, with a
 * MemoryStore in place of persistent storage. Commissioner plays the other side: it asks the table
 * for a CSR, hands over its root, issues a NOC for the pending key and optionally commits. A
 * reboot is imitated by running Init on a second table over the same store, so what that table
 * shows came from the stored records. Other tests damage those records or refuse an addition, and
 * check which fabrics remain.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "credentials/cert_builder_test_support.h"
#include "server/fabric_table.h"
#include "server/memory_store_test_support.h"
#include "testing/matter_test_support.h"

namespace {

using namespace chip;
using cert_test::Bytes;
using server_test::MemoryStore;

struct Removed : FabricTable::Delegate {
    std::vector<FabricIndex> removed;
    void OnFabricRemoved(const FabricTable&, FabricIndex index) override { removed.push_back(index); }
};

const uint8_t kEpoch[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

/* A commissioner: its root key and certificate, issuing NOCs for what a CSR asks. */
struct Commissioner {
    // The same key signs the root certificate and the NOCs issued later, so two Commissioners with
    // equal fabric IDs still stand for different fabrics.
    Crypto::P256Keypair rootKey;
    Bytes root;
    uint64_t fabricId;
    explicit Commissioner(uint64_t fabric) : fabricId(fabric) {
        rootKey.Initialize();
        root = cert_test::MakeRoot(rootKey, 1);
    }
    /* Runs CSR, root, NOC and commit on `table`; the new index, or 0 if a step refused. */
    FabricIndex Commission(FabricTable& table, uint64_t node, bool commit = true) {
        uint8_t csr[Crypto::kMaxCSRLength];
        size_t csrLength = sizeof(csr);
        EXPECT_EQ(table.AllocatePendingOperationalKey(csr, csrLength), CHIP_NO_ERROR);
        // Must follow the CSR step, because PublicKeyOf dereferences the pending key, which is
        // nullptr before it.
        Crypto::P256PublicKey key = PublicKeyOf(table);
        EXPECT_EQ(table.AddNewPendingTrustedRootCert(ByteSpan(root.data(), root.size())), CHIP_NO_ERROR);
        Bytes noc = cert_test::MakeNoc(key, node, fabricId, root, rootKey);
        FabricIndex index = 0;
        // The empty span means the NOC is signed directly by the root, with no ICAC. Returning 0
        // cannot be confused with success, as the table gives out indices from 1.
        if(table.AddNewPendingFabric(ByteSpan(noc.data(), noc.size()), ByteSpan(), ByteSpan(kEpoch), 0xFFF1, index) !=
           CHIP_NO_ERROR)
            return 0;
        if(commit) {
            EXPECT_EQ(table.CommitPendingFabricData(), CHIP_NO_ERROR);
        }
        return index;
    }
    // The CSR's key: a real commissioner reads it from the CSR; the test asks the table.
    static Crypto::P256PublicKey PublicKeyOf(FabricTable& table);
};

Crypto::P256PublicKey Commissioner::PublicKeyOf(FabricTable& table) { return *table.PendingOperationalKey(); }

TEST(FabricTableTest, AddsCommitsReloadsAndDeletes) {
    matter_test::OnChip([] {
        MemoryStore store;
        auto table = std::make_unique<FabricTable>();
        ASSERT_EQ(table->Init(&store), CHIP_NO_ERROR);
        Commissioner a(0xA), b(0xB);
        FabricIndex ia = a.Commission(*table, 0x11), ib = b.Commission(*table, 0x22);
        ASSERT_NE(ia, 0);
        ASSERT_NE(ib, 0);
        EXPECT_NE(ia, ib);
        ASSERT_EQ(table->SetFabricLabel(ib, CharSpanFromCString("desk")), CHIP_NO_ERROR);
        // The node ID differs this time, which shows that root and fabric ID alone decide what
        // counts as a duplicate.
        EXPECT_EQ(a.Commission(*table, 0x33), 0) << "the same root and fabric ID twice";

        auto reloaded = std::make_unique<FabricTable>();
        ASSERT_EQ(reloaded->Init(&store), CHIP_NO_ERROR);
        ASSERT_EQ(reloaded->FabricCount(), 2u);
        const FabricInfo* f = reloaded->FindFabricWithIndex(ib);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->fabricId, 0xBu);
        EXPECT_EQ(f->nodeId, 0x22u);
        EXPECT_EQ(f->vendorId, 0xFFF1);
        EXPECT_STREQ(f->label, "desk");
        EXPECT_TRUE(f->operationalKey.Pubkey().Matches(table->FindFabricWithIndex(ib)->operationalKey.Pubkey()));
        // The view's key pointer must lead into the reloaded table's own record. `ib` was
        // committed second, so it is at position 1.
        EXPECT_EQ(reloaded->FabricAt(1)->operationalKey, &f->operationalKey);

        Removed removed;
        reloaded->SetDelegate(&removed);
        // `ia` is in the first slot, so deleting it moves `ib` down and tests the shift as well as
        // the removal.
        ASSERT_EQ(reloaded->Delete(ia), CHIP_NO_ERROR);
        EXPECT_EQ(removed.removed, std::vector<FabricIndex>{ia});
        EXPECT_EQ(reloaded->FabricCount(), 1u);
        EXPECT_EQ(reloaded->FindFabricWithIndex(ib)->nodeId, 0x22u) << "the other fabric is intact";
        // rfind with position 0 matches only at the start of the key, so this finds parts left
        // over from `ia`. The table writes indices in hexadecimal and to_string in decimal, which
        // agree for an index as small as this one.
        for(const auto& kv : store.values)
            EXPECT_NE(kv.first.rfind("f/" + std::to_string(ia) + "/", 0), 0u) << kv.first;
        reloaded->DeleteAllFabrics();
        EXPECT_EQ(reloaded->FabricCount(), 0u);
        EXPECT_EQ(store.values.size(), 1u) << "only the empty index list is left";
    });
}

/* A stand-in for the crypto engine's wrapping: XOR with a device key and a tag. */
struct XorWrapper : KeyWrapper {
    // Makes Unwrap fail even for data that Wrap produced, while Wrap keeps working.
    bool broken = false;
    CHIP_ERROR Wrap(const uint8_t* key, size_t length, uint8_t* out, size_t& outLength) override {
        // One byte more than the key is needed for the tag in front, so a key of 97 bytes is
        // stored as 98.
        if(outLength < length + 1) return CHIP_ERROR_BUFFER_TOO_SMALL;
        out[0] = 0xA5;
        for(size_t i = 0; i < length; i++) out[1 + i] = key[i] ^ 0x5C;
        outLength = length + 1;
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR Unwrap(const uint8_t* wrapped, size_t length, uint8_t* out, size_t& outLength) override {
        if(broken || length < 1 || wrapped[0] != 0xA5 || outLength < length - 1)
            return CHIP_ERROR_INTEGRITY_CHECK_FAILED;
        for(size_t i = 1; i < length; i++) out[i - 1] = wrapped[i] ^ 0x5C;
        outLength = length - 1;
        return CHIP_NO_ERROR;
    }
};

TEST(FabricTableTest, OperationalKeysAreStoredWrappedWhenThePlatformWrapsThem) {
    matter_test::OnChip([] {
        MemoryStore store;
        XorWrapper wrapper;
        auto table = std::make_unique<FabricTable>();
        table->SetKeyWrapper(&wrapper);
        ASSERT_EQ(table->Init(&store), CHIP_NO_ERROR);
        Commissioner a(0xA);
        ASSERT_EQ(a.Commission(*table, 0x11), 1);
        Crypto::P256SerializedKeypair plain;
        table->FindFabricWithIndex(1)->operationalKey.Serialize(plain);
        const Bytes& stored = store.values["f/1/k"];
        ASSERT_EQ(stored.size(), plain.length + 1);
        // Offset 1 skips the tag, so the first 32 stored key bytes are compared with the private
        // scalar, which follows the 65-byte public key in the serialized pair.
        EXPECT_NE(memcmp(stored.data() + 1, plain.bytes + 65, 32), 0) << "the private scalar is not in the clear";

        auto reloaded = std::make_unique<FabricTable>();
        reloaded->SetKeyWrapper(&wrapper);
        ASSERT_EQ(reloaded->Init(&store), CHIP_NO_ERROR);
        EXPECT_EQ(reloaded->FabricCount(), 1u);
        wrapper.broken = true;  // the device key changed: the record cannot be opened
        auto unopened = std::make_unique<FabricTable>();
        unopened->SetKeyWrapper(&wrapper);
        ASSERT_EQ(unopened->Init(&store), CHIP_NO_ERROR);
        EXPECT_EQ(unopened->FabricCount(), 0u);
    });
}

TEST(FabricTableTest, RefusedOrRevertedAdditionsStoreNothing) {
    matter_test::OnChip([] {
        MemoryStore store;
        auto table = std::make_unique<FabricTable>();
        ASSERT_EQ(table->Init(&store), CHIP_NO_ERROR);
        // Both use fabric ID 0xA but have their own root keys, so a NOC from `other` can fail only
        // because of its signature and root.
        Commissioner a(0xA), other(0xA);
        uint8_t csr[Crypto::kMaxCSRLength];
        size_t csrLength = sizeof(csr);
        ASSERT_EQ(table->AllocatePendingOperationalKey(csr, csrLength), CHIP_NO_ERROR);
        ASSERT_EQ(table->AddNewPendingTrustedRootCert(ByteSpan(a.root.data(), a.root.size())), CHIP_NO_ERROR);
        FabricIndex index = 0;
        struct Case {
            const char* what;
            Bytes noc;
        } cases[] = {
            {"a NOC for another key",
             [&] {
                 Crypto::P256Keypair stranger;
                 stranger.Initialize();
                 return cert_test::MakeNoc(stranger.Pubkey(), 0x11, 0xA, a.root, a.rootKey);
             }()},
            {"a NOC not signed by the root",
             cert_test::MakeNoc(Commissioner::PublicKeyOf(*table), 0x11, 0xA, other.root, other.rootKey)},
            {"garbage", Bytes(40, 0x15)},
        };
        // One CSR and one root serve all the cases, which also shows that a refusal leaves them
        // usable and clears just the fabric.
        for(const auto& c : cases) {
            EXPECT_NE(table->AddNewPendingFabric(ByteSpan(c.noc.data(), c.noc.size()), ByteSpan(), ByteSpan(kEpoch),
                                                 0xFFF1, index),
                      CHIP_NO_ERROR)
                << c.what;
            EXPECT_FALSE(table->HasPendingFabric()) << c.what;
        }
        // Stops before the commit, so the fabric is pending and the store must still be empty
        // after the revert.
        EXPECT_NE(a.Commission(*table, 0x11, false), 0);
        table->RevertPendingFabricData();  // the fail-safe expired
        EXPECT_EQ(table->FabricCount(), 0u);
        EXPECT_TRUE(store.values.empty());
        EXPECT_EQ(table->CommitPendingFabricData(), CHIP_ERROR_INCORRECT_STATE);
    });
}

TEST(FabricTableTest, DamagedRecordsLeaveThatFabricOutAndKeepTheOthers) {
    matter_test::OnChip([] {
        MemoryStore pristine;
        {
            // The table goes out of scope once both fabrics are committed; only the store is used
            // from here on.
            auto table = std::make_unique<FabricTable>();
            table->Init(&pristine);
            Commissioner a(0xA), b(0xB);
            ASSERT_EQ(a.Commission(*table, 0x11), 1);
            ASSERT_EQ(b.Commission(*table, 0x22), 2);
        }
        struct Case {
            const char* what;
            std::function<void(MemoryStore&)> damage;
            // The number of fabrics Init should still load out of two. In the last case fabric 1
            // has all its parts, but its NOC does not chain to fabric 2's root, so it is the check
            // in Finish that rejects it.
            size_t fabrics;
        } cases[] = {
            {"intact", [](MemoryStore&) {}, 2},
            {"truncated NOC", [](MemoryStore& s) { s.values["f/1/n"].resize(20); }, 1},
            {"garbage key pair", [](MemoryStore& s) { s.values["f/2/k"] = Bytes(97, 0xFF); }, 1},
            {"key pair of the wrong size", [](MemoryStore& s) { s.values["f/2/k"].resize(96); }, 1},
            {"missing root", [](MemoryStore& s) { s.values.erase("f/1/r"); }, 1},
            {"label too long",
             [](MemoryStore& s) {
                 // Eight bytes of header, 40 of label and one closing byte make 49. That fits the
                 // 64-byte buffer in LoadFabric, so it is the label limit of 32 that refuses the
                 // record, not the read.
                 s.values["f/1/m"] = {0x15, 0x25, 0x00, 0xF1, 0xFF, 0x2C, 0x01, 40};
                 s.values["f/1/m"].resize(8 + 40, 'x');
                 s.values["f/1/m"].push_back(0x18);
             },
             1},
            {"index list of the wrong size",
             [](MemoryStore& s) {
                 // Claims two fabrics but holds one index: 2 bytes where 1 + 2 = 3 are required,
                 // so the whole list is rejected.
                 s.values["g/fidx"] = {2, 1};
             },
             0},
            {"index list all 0xFF", [](MemoryStore& s) { s.values["g/fidx"] = Bytes(6, 0xFF); }, 0},
            {"listed twice",
             [](MemoryStore& s) {
                 // The list is well formed, and the second 1 is skipped because that fabric is
                 // already loaded. Fabric 2 still has its records but is no longer listed.
                 s.values["g/fidx"] = {2, 1, 1};
             },
             1},
            {"a listed index without records",
             [](MemoryStore& s) {
                 // Index 7 has no records, so its load fails at the first read, and the two
                 // fabrics before it stay.
                 s.values["g/fidx"] = {3, 1, 2, 7};
             },
             2},
            {"records without a list entry",
             [](MemoryStore& s) {
                 // Fabric 1 keeps its records but is not listed, and so does not exist for the
                 // table.
                 s.values["g/fidx"] = {1, 2};
             },
             1},
            {"the other fabric's root swapped in", [](MemoryStore& s) { s.values["f/1/r"] = s.values["f/2/r"]; }, 1},
        };
        for(const auto& c : cases) {
            // A fresh copy for each case, so that one case's damage does not reach the next.
            MemoryStore store = pristine;
            c.damage(store);
            auto table = std::make_unique<FabricTable>();
            ASSERT_EQ(table->Init(&store), CHIP_NO_ERROR) << c.what;
            EXPECT_EQ(table->FabricCount(), c.fabrics) << c.what;
        }
    });
}

}  // namespace
