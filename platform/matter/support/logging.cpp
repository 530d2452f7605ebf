/**
 * @file logging.cpp
 * The stack's log entry, forwarded to the platform.
 */
#include "support/logging.h"

namespace chip::Logging {

void Log(const char* module, uint8_t category, const char* format, ...) {
    va_list args;
    va_start(args, format);
    Platform::LogV(module, category, format, args);
    va_end(args);
}

}  // namespace chip::Logging
