/**
 * @file kite_hal_debug.cpp
 * The debug port stays enabled on this target, so the crash path has nothing to switch on.
 */
#include "kite_hal_debug.h"

void kite_hal_debug_enable(void) {}
