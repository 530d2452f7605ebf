/**
 * @file Logging.cpp
 * The stack's log lines on the kite log: Error for the error category, Debug
 * for detail, Info for the rest; tag "Matter", the module in brackets after a
 * backspace. Called from any thread; the kite log serialises lines.
 */
#include "support/logging.h"
#include "kite_log.h"
#include "kite_string.h"

namespace chip::Logging::Platform {

void LogV(const char* module, uint8_t category, const char* format, va_list args) {
    KiteLogLevel level = category == kLogCategory_Error    ? KiteLogLevelError
                         : category == kLogCategory_Detail ? KiteLogLevelDebug
                                                           : KiteLogLevelInfo;
    KiteString* line = kite_string_alloc();
    kite_string_printf(line, "\b[%s] ", module);
    kite_string_cat_vprintf(line, format, args);
    kite_log_print_format(level, "Matter", "%s", kite_string_get_cstr(line));
    kite_string_free(line);
}

}  // namespace chip::Logging::Platform
