/*
 * Builds one constant version record from the values the build supplies and hands out its fields.
 * The strings stay pointers to the build's own arrays, so nothing has to be freed. A getter
 * without a record goes straight to the build's value.
 */
#include "version.h"

#include "version_build.h"

// The initializers go by position, so their order must match the fields of Version; two swapped
// strings would still compile.
static const Version version_record = {
    VERSION_MAGIC,
    VERSION_MAJOR,
    VERSION_MINOR,
    VERSION_BUILD_GIT_HASH,
    VERSION_BUILD_GIT_BRANCH,
    VERSION_BUILD_DATE,
    VERSION_BUILD_VERSION,
    VERSION_BUILD_TARGET,
    VERSION_BUILD_IS_DIRTY,
    VERSION_BUILD_FIRMWARE_ORIGIN,
    VERSION_BUILD_GIT_ORIGIN,
};

const Version* version_get(void) { return &version_record; }

const char* version_get_githash(const Version* v) { return v ? v->git_hash : VERSION_BUILD_GIT_HASH; }

const char* version_get_gitbranch(const Version* v) { return v ? v->git_branch : VERSION_BUILD_GIT_BRANCH; }

const char* version_get_builddate(const Version* v) { return v ? v->build_date : VERSION_BUILD_DATE; }

const char* version_get_version(const Version* v) { return v ? v->version : VERSION_BUILD_VERSION; }

const char* version_get_firmware_origin(const Version* v) {
    return v ? v->firmware_origin : VERSION_BUILD_FIRMWARE_ORIGIN;
}

const char* version_get_git_origin(const Version* v) { return v ? v->git_origin : VERSION_BUILD_GIT_ORIGIN; }

uint8_t version_get_target(const Version* v) { return v ? v->target : VERSION_BUILD_TARGET; }

bool version_get_dirty_flag(const Version* v) { return v ? v->build_is_dirty : false; }
