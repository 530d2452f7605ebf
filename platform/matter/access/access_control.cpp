/**
 * @file access_control.cpp
 * Entry storage and the access check.
 */
#include "access/access_control.h"

namespace chip::Access {

namespace {

/* Administer grants everything; Manage Operate and View; Operate View; ProxyView View. */
bool Grants(Privilege held, Privilege wanted) {
    // Equality comes first because the switch covers only what a privilege implies beyond itself.
    // View held therefore grants View here and nothing more through the default branch.
    if(held == wanted) return true;
    switch(held) {
        case Privilege::kAdminister: return true;
        case Privilege::kManage: return wanted == Privilege::kOperate || wanted == Privilege::kView;
        case Privilege::kOperate:
        case Privilege::kProxyView: return wanted == Privilege::kView;
        default: return false;
    }
}

/* A tag (identifier in bits 31-16, version in 15-0) matches a node's tag of the same
 * identifier and at least that version. */
bool SubjectMatches(uint64_t entrySubject, uint64_t subject) {
    // An exact match serves plain node IDs and equal tags alike. Past this line both sides must be
    // tags, so a plain node ID can't match by its low 32 bits.
    if(entrySubject == subject) return true;
    if(!IsCASEAuthTag(entrySubject) || !IsCASEAuthTag(subject)) return false;
    uint32_t want = (uint32_t)entrySubject, have = (uint32_t)subject;
    // Entry tag 0xFFFFFFFD00010002 against subject 0xFFFFFFFD00010003: identifiers are both 1 and
    // version 3 >= 2, so it matches. Version 1 would fail.
    return (want >> 16) == (have >> 16) && (have & 0xFFFF) >= (want & 0xFFFF);
}

}  // namespace

bool IsCASEAuthTag(uint64_t subject) { return (subject >> 32) == 0xFFFFFFFDu; }

bool AccessControlTable::Valid(const Entry& e) {
    // The counts are bounded before the loops below use them as limits on the fixed arrays.
    if(e.fabricIndex == kUndefinedFabricIndex || e.subjectCount > kSubjectsPerEntry || e.targetCount > kTargetsPerEntry)
        return false;
    if(e.authMode != AuthMode::kCase && e.authMode != AuthMode::kGroup) return false;
    // Group members never administer.
    if(e.authMode == AuthMode::kGroup && e.privilege == Privilege::kAdminister) return false;
    for(size_t i = 0; i < e.targetCount; i++) {
        // Check treats an unset field as matching anything, so a target with neither field set
        // would open the whole node.
        if(!e.targets[i].hasCluster && !e.targets[i].hasEndpoint) return false;
    }
    for(size_t i = 0; i < e.subjectCount; i++) {
        if(e.subjects[i] == 0) return false;
    }
    return true;
}

CHIP_ERROR AccessControlTable::AddEntry(const Entry& entry) {
    if(!Valid(entry)) return CHIP_ERROR_INVALID_ARGUMENT;
    // Testing with == is enough: entries are added one at a time here, and ReplaceFabricEntries
    // keeps within the same two limits.
    if(mCount == kMaxEntries || EntryCount(entry.fabricIndex) == kEntriesPerFabric) return CHIP_ERROR_NO_MEMORY;
    mEntries[mCount++] = entry;
    return CHIP_NO_ERROR;
}

CHIP_ERROR AccessControlTable::ReplaceFabricEntries(FabricIndex fabric, const Entry* entries, size_t count) {
    if(count > kEntriesPerFabric) return CHIP_ERROR_NO_MEMORY;
    // The fabric's own entries are about to go, so their slots count as free. With 12 stored and 4
    // of them this fabric's, others is 8 and 4 new ones still fit.
    size_t others = mCount - EntryCount(fabric);
    if(others + count > kMaxEntries) return CHIP_ERROR_NO_MEMORY;
    for(size_t i = 0; i < count; i++) {
        // An entry naming a different fabric would slip past that fabric's limit and grant rights
        // there.
        if(!Valid(entries[i]) || entries[i].fabricIndex != fabric) return CHIP_ERROR_INVALID_ARGUMENT;
    }
    // Checked whole before anything changes: a refused write leaves the old entries.
    RemoveFabric(fabric);
    // The new entries go behind those of the other fabrics, in the order given. The source array
    // must not lie inside mEntries, since RemoveFabric has just shifted it.
    for(size_t i = 0; i < count; i++) mEntries[mCount++] = entries[i];
    return CHIP_NO_ERROR;
}

size_t AccessControlTable::EntryCount(FabricIndex fabric) const {
    size_t n = 0;
    for(size_t i = 0; i < mCount; i++) n += mEntries[i].fabricIndex == fabric;
    return n;
}

const Entry* AccessControlTable::EntryAt(FabricIndex fabric, size_t index) const {
    for(size_t i = 0; i < mCount; i++) {
        // The index counts down only on entries of this fabric, thanks to the short-circuit. With
        // fabrics 1, 2, 1 stored, index 1 of fabric 1 is slot 2. The pointer names a slot, whose
        // content changes when entries are removed or replaced.
        if(mEntries[i].fabricIndex == fabric && index-- == 0) return &mEntries[i];
    }
    return nullptr;
}

void AccessControlTable::RemoveFabric(FabricIndex fabric) {
    size_t kept = 0;
    for(size_t i = 0; i < mCount; i++) {
        // Compacts in place: kept never passes i, so no unread entry is overwritten, and the
        // survivors keep their order.
        if(mEntries[i].fabricIndex != fabric) mEntries[kept++] = mEntries[i];
    }
    mCount = kept;
}

bool AccessControlTable::Check(const SubjectDescriptor& subject, app::EndpointId endpoint, app::ClusterId cluster,
                               Privilege privilege) {
    // The commissioner on its PASE session administers the node it commissions.
    if(subject.authMode == AuthMode::kPase) return true;
    if(subject.authMode != AuthMode::kCase || subject.fabricIndex == kUndefinedFabricIndex) return false;
    for(size_t i = 0; i < mCount; i++) {
        const Entry& e = mEntries[i];
        if(e.fabricIndex != subject.fabricIndex || e.authMode != subject.authMode || !Grants(e.privilege, privilege))
            continue;
        bool subjectOk = e.subjectCount == 0;
        for(size_t s = 0; !subjectOk && s < e.subjectCount; s++)
            subjectOk = SubjectMatches(e.subjects[s], subject.subject);
        if(!subjectOk) continue;
        bool targetOk = e.targetCount == 0;
        for(size_t t = 0; !targetOk && t < e.targetCount; t++) {
            const Target& target = e.targets[t];
            targetOk = (!target.hasCluster || target.cluster == cluster) &&
                       (!target.hasEndpoint || target.endpoint == endpoint);
        }
        // One entry must satisfy privilege, subject and target together; parts of two entries
        // don't combine. Entries can't deny, so their order doesn't affect the result.
        if(targetOk) return true;
    }
    return false;
}

}  // namespace chip::Access
