/**
 * @file access_control.h
 * Access control: the fabric-scoped entries (privilege, authentication mode,
 * subjects, targets) and the check every interaction passes. A PASE
 * commissioner holds Administer; a CASE subject holds what an entry of its
 * fabric grants to its node ID or to one of its CASE Authenticated Tags.
 * Nothing is granted by default. Runs on the stack's thread.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "im/data_model.h"
#include "support/chip_error.h"

namespace chip::Access {

constexpr size_t kMaxEntries = 12;  // across all fabrics; at least 4 per fabric are promised
constexpr size_t kEntriesPerFabric = 4;
constexpr size_t kSubjectsPerEntry = 4;
constexpr size_t kTargetsPerEntry = 3;

struct Target {
    bool hasCluster = false, hasEndpoint = false;
    app::ClusterId cluster = 0;
    app::EndpointId endpoint = 0;
};

struct Entry {
    FabricIndex fabricIndex = kUndefinedFabricIndex;
    Privilege privilege = Privilege::kView;
    AuthMode authMode = AuthMode::kCase;
    uint64_t subjects[kSubjectsPerEntry] = {};
    size_t subjectCount = 0;  // none: every subject of the fabric with this mode
    Target targets[kTargetsPerEntry];
    size_t targetCount = 0;  // none: every endpoint and cluster
};

/* A CASE Authenticated Tag as node IDs carry it: 0xFFFFFFFD in the upper 32 bits. */
bool IsCASEAuthTag(uint64_t subject);

class AccessControlTable : public AccessControl {
public:
    /* CHIP_ERROR_NO_MEMORY when the fabric or the table is full, CHIP_ERROR_INVALID_ARGUMENT for
     * an entry that cannot be valid (no fabric, a Group entry with PASE's privilege...). */
    CHIP_ERROR AddEntry(const Entry& entry);
    /* The entries of one fabric, in order; replacing them all is how the ACL attribute is written. */
    CHIP_ERROR ReplaceFabricEntries(FabricIndex fabric, const Entry* entries, size_t count);
    size_t EntryCount(FabricIndex fabric) const;
    const Entry* EntryAt(FabricIndex fabric, size_t index) const;
    void RemoveFabric(FabricIndex fabric);

    bool Check(const SubjectDescriptor& subject, app::EndpointId endpoint, app::ClusterId cluster,
               Privilege privilege) override;

private:
    static bool Valid(const Entry& entry);
    Entry mEntries[kMaxEntries];
    size_t mCount = 0;
};

}  // namespace chip::Access
