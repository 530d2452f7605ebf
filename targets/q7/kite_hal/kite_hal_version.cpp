/*
 * Gives hardware-layer callers the very pointer version_get() returns, not a copy.
 */
#include "kite_hal_version.h"

const Version* kite_hal_version_get_firmware_version(void) { return version_get(); }
