/**
 * @file version.h
 * The build's version record: commit, branch, date, release text, target and
 * origin, filled in by the build and constant at run time.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VERSION_MAGIC 0xBE40
#define VERSION_MAJOR 1
#define VERSION_MINOR 1

typedef struct {
    uint16_t magic; /**< VERSION_MAGIC */
    uint8_t major;  /**< format version of the record */
    uint8_t minor;
    const char* git_hash; /**< 8 lower-case hex digits */
    const char* git_branch;
    const char* build_date; /**< year-month-day */
    const char* version;    /**< release text, "unknown" without a release tag */
    uint8_t target;         /**< hardware target number */
    bool build_is_dirty;    /**< the tree had uncommitted changes */
    const char* firmware_origin;
    const char* git_origin;
} Version;

/** The build's record. */
const Version* version_get(void);

/* Getters; a null record gives the value the build put into that field (the dirty flag false). */
const char* version_get_githash(const Version* v);
const char* version_get_gitbranch(const Version* v);
const char* version_get_builddate(const Version* v);
const char* version_get_version(const Version* v);
const char* version_get_firmware_origin(const Version* v);
const char* version_get_git_origin(const Version* v);
uint8_t version_get_target(const Version* v);
bool version_get_dirty_flag(const Version* v);

#ifdef __cplusplus
}
#endif
