/**
 * @file kite_hal_version.h
 * The firmware's version record for the hardware layer's callers.
 */
#pragma once

#include "version.h"

#ifdef __cplusplus
extern "C" {
#endif

/** The build's version record (the same as version_get()). */
const Version* kite_hal_version_get_firmware_version(void);

#ifdef __cplusplus
}
#endif
