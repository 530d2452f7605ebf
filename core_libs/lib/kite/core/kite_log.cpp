/**
 * @file kite_log.cpp
 * Log level, output handlers, raw output and decorated lines.
 *
 * Locking: a thread takes the recursive log mutex for a whole line (and raw
 * output takes it again, recursively, for each chunk). Interrupts, masked
 * sections and a suspended scheduler cannot wait, so they write without the
 * mutex while nobody else holds it and drop their bytes otherwise. Before the
 * scheduler starts only the reset context runs, so no mutex is needed at all.
 */
#include "kite_log.h"

#include "cpu/cpu.h"
#include "kite_check.h"
#include "kite_mutex.h"
#include "kite_string.h"
#include "kite_thread.h"
#include "rtos/rtos.h"

extern "C" void* malloc(size_t size);
extern "C" void free(void* pointer);

const KiteLogLevelDescription KITE_LOG_LEVEL_DESCRIPTIONS[KITE_LOG_LEVEL_DESCRIPTIONS_COUNT] = {
    {"default", KiteLogLevelDefault}, {"none", KiteLogLevelNone}, {"error", KiteLogLevelError},
    {"warn", KiteLogLevelWarn},       {"info", KiteLogLevelInfo}, {"debug", KiteLogLevelDebug},
    {"trace", KiteLogLevelTrace},
};

struct KiteLogHandlerNode {
    KiteLogHandler handler;
    KiteLogHandlerNode* next;
};

struct KiteLogParams {
    uint8_t log_level;
    KiteMutex* mutex;
    KiteLogHandlerNode* tx_handlers; /**< newest first */
};

static KiteLogParams g_log = {KiteLogLevelInfo, NULL, NULL};

struct LevelDecoration {
    const char* letter;
    const char* colour;
};

static LevelDecoration decoration_of(uint8_t level) {
    switch(level) {
        case KiteLogLevelError: return {"E", "\x1b[0;31m"};
        case KiteLogLevelWarn: return {"W", "\x1b[0;33m"};
        case KiteLogLevelInfo: return {"I", "\x1b[0;32m"};
        case KiteLogLevelDebug: return {"D", "\x1b[0;34m"};
        case KiteLogLevelTrace: return {"T", "\x1b[0;35m"};
        default: return {" ", "\x1b[0m"};
    }
}

static bool scheduler_started() { return xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED; }

/* Contexts that must not wait for the log mutex. */
static bool cannot_wait() {
    if(cpu_get_ipsr() != 0) return true;
    if(!scheduler_started()) return false;
    return cpu_get_primask() != 0 || cpu_get_basepri() != 0 || xTaskGetSchedulerState() == taskSCHEDULER_SUSPENDED;
}

/* Someone other than the caller is between chunks of its output. A thread that
 * holds the mutex itself (a crash inside a log handler or while formatting)
 * still gets its output out: dropping it would lose exactly that crash report. */
static bool held_by_someone_else() {
    if(g_log.mutex == NULL) return false;
    KiteThreadId owner = kite_mutex_get_owner(g_log.mutex);
    if(owner == NULL) return false;
    return cpu_get_ipsr() != 0 || owner != kite_thread_get_current_id();
}

typedef enum { LockNotNeeded, LockTaken, LockRefused } Lock;

/* For whole lines and handler list changes: wait where waiting is possible, otherwise only try. */
static Lock lock_log(void) {
    if(g_log.mutex == NULL || !scheduler_started()) return LockNotNeeded;
    KiteWait wait = cannot_wait() ? 0 : KiteWaitForever;
    return kite_mutex_acquire(g_log.mutex, wait) == KiteStatusOk ? LockTaken : LockRefused;
}

static void unlock_log(Lock lock) {
    if(lock == LockTaken) kite_mutex_release(g_log.mutex);
}

static bool same_handler(const KiteLogHandler* a, const KiteLogHandler* b) {
    return a->callback == b->callback && a->context == b->context;
}

void kite_log_init(void) {
    g_log.log_level = KiteLogLevelInfo;
    g_log.mutex = kite_mutex_alloc(KiteMutexTypeRecursive);
    g_log.tx_handlers = NULL;
}

void kite_log_set_level(KiteLogLevel level) {
    kite_check(level <= KiteLogLevelTrace);
    g_log.log_level = (uint8_t)(level == KiteLogLevelDefault ? KiteLogLevelInfo : level);
}

KiteLogLevel kite_log_get_level(void) { return (KiteLogLevel)g_log.log_level; }

bool kite_log_level_to_string(KiteLogLevel level, const char** str) {
    for(size_t i = 0; i < KITE_LOG_LEVEL_DESCRIPTIONS_COUNT; i++) {
        const KiteLogLevelDescription* description = &KITE_LOG_LEVEL_DESCRIPTIONS[i];
        if(description->level == level) {
            if(str != NULL) *str = description->str;
            return true;
        }
    }
    return false;
}

bool kite_log_level_from_string(const char* str, KiteLogLevel* level) {
    if(str == NULL) return false;
    for(size_t i = 0; i < KITE_LOG_LEVEL_DESCRIPTIONS_COUNT; i++) {
        const KiteLogLevelDescription* description = &KITE_LOG_LEVEL_DESCRIPTIONS[i];
        if(__builtin_strcmp(description->str, str) == 0) {
            if(level != NULL) *level = description->level;
            return true;
        }
    }
    return false;
}

bool kite_log_add_handler(KiteLogHandler handler) {
    kite_check(handler.callback != NULL);
    Lock lock = lock_log();
    kite_check(lock != LockRefused);
    bool added = true;
    for(KiteLogHandlerNode* node = g_log.tx_handlers; node != NULL; node = node->next) {
        if(same_handler(&node->handler, &handler)) added = false;
    }
    if(added) {
        KiteLogHandlerNode* node = (KiteLogHandlerNode*)malloc(sizeof(KiteLogHandlerNode));
        node->handler = handler;
        node->next = g_log.tx_handlers;
        g_log.tx_handlers = node;  // one store: raw output from interrupts sees the old or the new list
    }
    unlock_log(lock);
    return added;
}

bool kite_log_remove_handler(KiteLogHandler handler) {
    Lock lock = lock_log();
    kite_check(lock != LockRefused);
    KiteLogHandlerNode* removed = NULL;
    for(KiteLogHandlerNode** link = &g_log.tx_handlers; *link != NULL; link = &(*link)->next) {
        if(same_handler(&(*link)->handler, &handler)) {
            removed = *link;
            *link = removed->next;
            break;
        }
    }
    unlock_log(lock);
    free(removed);
    return removed != NULL;
}

void kite_log_tx(const uint8_t* data, size_t size) {
    bool locked = false;
    if(cannot_wait() || !scheduler_started()) {
        if(held_by_someone_else()) return;
    } else if(g_log.mutex != NULL) {
        kite_check(kite_mutex_acquire(g_log.mutex, KiteWaitForever) == KiteStatusOk);
        locked = true;
    }
    for(KiteLogHandlerNode* node = g_log.tx_handlers; node != NULL; node = node->next) {
        node->handler.callback(data, size, node->handler.context);
    }
    if(locked) kite_mutex_release(g_log.mutex);
}

void kite_log_puts(const char* str) {
    kite_check(str != NULL);
    kite_log_tx((const uint8_t*)str, __builtin_strlen(str));
}

void kite_log_putu32(uint32_t value) {
    char buffer[11];
    size_t i = sizeof(buffer) - 1;
    buffer[i] = '\0';
    do {
        buffer[--i] = (char)('0' + value % 10);
        value /= 10;
    } while(value != 0);
    kite_log_puts(&buffer[i]);
}

void kite_log_puthex32(uint32_t value) {
    static const char kDigits[] = "0123456789abcdef";
    char buffer[11];
    size_t i = sizeof(buffer) - 1;
    buffer[i] = '\0';
    do {
        buffer[--i] = kDigits[value & 0xFu];
        value >>= 4;
    } while(value != 0);
    kite_log_puts(&buffer[i]);
}

void kite_log_print_vformat(KiteLogLevel level, const char* tag, const char* format, va_list args) {
    if((unsigned)level > g_log.log_level) return;
    // Formatting allocates, and interrupts may neither allocate nor take the mutex.
    if(cpu_get_ipsr() != 0) return;
    Lock lock = lock_log();
    if(lock == LockRefused) return;
    LevelDecoration decoration = decoration_of((uint8_t)level);
    KiteString* line = kite_string_alloc();
    kite_string_printf(line, "%lu %s[%s][%s] \x1b[0m", (unsigned long)xTaskGetTickCount(), decoration.colour,
                       decoration.letter, tag);
    kite_log_puts(kite_string_get_cstr(line));
    kite_string_reset(line);
    kite_string_vprintf(line, format, args);
    kite_log_puts(kite_string_get_cstr(line));
    kite_string_free(line);
    kite_log_puts("\r\n");
    unlock_log(lock);
}

void kite_log_print_format(KiteLogLevel level, const char* tag, const char* format, ...) {
    va_list args;
    va_start(args, format);
    kite_log_print_vformat(level, tag, format, args);
    va_end(args);
}
