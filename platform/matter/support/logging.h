/**
 * @file logging.h
 * The stack's log: a module name, a category, a printf-style message. The
 * platform's LogV decides where lines go (the kite log on this chip).
 */
#pragma once

#include <stdarg.h>
#include <stdint.h>

namespace chip::Logging {

enum LogCategory : uint8_t { kLogCategory_Error = 1, kLogCategory_Progress = 2, kLogCategory_Detail = 3 };

void Log(const char* module, uint8_t category, const char* format, ...) __attribute__((format(__printf__, 3, 4)));

namespace Platform {
/* Supplied by the platform layer. */
void LogV(const char* module, uint8_t category, const char* format, va_list args);
}  // namespace Platform

}  // namespace chip::Logging

#define ChipLogError(module, ...) ::chip::Logging::Log(#module, ::chip::Logging::kLogCategory_Error, __VA_ARGS__)
#define ChipLogProgress(module, ...) ::chip::Logging::Log(#module, ::chip::Logging::kLogCategory_Progress, __VA_ARGS__)
#define ChipLogDetail(module, ...) ::chip::Logging::Log(#module, ::chip::Logging::kLogCategory_Detail, __VA_ARGS__)
