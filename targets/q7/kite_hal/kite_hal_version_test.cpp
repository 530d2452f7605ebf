// The version record the build fills in, and its getters.
#include "kite_hal_version.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace {

// Empty text passes, so length or emptiness needs a check of its own. The cast keeps negative char
// values away from the ctype functions, which accept only EOF and unsigned char values.
bool all_of(const std::string& text, int (*accept)(int)) {
    for(char c : text) {
        if(!accept(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// Upper-case digits are refused: "0123abcd" passes, "0123ABCD" does not.
int is_lower_hex(int c) { return std::isdigit(c) || (c >= 'a' && c <= 'f'); }

TEST(Version, RecordHoldsTheBuildIdentity) {
    const Version* v = kite_hal_version_get_firmware_version();
    ASSERT_EQ(v, version_get());
    EXPECT_EQ(v->magic, 0xBE40);
    EXPECT_EQ(v->major, 1);
    EXPECT_EQ(v->minor, 1);
    std::string hash = v->git_hash;
    EXPECT_EQ(hash.size(), 8u);
    EXPECT_TRUE(all_of(hash, is_lower_hex)) << hash;
    std::string date = v->build_date;
    // ASSERT stops the case here, because the indexing and substr() calls below need all ten
    // characters.
    ASSERT_EQ(date.size(), 10u) << date;
    EXPECT_EQ(date[4], '-');
    EXPECT_EQ(date[7], '-');
    EXPECT_TRUE(all_of(date.substr(0, 4) + date.substr(5, 2) + date.substr(8, 2), isdigit)) << date;
    EXPECT_FALSE(std::string(v->git_branch).empty());
    EXPECT_FALSE(std::string(v->version).empty());
    EXPECT_FALSE(std::string(v->firmware_origin).empty());
    EXPECT_FALSE(std::string(v->git_origin).empty());
}

TEST(Version, GettersReadTheRecordAndFallBackToTheBuildValues) {
    const Version* v = version_get();
    // The second pass hands in null, for which the getters must return the build's own values.
    for(const Version* given : {v, static_cast<const Version*>(nullptr)}) {
        EXPECT_STREQ(version_get_githash(given), v->git_hash);
        EXPECT_STREQ(version_get_gitbranch(given), v->git_branch);
        EXPECT_STREQ(version_get_builddate(given), v->build_date);
        EXPECT_STREQ(version_get_version(given), v->version);
        EXPECT_STREQ(version_get_firmware_origin(given), v->firmware_origin);
        EXPECT_STREQ(version_get_git_origin(given), v->git_origin);
        EXPECT_EQ(version_get_target(given), v->target);
    }
    // The dirty flag stays out of the loop: for null it is false, even when the build's record
    // says true.
    EXPECT_EQ(version_get_dirty_flag(v), v->build_is_dirty);
    EXPECT_FALSE(version_get_dirty_flag(nullptr));

    // A changed copy shows that the getters read the record they are given and not always the
    // build's.
    Version other = *v;
    other.git_hash = "0123abcd";
    other.build_is_dirty = true;
    other.target = 9;
    EXPECT_STREQ(version_get_githash(&other), "0123abcd");
    EXPECT_TRUE(version_get_dirty_flag(&other));
    EXPECT_EQ(version_get_target(&other), 9);
}

}  // namespace
