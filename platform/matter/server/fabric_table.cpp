/**
 * @file fabric_table.cpp
 * Fabric records in the store: "g/fidx" lists the indices; per fabric
 * "f/<index>/r", "/i", "/n" hold the certificates as received, "/m" the vendor
 * and label (TLV), "/g" the IPK epoch key and "/k" the operational key pair.
 * A record is checked as it loads: certificates chained, key matching the NOC.
 */
#include "server/fabric_table.h"

#include <stdio.h>
#include <string.h>

#include "support/logging.h"
#include "tlv/tlv_reader.h"
#include "tlv/tlv_writer.h"

namespace chip {

using namespace Credentials;

namespace {

const char kIndexKey[] = "g/fidx";
constexpr size_t kMaxStoredKeyLength = 160;  // a wrapped key pair: padding and the wrapping's own fields

// The index is written in hexadecimal: index 1 with part 'r' gives "f/1/r", index 26 gives
// "f/1a/r". Changing the format would orphan the records already stored.
void Key(char* out, size_t size, FabricIndex index, char part) { snprintf(out, size, "f/%x/%c", index, part); }

// `length` is set to the capacity before the call and is the value's length only after a
// successful read. Callers must not use it after an error.
CHIP_ERROR Read(PersistentStorageDelegate* s, FabricIndex index, char part, uint8_t* buf, uint16_t capacity,
                uint16_t& length) {
    char key[16];
    Key(key, sizeof(key), index, part);
    length = capacity;
    return s->SyncGetKeyValue(key, buf, length);
}

CHIP_ERROR Write(PersistentStorageDelegate* s, FabricIndex index, char part, const uint8_t* buf, uint16_t length) {
    char key[16];
    Key(key, sizeof(key), index, part);
    return s->SyncSetKeyValue(key, buf, length);
}

// Deletes by part letter without looking at the results, since a part may be absent: a fabric
// without an ICAC has no 'i', and a failed Store may have stopped halfway. NextFreeIndex hands out
// freed indices again, so an 'i' left behind would be loaded as part of a later fabric that has
// none. A new part letter must be added to kParts too.
void Erase(PersistentStorageDelegate* s, FabricIndex index) {
    static const char kParts[] = "rinmgk";
    for(const char* p = kParts; *p != '\0'; p++) {
        char key[16];
        Key(key, sizeof(key), index, *p);
        s->SyncDeleteKeyValue(key);
    }
}

}  // namespace

CHIP_ERROR FabricTable::Init(PersistentStorageDelegate* storage) {
    mStorage = storage;
    mCount = 0;
    // Drops a half-finished addition, so the table starts with only what the store holds.
    RevertPendingFabricData();
    uint8_t list[1 + kMaxFabrics];
    uint16_t length = sizeof(list);
    CHIP_ERROR err = storage->SyncGetKeyValue(kIndexKey, list, length);
    if(err == CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND) return CHIP_NO_ERROR;
    // The list is a count byte followed by that many indices, so its length must be exactly 1 +
    // count: {2, 1, 3} is 3 bytes and names fabrics 1 and 3. A damaged list is not an error to the
    // caller; the table just starts empty. The bound on the count also keeps the loop below inside
    // mFabrics.
    if(err != CHIP_NO_ERROR || length < 1 || list[0] > kMaxFabrics || length != 1 + list[0]) {
        ChipLogError(FabricTable, "Fabric index list damaged: no fabric loaded");
        return CHIP_NO_ERROR;
    }
    for(size_t i = 0; i < list[0]; i++) {
        FabricInfo& f = mFabrics[mCount];
        // Skips the undefined index and repeats. FindFabricWithIndex searches only the mCount
        // fabrics loaded so far, so the first mention of an index wins.
        if(list[1 + i] == kUndefinedFabricIndex || FindFabricWithIndex(list[1 + i]) != nullptr) continue;
        err = LoadFabric(list[1 + i], f);
        if(err != CHIP_NO_ERROR) {
            ChipLogError(FabricTable, "Fabric 0x%x record damaged (0x%lx): fabric left out", list[1 + i],
                         (unsigned long)err);
            // mCount stays as it is, so the next fabric loads into this same slot and the loaded
            // ones remain contiguous. LoadFabric resets the slot before it reads.
            continue;
        }
        mCount++;
    }
    return CHIP_NO_ERROR;
}

// Reads the parts one after another, and the first error skips the remaining reads through `err`.
// There is no early return before the key buffers are wiped. Finish then checks the parts against
// each other and fills the IDs and the CASE view, which are not stored.
CHIP_ERROR FabricTable::LoadFabric(FabricIndex index, FabricInfo& f) {
    f = FabricInfo();
    f.fabricIndex = index;
    CHIP_ERROR err = Read(mStorage, index, 'r', f.rcac, sizeof(f.rcac), f.rcacLength);
    if(err == CHIP_NO_ERROR) err = Read(mStorage, index, 'n', f.noc, sizeof(f.noc), f.nocLength);
    if(err == CHIP_NO_ERROR) {
        err = Read(mStorage, index, 'i', f.icac, sizeof(f.icac), f.icacLength);
        // Store writes no 'i' part for a fabric without an ICAC, so a missing one is normal here,
        // while a missing part elsewhere fails the load. The length is zeroed because Read had set
        // it to the buffer's capacity.
        if(err == CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND) {
            f.icacLength = 0;
            err = CHIP_NO_ERROR;
        }
    }
    uint16_t ipkLength = 0;
    if(err == CHIP_NO_ERROR) err = Read(mStorage, index, 'g', f.ipkEpochKey, sizeof(f.ipkEpochKey), ipkLength);
    if(err == CHIP_NO_ERROR && ipkLength != sizeof(f.ipkEpochKey)) err = CHIP_ERROR_INVALID_ARGUMENT;
    Crypto::P256SerializedKeypair key;
    uint8_t stored[kMaxStoredKeyLength];
    uint16_t storedLength = 0;
    if(err == CHIP_NO_ERROR) err = Read(mStorage, index, 'k', stored, sizeof(stored), storedLength);
    size_t keyLength = sizeof(key.bytes);
    // The record does not say whether its key is wrapped; the choice rests on mWrapper alone, as
    // it does in Store. The same kind of wrapper must therefore be set before Init as when the
    // fabric was stored.
    if(err == CHIP_NO_ERROR && mWrapper != nullptr) {
        err = mWrapper->Unwrap(stored, storedLength, key.bytes, keyLength);
    } else if(err == CHIP_NO_ERROR) {
        // A value too long for key.bytes counts as length 0, which keeps the copy inside the
        // buffer.
        keyLength = storedLength <= sizeof(key.bytes) ? storedLength : 0;
        memcpy(key.bytes, stored, keyLength);
    }
    key.length = keyLength;
    if(err == CHIP_NO_ERROR) err = f.operationalKey.Deserialize(key);
    memset(key.bytes, 0, sizeof(key.bytes));
    memset(stored, 0, sizeof(stored));
    uint8_t meta[64];
    uint16_t metaLength = 0;
    if(err == CHIP_NO_ERROR) err = Read(mStorage, index, 'm', meta, sizeof(meta), metaLength);
    if(err == CHIP_NO_ERROR) {
        TLV::TLVReader r;
        r.Init(meta, metaLength);
        TLV::TLVType outer;
        CharSpan label;
        err = r.Next(TLV::kTLVType_Structure, TLV::AnonymousTag());
        if(err == CHIP_NO_ERROR) err = r.EnterContainer(outer);
        if(err == CHIP_NO_ERROR) err = r.Next(TLV::ContextTag(0));
        if(err == CHIP_NO_ERROR) err = r.Get(f.vendorId);
        if(err == CHIP_NO_ERROR) err = r.Next(TLV::ContextTag(1));
        if(err == CHIP_NO_ERROR) err = r.Get(label);
        // The label's length comes from the store, so it is checked before the copy: 32 bytes and
        // the terminating zero just fill f.label.
        if(err == CHIP_NO_ERROR && label.size() > kMaxFabricLabelLength) err = CHIP_ERROR_INVALID_ARGUMENT;
        if(err == CHIP_NO_ERROR) {
            memcpy(f.label, label.data(), label.size());
            f.label[label.size()] = '\0';
        }
    }
    if(err != CHIP_NO_ERROR) return err;
    return Finish(f);
}

/* Checks a fabric's certificates and key and fills what derives from them. */
CHIP_ERROR FabricTable::Finish(FabricInfo& f) {
    ChainCheckResult chain;
    CHIP_ERROR err = ValidateChipCertChain(ByteSpan(f.rcac, f.rcacLength), ByteSpan(f.icac, f.icacLength),
                                           ByteSpan(f.noc, f.nocLength), 0, chain);
    Crypto::P256PublicKey nocKey;
    if(err == CHIP_NO_ERROR) err = ExtractPublicKeyFromChipCert(ByteSpan(f.noc, f.nocLength), nocKey);
    // Without this check a valid certificate chain could be paired with a private key it does not
    // belong to.
    if(err == CHIP_NO_ERROR && !nocKey.Matches(f.operationalKey.Pubkey())) err = CHIP_ERROR_INVALID_ARGUMENT;
    if(err == CHIP_NO_ERROR) err = ExtractPublicKeyFromChipCert(ByteSpan(f.rcac, f.rcacLength), f.rootKey);
    if(err == CHIP_NO_ERROR) err = GenerateCompressedFabricId(f.rootKey, chain.fabricId, f.compressedFabricId);
    CASEFabric& v = f.caseView;
    if(err == CHIP_NO_ERROR) err = DeriveGroupOperationalKey(ByteSpan(f.ipkEpochKey), f.compressedFabricId, v.ipk);
    if(err != CHIP_NO_ERROR) return err;
    f.fabricId = chain.fabricId;
    f.nodeId = chain.nodeId;
    v.fabricIndex = f.fabricIndex;
    v.fabricId = f.fabricId;
    v.nodeId = f.nodeId;
    v.rootKey = f.rootKey;
    v.rcac = ByteSpan(f.rcac, f.rcacLength);
    v.icac = ByteSpan(f.icac, f.icacLength);
    v.noc = ByteSpan(f.noc, f.nocLength);
    v.operationalKey = &f.operationalKey;
    return CHIP_NO_ERROR;
}

// CASE sees the fabric being added too: the commissioner completes commissioning over it.
size_t FabricTable::FabricCount() { return mCount + (HasPendingFabric() ? 1 : 0); }

// The pending fabric comes right after the committed ones. With two committed and one pending,
// FabricCount is 3, position 2 is the pending one and position 3 gives nullptr. FabricInfoAt and
// FindFabricWithIndex do not see it.
const CASEFabric* FabricTable::FabricAt(size_t index) {
    if(index < mCount) return &mFabrics[index].caseView;
    return index == mCount && HasPendingFabric() ? &mPending.caseView : nullptr;
}

size_t FabricTable::CommittedFabricCount() const { return mCount; }

const FabricInfo* FabricTable::FabricInfoAt(size_t position) const {
    return position < mCount ? &mFabrics[position] : nullptr;
}

const FabricInfo* FabricTable::FindFabricWithIndex(FabricIndex index) const {
    for(size_t i = 0; i < mCount; i++) {
        if(mFabrics[i].fabricIndex == index) return &mFabrics[i];
    }
    return nullptr;
}

FabricIndex FabricTable::NextFreeIndex() const {
    // Starts at 1 because 0 is the undefined index, and ends when the counter wraps round to 0. It
    // returns the lowest index not in use, so with 1 and 3 taken the answer is 2.
    for(FabricIndex i = 1; i != 0; i++) {
        if(FindFabricWithIndex(i) == nullptr) return i;
    }
    return kUndefinedFabricIndex;
}

CHIP_ERROR FabricTable::AllocatePendingOperationalKey(uint8_t* csr, size_t& csrLength) {
    CHIP_ERROR err = mPendingKey.Initialize();
    if(err == CHIP_NO_ERROR) err = mPendingKey.NewCertificateSigningRequest(csr, csrLength);
    // If either step fails the key counts as absent, and AddNewPendingFabric refuses until a later
    // call succeeds. Another successful call replaces the key, so a NOC made for the earlier CSR
    // no longer matches.
    mHavePendingKey = err == CHIP_NO_ERROR;
    return err;
}

CHIP_ERROR FabricTable::AddNewPendingTrustedRootCert(ByteSpan rcac) {
    ChipCertificateData root;
    // The size is tested first, so the copy below fits mPendingRoot. A refused certificate leaves
    // an earlier pending root in place. Whether the NOC chains to this root is checked later, in
    // Finish.
    if(rcac.size() > sizeof(mPendingRoot) || DecodeChipCert(rcac, root) != CHIP_NO_ERROR || !root.isCA)
        return CHIP_ERROR_INVALID_ARGUMENT;
    memcpy(mPendingRoot, rcac.data(), rcac.size());
    mPendingRootLength = (uint16_t)rcac.size();
    return CHIP_NO_ERROR;
}

CHIP_ERROR FabricTable::AddNewPendingFabric(ByteSpan noc, ByteSpan icac, ByteSpan ipkEpochKey, uint16_t vendorId,
                                            FabricIndex& index) {
    // The CSR and root steps must both have succeeded, and only one fabric can be pending at a
    // time.
    if(!mHavePendingKey || mPendingRootLength == 0 || HasPendingFabric()) return CHIP_ERROR_INCORRECT_STATE;
    // Ensures that a slot is free when CommitPendingFabricData takes mFabrics[mCount].
    if(mCount == kMaxFabrics) return CHIP_ERROR_NO_MEMORY;
    if(noc.size() > sizeof(mPending.noc) || icac.size() > sizeof(mPending.icac) || ipkEpochKey.size() != kIPKLength)
        return CHIP_ERROR_INVALID_ARGUMENT;
    FabricInfo& f = mPending;
    f = FabricInfo();
    memcpy(f.rcac, mPendingRoot, mPendingRootLength);
    f.rcacLength = mPendingRootLength;
    memcpy(f.noc, noc.data(), noc.size());
    f.nocLength = (uint16_t)noc.size();
    if(!icac.empty()) memcpy(f.icac, icac.data(), icac.size());
    f.icacLength = (uint16_t)icac.size();
    memcpy(f.ipkEpochKey, ipkEpochKey.data(), kIPKLength);
    f.vendorId = vendorId;
    Crypto::P256SerializedKeypair key;
    CHIP_ERROR err = mPendingKey.Serialize(key);
    if(err == CHIP_NO_ERROR) err = f.operationalKey.Deserialize(key);
    memset(key.bytes, 0, sizeof(key.bytes));
    // Set before Finish, which copies the index into the CASE view. From here HasPendingFabric is
    // true, so the error path below must reset the record.
    f.fabricIndex = NextFreeIndex();
    // The chain must lead to the new root, and the NOC must carry the key of our CSR.
    if(err == CHIP_NO_ERROR) err = Finish(f);
    // One fabric per root and fabric ID.
    for(size_t i = 0; err == CHIP_NO_ERROR && i < mCount; i++) {
        // Runs after Finish, which supplies both values compared. The same fabric ID under a
        // different root is a different fabric and is allowed, while another node ID on a known
        // fabric is still a duplicate.
        if(mFabrics[i].fabricId == f.fabricId && mFabrics[i].rootKey.Matches(f.rootKey))
            err = CHIP_ERROR_DUPLICATE_KEY_ID;
    }
    if(err != CHIP_NO_ERROR) {
        // Clears only the fabric. The pending key and root stay, so another NOC for the same CSR
        // can be tried.
        f = FabricInfo();
        return err;
    }
    index = f.fabricIndex;
    return CHIP_NO_ERROR;
}

// Writes the record's parts but not the index list, which is left to StoreIndexList.
// SetFabricLabel also comes through here and rewrites the whole record of a fabric already listed.
CHIP_ERROR FabricTable::Store(const FabricInfo& f) {
    uint8_t meta[64];
    TLV::TLVWriter w;
    w.Init(meta, sizeof(meta));
    TLV::TLVType outer;
    w.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer);
    w.Put(TLV::ContextTag(0), f.vendorId);
    w.PutString(TLV::ContextTag(1), f.label);
    w.EndContainer(outer);
    Crypto::P256SerializedKeypair key;
    CHIP_ERROR err = f.operationalKey.Serialize(key);
    uint8_t stored[kMaxStoredKeyLength];
    size_t storedLength = sizeof(stored);
    if(err == CHIP_NO_ERROR && mWrapper != nullptr) {
        err = mWrapper->Wrap(key.bytes, key.length, stored, storedLength);
    } else if(err == CHIP_NO_ERROR) {
        memcpy(stored, key.bytes, key.length);
        storedLength = key.length;
    }
    memset(key.bytes, 0, sizeof(key.bytes));
    // The records first, the index list last: a fabric exists once it is listed.
    if(err == CHIP_NO_ERROR) err = Write(mStorage, f.fabricIndex, 'r', f.rcac, f.rcacLength);
    if(err == CHIP_NO_ERROR && f.icacLength > 0) err = Write(mStorage, f.fabricIndex, 'i', f.icac, f.icacLength);
    if(err == CHIP_NO_ERROR) err = Write(mStorage, f.fabricIndex, 'n', f.noc, f.nocLength);
    if(err == CHIP_NO_ERROR) err = Write(mStorage, f.fabricIndex, 'g', f.ipkEpochKey, sizeof(f.ipkEpochKey));
    if(err == CHIP_NO_ERROR) err = Write(mStorage, f.fabricIndex, 'k', stored, (uint16_t)storedLength);
    if(err == CHIP_NO_ERROR) err = Write(mStorage, f.fabricIndex, 'm', meta, (uint16_t)w.GetLengthWritten());
    memset(stored, 0, sizeof(stored));
    return err;
}

CHIP_ERROR FabricTable::StoreIndexList() {
    uint8_t list[1 + kMaxFabrics];
    list[0] = (uint8_t)mCount;
    for(size_t i = 0; i < mCount; i++) list[1 + i] = mFabrics[i].fabricIndex;
    // Only the used part of the buffer is stored. With no fabrics that is the single byte 0, which
    // Init accepts as a valid empty list.
    return mStorage->SyncSetKeyValue(kIndexKey, list, (uint16_t)(1 + mCount));
}

CHIP_ERROR FabricTable::CommitPendingFabricData() {
    if(!HasPendingFabric()) return CHIP_ERROR_INCORRECT_STATE;
    CHIP_ERROR err = Store(mPending);
    if(err != CHIP_NO_ERROR) {
        // Removes the parts written before the failure. The fabric stays pending, so the caller
        // can commit again or revert.
        Erase(mStorage, mPending.fabricIndex);
        return err;
    }
    // The count grows before StoreIndexList, which lists the first mCount fabrics, and is taken
    // back if the list cannot be written.
    FabricInfo& slot = mFabrics[mCount++];
    Crypto::P256SerializedKeypair key;
    // The operational key is carried over in serialized form, separately from the assignment of
    // the record, and the temporary copy is wiped afterwards.
    mPending.operationalKey.Serialize(key);
    slot = mPending;
    slot.operationalKey.Deserialize(key);
    memset(key.bytes, 0, sizeof(key.bytes));
    Finish(slot);  // its views point into the slot now
    err = StoreIndexList();
    if(err != CHIP_NO_ERROR) {
        mCount--;
        Erase(mStorage, slot.fabricIndex);
        return err;
    }
    FabricIndex index = slot.fabricIndex;
    // Comes only once the list is stored, so the failures above keep the pending fabric. The
    // delegate is called after it and finds the fabric committed and none pending.
    RevertPendingFabricData();
    if(mDelegate != nullptr) mDelegate->OnFabricCommitted(*this, index);
    return CHIP_NO_ERROR;
}

void FabricTable::RevertPendingFabricData() {
    // Nothing has to be undone in the store, since only a commit writes there. Resetting the
    // record returns its index to undefined, which is what HasPendingFabric tests.
    mPending = FabricInfo();
    mPendingKey.Clear();
    mHavePendingKey = false;
    mPendingRootLength = 0;
}

CHIP_ERROR FabricTable::SetFabricLabel(FabricIndex index, CharSpan label) {
    if(label.size() > kMaxFabricLabelLength) return CHIP_ERROR_INVALID_ARGUMENT;
    FabricInfo* f = const_cast<FabricInfo*>(FindFabricWithIndex(index));
    if(f == nullptr) return CHIP_ERROR_INVALID_ARGUMENT;
    char old[kMaxFabricLabelLength + 1];
    memcpy(old, f->label, sizeof(old));
    memcpy(f->label, label.data(), label.size());
    f->label[label.size()] = '\0';
    CHIP_ERROR err = Store(*f);
    // Puts the old label back so that the table in memory does not show a name the caller was told
    // had failed.
    if(err != CHIP_NO_ERROR) memcpy(f->label, old, sizeof(old));
    return err;
}

CHIP_ERROR FabricTable::Delete(FabricIndex index) {
    FabricInfo* f = const_cast<FabricInfo*>(FindFabricWithIndex(index));
    if(f == nullptr) return CHIP_ERROR_INVALID_ARGUMENT;
    size_t position = (size_t)(f - mFabrics);
    // Out of the list first: a fabric half erased is never loaded again.
    for(size_t i = position; i + 1 < mCount; i++) {
        Crypto::P256SerializedKeypair key;
        mFabrics[i + 1].operationalKey.Serialize(key);
        mFabrics[i] = mFabrics[i + 1];
        mFabrics[i].operationalKey.Deserialize(key);
        memset(key.bytes, 0, sizeof(key.bytes));
        Finish(mFabrics[i]);
    }
    mCount--;
    mFabrics[mCount] = FabricInfo();
    CHIP_ERROR err = StoreIndexList();
    Erase(mStorage, index);
    if(mDelegate != nullptr) mDelegate->OnFabricRemoved(*this, index);
    return err;
}

// Deletes from the end, so no record has to be moved. Delete lowers mCount even when the store
// reports an error, which guarantees that the loop ends.
void FabricTable::DeleteAllFabrics() {
    while(mCount > 0) Delete(mFabrics[mCount - 1].fabricIndex);
}

}  // namespace chip
