/**
 * @file kite_hal_serial_control.cpp
 * Port ownership and log routing, serialised by one driver thread: callers post
 * a request and wait on a private event flag until the thread has run it.
 */
#include "kite_hal_serial_control.h"

#include <stdlib.h>

#include "kite_check.h"
#include "kite_event_flag.h"
#include "kite_log.h"
#include "kite_message_queue.h"
#include "kite_thread.h"

// Each caller has at most one request outstanding, so a caller finds the queue full only when many
// threads ask at once. It then waits in the put and does not fail.
#define KITE_HAL_SERIAL_CONTROL_QUEUE_SIZE 8u
#define KITE_HAL_SERIAL_CONTROL_STACK_SIZE 512u
#define KITE_HAL_SERIAL_CONTROL_DONE 1u
#define KITE_HAL_SERIAL_LOG_BAUD_MIN 9600u
#define KITE_HAL_SERIAL_LOG_BAUD_MAX 4000000u
/* Longest time a full transmit FIFO needs to drain at the slowest log rate (16 characters at 9600 baud). */
#define KITE_HAL_SERIAL_LOG_DRAIN_MS 20u

// The values index kite_hal_serial_control_handlers, and the driver thread checks incoming types
// against Logging as the highest. A new type therefore needs a table entry at the same position
// and an update of that check.
typedef enum {
    KiteHalSerialControlMessageTypeStop = 0,
    KiteHalSerialControlMessageTypeAcquire = 1,
    KiteHalSerialControlMessageTypeRelease = 2,
    KiteHalSerialControlMessageTypeIsBusy = 3,
    KiteHalSerialControlMessageTypeLogging = 4,
} KiteHalSerialControlMessageType;

// Carries pointers, not values: input and output refer to variables on the stack of the waiting
// caller. They stay valid because the caller does not return before api_lock is set.
typedef struct {
    KiteHalSerialControlMessageType type;
    KiteEventFlag* api_lock; /**< set to KITE_HAL_SERIAL_CONTROL_DONE when handled; null when nobody waits */
    void* input;
    void* output;
} KiteHalSerialControlMessage;

typedef struct {
    KiteHalSerialId id;
    uint32_t baud_rate;
} KiteHalSerialControlMessageInputLogging;

// After start-up the code here changes the in_use flags and the log fields only on the driver
// thread, which is why they need no lock.
typedef struct {
    KiteHalSerialHandle handles[KiteHalSerialIdMax];
    KiteMessageQueue* queue;
    KiteThread* thread;
    // The wanted log port, kept even while somebody else holds it, so that a release can bring the
    // log back. KiteHalSerialIdMax matches no port.
    KiteHalSerialId log_config_serial_id;
    uint32_t log_config_serial_baud_rate;
    KiteLogHandler log_handler;
    KiteHalSerialHandle* log_serial; /**< the port the log is written to now, or null */
} KiteHalSerialControl;

/** Runs one request on the driver thread; false ends the thread. */
typedef bool (*KiteHalSerialControlCommandHandler)(void* input, void* output);

// Null until init has run. The null test doubles as the "not initialised yet" check for requests
// and for the logging configuration.
static KiteHalSerialControl* kite_hal_serial_control;

/* ---- Log routing (driver thread) ---- */

static void kite_hal_serial_control_log_callback(const uint8_t* data, size_t size, void* context) {
    if(size == 0) return;  // the log may hand over empty pieces; the port refuses them
    // The context is the port that log_set_handle stored in the handler. The thread that writes
    // the log waits here until the port has taken the whole piece.
    kite_hal_serial_tx((KiteHalSerialHandle*)context, data, size, KiteWaitForever);
}

/* Moves the log from whatever port it runs on to `handle` (null: nowhere). */
static void kite_hal_serial_control_log_set_handle(KiteHalSerialHandle* handle) {
    KiteHalSerialControl* control = kite_hal_serial_control;
    if(control->log_serial != NULL) {
        // Taken out first so that no new text reaches the port while it drains and shuts down.
        // This needs the handler's old callback and context, so it must also come before they are
        // overwritten below.
        kite_log_remove_handler(control->log_handler);
        // Let the end of the last line leave before the port goes down and its FIFO is emptied.
        kite_hal_serial_tx_wait_complete(control->log_serial, KITE_HAL_SERIAL_LOG_DRAIN_MS);
        kite_hal_serial_deinit(control->log_serial);
        control->log_serial = NULL;
    }
    if(handle != NULL) {
        control->log_serial = handle;
        // Opened before the handler is added, because the first log line may arrive as soon as the
        // handler is registered. The rate is the stored one, so callers must update the
        // configuration before calling this.
        kite_hal_serial_init(handle, control->log_config_serial_baud_rate);
        control->log_handler.callback = kite_hal_serial_control_log_callback;
        control->log_handler.context = handle;
        kite_log_add_handler(control->log_handler);
    }
}

/* ---- Handlers (driver thread) ---- */

static KiteHalSerialHandle* kite_hal_serial_control_handle(KiteHalSerialId id) {
    // The cast turns a negative id into a large number, so one comparison covers both ends of the
    // range.
    kite_check((unsigned)id < KiteHalSerialIdMax);
    return &kite_hal_serial_control->handles[id];
}

static bool kite_hal_serial_control_handler_stop(void* input, void* output) {
    (void)input;
    (void)output;
    return false;
}

static bool kite_hal_serial_control_handler_acquire(void* input, void* output) {
    KiteHalSerialId id = *(KiteHalSerialId*)input;
    KiteHalSerialHandle* handle = kite_hal_serial_control_handle(id);
    KiteHalSerialHandle** result = (KiteHalSerialHandle**)output;
    // A held port is refused at once and the caller is not queued for it. The log never sets
    // in_use, so a port that only carries the log counts as free.
    if(handle->in_use) {
        *result = NULL;
        return true;
    }
    // Closes the log's use of the port before handing it over. Without this the new owner's
    // kite_hal_serial_init would meet a port that is already initialised, which is a failed check.
    if(id == kite_hal_serial_control->log_config_serial_id) kite_hal_serial_control_log_set_handle(NULL);
    handle->in_use = true;
    *result = handle;
    return true;
}

static bool kite_hal_serial_control_handler_release(void* input, void* output) {
    (void)output;
    KiteHalSerialHandle* handle = *(KiteHalSerialHandle**)input;
    KiteHalSerialHandle* handles = kite_hal_serial_control->handles;
    // Only pointers into the handle array are accepted; the in_use check after it then catches a
    // second release of the same port.
    kite_check(handle >= handles && handle < handles + KiteHalSerialIdMax);
    kite_check(handle->in_use);
    kite_hal_serial_deinit(handle);
    handle->in_use = false;
    // Comes after the deinit and the cleared flag, since the log initialises the port afresh at
    // its own rate. The port still reports not busy while the log runs on it.
    if(handle->id == kite_hal_serial_control->log_config_serial_id) kite_hal_serial_control_log_set_handle(handle);
    return true;
}

static bool kite_hal_serial_control_handler_is_busy(void* input, void* output) {
    KiteHalSerialHandle* handle = kite_hal_serial_control_handle(*(KiteHalSerialId*)input);
    *(bool*)output = handle->in_use;
    return true;
}

static bool kite_hal_serial_control_handler_logging(void* input, void* output) {
    (void)output;
    KiteHalSerialControlMessageInputLogging* config = (KiteHalSerialControlMessageInputLogging*)input;
    KiteHalSerialControl* control = kite_hal_serial_control;
    // Stored before the port is chosen, even if that port is held. For example, with the port
    // acquired, handle stays null and the log goes silent; the later release finds this id and
    // starts the log at this rate.
    control->log_config_serial_id = config->id;
    control->log_config_serial_baud_rate = config->baud_rate;
    KiteHalSerialHandle* handle = NULL;
    if(config->id < KiteHalSerialIdMax && !control->handles[config->id].in_use) handle = &control->handles[config->id];
    // Also called when the port is unchanged: the log is closed and reopened, which is how a new
    // baud rate takes effect.
    kite_hal_serial_control_log_set_handle(handle);
    return true;
}

/* In message-type order. */
static const KiteHalSerialControlCommandHandler kite_hal_serial_control_handlers[] = {
    kite_hal_serial_control_handler_stop,    kite_hal_serial_control_handler_acquire,
    kite_hal_serial_control_handler_release, kite_hal_serial_control_handler_is_busy,
    kite_hal_serial_control_handler_logging,
};

static int32_t kite_hal_serial_control_thread(void* context) {
    KiteHalSerialControl* control = (KiteHalSerialControl*)context;
    bool running = true;
    // After Stop, whatever is already queued is still answered so that no caller waits for ever.
    while(running || kite_message_queue_get_count(control->queue) > 0) {
        KiteHalSerialControlMessage message;
        kite_check(kite_message_queue_get(control->queue, &message, KiteWaitForever) == KiteStatusOk);
        kite_check((unsigned)message.type <= KiteHalSerialControlMessageTypeLogging);
        running = kite_hal_serial_control_handlers[message.type](message.input, message.output);
        // Set only after the handler has written its output, because the woken caller reads the
        // result and then leaves the scope that holds it.
        if(message.api_lock != NULL) kite_event_flag_set(message.api_lock, KITE_HAL_SERIAL_CONTROL_DONE);
    }
    return 0;
}

/* ---- Requests (caller threads) ---- */

static void kite_hal_serial_control_request(KiteHalSerialControlMessageType type, void* input, void* output) {
    kite_check(kite_hal_serial_control != NULL);
    // One flag per request, so that with several callers waiting each wakes only for its own
    // answer.
    KiteEventFlag* lock = kite_event_flag_alloc();
    KiteHalSerialControlMessage message = {type, lock, input, output};
    kite_check(kite_message_queue_put(kite_hal_serial_control->queue, &message, KiteWaitForever) == KiteStatusOk);
    kite_event_flag_wait(lock, KITE_HAL_SERIAL_CONTROL_DONE, KiteFlagWaitAny, KiteWaitForever);
    kite_event_flag_free(lock);
}

void kite_hal_serial_control_init(void) {
    kite_check(kite_hal_serial_control == NULL);
    KiteHalSerialControl* control = (KiteHalSerialControl*)malloc(sizeof(KiteHalSerialControl));
    for(uint8_t id = 0; id < KiteHalSerialIdMax; id++) control->handles[id].id = id;
    control->queue = kite_message_queue_alloc(KITE_HAL_SERIAL_CONTROL_QUEUE_SIZE, sizeof(KiteHalSerialControlMessage));
    control->thread = kite_thread_alloc_ex("SerialControlDriver", KITE_HAL_SERIAL_CONTROL_STACK_SIZE,
                                           kite_hal_serial_control_thread, control);
    kite_thread_set_priority(control->thread, KiteThreadPriorityHighest);
    // No port has this id, so acquire and release leave the log alone until a configuration
    // arrives.
    control->log_config_serial_id = KiteHalSerialIdMax;
    // Published before the thread starts, because the handlers reach the control object through
    // this pointer and not through the thread's context.
    kite_hal_serial_control = control;
    kite_thread_start(control->thread);
}

KiteHalSerialHandle* kite_hal_serial_control_acquire(KiteHalSerialId id) {
    // Checked on the caller's thread as well, so a bad id stops the system in the context of the
    // code that passed it.
    kite_check((unsigned)id < KiteHalSerialIdMax);
    KiteHalSerialHandle* handle = NULL;
    kite_hal_serial_control_request(KiteHalSerialControlMessageTypeAcquire, &id, &handle);
    return handle;
}

void kite_hal_serial_control_release(KiteHalSerialHandle* handle) {
    kite_check(handle != NULL);
    kite_hal_serial_control_request(KiteHalSerialControlMessageTypeRelease, &handle, NULL);
}

bool kite_hal_serial_control_is_busy(KiteHalSerialId id) {
    kite_check((unsigned)id < KiteHalSerialIdMax);
    bool busy = false;
    kite_hal_serial_control_request(KiteHalSerialControlMessageTypeIsBusy, &id, &busy);
    return busy;
}

void kite_hal_serial_control_set_logging_config(KiteHalSerialId id, uint32_t baud_rate) {
    // Unlike acquire, this accepts KiteHalSerialIdMax itself, as the request for no log port. Both
    // arguments are checked before the early return, so bad values fail even before init.
    kite_check((unsigned)id <= KiteHalSerialIdMax);
    kite_check(baud_rate >= KITE_HAL_SERIAL_LOG_BAUD_MIN && baud_rate <= KITE_HAL_SERIAL_LOG_BAUD_MAX);
    if(kite_hal_serial_control == NULL) return;
    // KiteHalSerialIdMax has no handle to ask about its rates. For a real port the rate must
    // satisfy both the log limits above and the port itself.
    if(id < KiteHalSerialIdMax) {
        kite_check(kite_hal_serial_is_baud_rate_supported(&kite_hal_serial_control->handles[id], baud_rate));
    }
    KiteHalSerialControlMessageInputLogging config = {id, baud_rate};
    kite_hal_serial_control_request(KiteHalSerialControlMessageTypeLogging, &config, NULL);
}
