/*
 * Exercises the access table through its public calls, without a network or stored state. One test
 * fills a table with entries of two fabrics and runs a list of requests through Check, then
 * removes a fabric and asks again. The other offers entries the table must refuse, fills one
 * fabric to its limit and shows that a failed replacement changes nothing. Both build their
 * entries with the same helper and give each listed case a label that is printed on failure.
 */
#include <gtest/gtest.h>

#include "access/access_control.h"

namespace {

using namespace chip;
using namespace chip::Access;

// Defaults give a CASE entry open to all subjects and targets of the fabric. The lists are copied
// without a bounds check, so pass at most kSubjectsPerEntry subjects and kTargetsPerEntry targets.
Entry Make(FabricIndex fabric, Privilege privilege, std::initializer_list<uint64_t> subjects = {},
           std::initializer_list<Target> targets = {}, AuthMode mode = AuthMode::kCase) {
    Entry e;
    e.fabricIndex = fabric;
    e.privilege = privilege;
    e.authMode = mode;
    for(uint64_t s : subjects) e.subjects[e.subjectCount++] = s;
    for(const Target& t : targets) e.targets[e.targetCount++] = t;
    return e;
}

SubjectDescriptor CaseSubject(FabricIndex fabric, uint64_t node) { return {AuthMode::kCase, node, fabric}; }

TEST(AccessControlTest, GrantsWhatEntriesOfTheSubjectsFabricSay) {
    AccessControlTable acl;
    Target onOff;
    onOff.hasCluster = true;
    onOff.cluster = 0x06;
    Target endpoint1;
    endpoint1.hasEndpoint = true;
    endpoint1.endpoint = 1;
    // ASSERT rather than EXPECT, because the cases below mean nothing unless all three entries are
    // stored.
    ASSERT_EQ(acl.AddEntry(Make(1, Privilege::kAdminister, {0x1111})), CHIP_NO_ERROR);
    ASSERT_EQ(acl.AddEntry(Make(1, Privilege::kOperate, {}, {onOff})), CHIP_NO_ERROR);
    // The subject is a tag with identifier 1 and version 2, which the tag cases below vary one
    // part at a time.
    ASSERT_EQ(acl.AddEntry(Make(2, Privilege::kView, {0xFFFFFFFD00010002ull}, {endpoint1})), CHIP_NO_ERROR);
    struct Case {
        const char* what;
        SubjectDescriptor subject;
        uint16_t endpoint;
        uint32_t cluster;
        Privilege wanted;
        bool granted;
    } cases[] = {
        {"administrator, anything", CaseSubject(1, 0x1111), 0, 0x3E, Privilege::kAdminister, true},
        {"administrator also views", CaseSubject(1, 0x1111), 1, 0x06, Privilege::kView, true},
        {"any node of fabric 1 operates On/Off", CaseSubject(1, 0x9999), 1, 0x06, Privilege::kOperate, true},
        {"but does not manage it", CaseSubject(1, 0x9999), 1, 0x06, Privilege::kManage, false},
        {"nor touch another cluster", CaseSubject(1, 0x9999), 1, 0x08, Privilege::kView, false},
        {"the same node on another fabric", CaseSubject(2, 0x1111), 0, 0x3E, Privilege::kView, false},
        {"a tag of a newer version", CaseSubject(2, 0xFFFFFFFD00010003ull), 1, 0x06, Privilege::kView, true},
        {"a tag of an older version", CaseSubject(2, 0xFFFFFFFD00010001ull), 1, 0x06, Privilege::kView, false},
        {"another tag", CaseSubject(2, 0xFFFFFFFD00020002ull), 1, 0x06, Privilege::kView, false},
        {"the tag off its endpoint", CaseSubject(2, 0xFFFFFFFD00010002ull), 0, 0x06, Privilege::kView, false},
        {"PASE administers", {AuthMode::kPase, 0, 0}, 0, 0x3E, Privilege::kAdminister, true},
        {"no authentication, nothing", {AuthMode::kNone, 0, 0}, 0, 0x28, Privilege::kView, false},
        {"CASE without a fabric", CaseSubject(0, 0x1111), 0, 0x28, Privilege::kView, false},
    };
    for(const auto& c : cases) {
        EXPECT_EQ(acl.Check(c.subject, c.endpoint, c.cluster, c.wanted), c.granted) << c.what;
    }
    // Fabric 2's entry sits behind the two removed ones and moves from slot 2 to slot 0. The last
    // check shows that it survives the move and still grants.
    acl.RemoveFabric(1);
    EXPECT_FALSE(acl.Check(CaseSubject(1, 0x1111), 0, 0x3E, Privilege::kView)) << "a removed fabric keeps nothing";
    EXPECT_TRUE(acl.Check(CaseSubject(2, 0xFFFFFFFD00010002ull), 1, 0x06, Privilege::kView));
}

TEST(AccessControlTest, RefusesInvalidEntriesAndKeepsOldOnesWhenAWriteFails) {
    AccessControlTable acl;
    Target empty;
    struct Case {
        const char* what;
        Entry entry;
    } cases[] = {
        {"no fabric", Make(0, Privilege::kView)},
        {"group administrators", Make(1, Privilege::kAdminister, {}, {}, AuthMode::kGroup)},
        {"PASE entries", Make(1, Privilege::kView, {}, {}, AuthMode::kPase)},
        {"a target naming nothing", Make(1, Privilege::kView, {}, {empty})},
        {"subject 0", Make(1, Privilege::kView, {0})},
    };
    // Besides the error code, this matters for the next loop: had a refused entry of fabric 1 been
    // stored, its four slots would not all be free.
    for(const auto& c : cases) EXPECT_EQ(acl.AddEntry(c.entry), CHIP_ERROR_INVALID_ARGUMENT) << c.what;
    // The same entry is added four times; duplicates are accepted and each takes a slot.
    for(size_t i = 0; i < kEntriesPerFabric; i++) ASSERT_EQ(acl.AddEntry(Make(1, Privilege::kView)), CHIP_NO_ERROR);
    EXPECT_EQ(acl.AddEntry(Make(1, Privilege::kView)), CHIP_ERROR_NO_MEMORY);
    // The valid entry stands first and the one with subject 0 second, so a replacement that wrote
    // while checking would be caught by the count below.
    Entry replacement[2] = {Make(1, Privilege::kAdminister, {0x1}), Make(1, Privilege::kView, {0})};
    EXPECT_EQ(acl.ReplaceFabricEntries(1, replacement, 2), CHIP_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(acl.EntryCount(1), kEntriesPerFabric) << "the old entries stay";
    // A count of 1 passes just the valid first entry, which takes the place of all four old ones.
    ASSERT_EQ(acl.ReplaceFabricEntries(1, replacement, 1), CHIP_NO_ERROR);
    EXPECT_EQ(acl.EntryCount(1), 1u);
    // The old entries held View, so reading Administer proves that the remaining entry is the new
    // one.
    EXPECT_EQ(acl.EntryAt(1, 0)->privilege, Privilege::kAdminister);
}

}  // namespace
