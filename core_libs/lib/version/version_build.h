/**
 * @file version_build.h
 * The values the build writes into a generated source (from git and the date),
 * from which the version record is made.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern const char VERSION_BUILD_GIT_HASH[];
extern const char VERSION_BUILD_GIT_BRANCH[];
extern const char VERSION_BUILD_DATE[];
extern const char VERSION_BUILD_VERSION[];
extern const uint8_t VERSION_BUILD_TARGET;
extern const bool VERSION_BUILD_IS_DIRTY;
extern const char VERSION_BUILD_FIRMWARE_ORIGIN[];
extern const char VERSION_BUILD_GIT_ORIGIN[];

#ifdef __cplusplus
}
#endif
