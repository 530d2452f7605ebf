/**
 * @file status_lights_backend.cpp
 * The status lights service: commands arrive on one queue (from the host's
 * channel 3 and from other threads) and are run on "StatusLightsSrv", which
 * alone touches the PWM. The running preset advances on a periodic timer.
 */
#include <stdlib.h>
#include <string.h>

#include "kite_check.h"
#include "kite_hal_pwm.h"
#include "kite_log.h"
#include "kite_record.h"
#include "status_lights_i.h"

// Copies each command into a queue and acts on it later, on the service's own loop, where the id
// selects a handler from a table. The handlers and the timer callback share preset_api,
// preset_instance and active_color without a lock, because they run on that one loop. A preset
// step writes the unscaled colour to active_color, and status_lights_show then scales it and sends
// it to the PWM. Both command sources can wait on a full queue, so neither may be the loop itself.
typedef void (*StatusLightsCommandHandler)(StatusLights* instance, const StatusLightsCommand* command);

static void status_lights_do_run_preset(StatusLights* instance, const StatusLightsCommand* command);
static void status_lights_do_set_brightness(StatusLights* instance, const StatusLightsCommand* command);

/** Indexed by StatusLightsCommandId. */
static const StatusLightsCommandHandler command_handlers[StatusLightsCommandIdMAX] = {
    status_lights_do_run_preset,
    status_lights_do_set_brightness,
};

// Scales a copy, so active_color keeps the preset's own value. Were it scaled in place, repeated
// brightness commands would compound: 255 at 0.5 gives 60, and a second pass would give 14.
static void status_lights_show(StatusLights* instance) {
    StatusLightsColor shown = instance->active_color;
    status_lights_apply_brightness(&shown, instance->brightness);
    kite_hal_pwm_set_rgb(shown.r, shown.g, shown.b);
}

// Serves as the timer callback and is also called directly for a preset's first step. The check
// relies on the timer being stopped whenever there is no preset state.
static void status_lights_run_pattern(void* context) {
    StatusLights* instance = (StatusLights*)context;
    kite_check(instance->preset_api != NULL && instance->preset_instance != NULL);
    instance->preset_api->run(instance->preset_instance, &instance->active_color);
    status_lights_show(instance);
}

// Validates first, so an unknown preset leaves the running one untouched. Naming the preset that
// already runs frees its state and allocates it anew, so Blink starts again in its on phase.
static void status_lights_do_run_preset(StatusLights* instance, const StatusLightsCommand* command) {
    uint8_t preset = command->as_run_preset.preset;
    if(preset >= StatusLightsPresetMAX) {
        kite_log_print_format(KiteLogLevelWarn, STATUS_LIGHTS_LOG_TAG, "Ignored unknown preset %u", (unsigned)preset);
        return;
    }
    if(instance->preset_api != NULL) {
        instance->preset_api->free(instance->preset_instance);
        instance->preset_instance = NULL;
        // Without this stop, switching to Off would leave the timer ticking, and its next callback
        // would fail the null check.
        kite_event_loop_timer_stop(instance->timer);
    }
    instance->preset_api = status_lights_preset_list[preset];
    if(instance->preset_api == NULL) {
        // Off: the pins float back to inputs; active_color is kept for a later brightness change.
        kite_hal_pwm_stop();
        return;
    }
    kite_check(instance->preset_api->period_ms >= 1);
    kite_hal_pwm_start();
    // The state must exist before the first step runs, and it belongs to this service until the
    // preset's own free function takes it back.
    instance->preset_instance = instance->preset_api->alloc(command->as_run_preset.color);
    kite_event_loop_timer_start(instance->timer, (uint32_t)instance->preset_api->period_ms);
    // Show the first step now rather than one period late.
    status_lights_run_pattern(instance);
}

static void status_lights_do_set_brightness(StatusLights* instance, const StatusLightsCommand* command) {
    float brightness = command->as_set_brightness.brightness;
    // Written so that NaN fails the test too.
    if(!(brightness >= 0.0f && brightness <= 1.0f)) {
        kite_log_print_format(KiteLogLevelWarn, STATUS_LIGHTS_LOG_TAG, "Ignored brightness out of range 0 to 1");
        return;
    }
    instance->brightness = brightness;
    // While off, the value is only stored; the next preset's first step picks it up.
    if(instance->preset_api != NULL) status_lights_show(instance);
}

static void status_lights_message_queue_callback(KiteEventLoopObject* object, void* context) {
    (void)object;
    StatusLights* instance = (StatusLights*)context;
    StatusLightsCommand command;
    // The loop calls this because a message is waiting, so a zero timeout is enough. One call
    // takes one command.
    kite_check(kite_message_queue_get(instance->command_queue, &command, 0) == KiteStatusOk);
    // The id comes straight from the payload and indexes the handler table, so it has to be
    // bounded first.
    if(command.id >= StatusLightsCommandIdMAX) {
        kite_log_print_format(KiteLogLevelWarn, STATUS_LIGHTS_LOG_TAG, "Ignored unknown command id %u",
                              (unsigned)command.id);
        return;
    }
    command_handlers[command.id](instance, &command);
}

// Checks only the size here; the id, preset and brightness are checked later on the loop.
static void status_lights_intercom_rx_callback(const void* data, size_t data_size, void* context) {
    StatusLights* instance = (StatusLights*)context;
    if(data_size != sizeof(StatusLightsCommand)) {
        kite_log_print_format(KiteLogLevelWarn, STATUS_LIGHTS_LOG_TAG, "Ignored command of %u bytes, expected %u",
                              (unsigned)data_size, (unsigned)sizeof(StatusLightsCommand));
        return;
    }
    // The frame buffer is reused once we return: the queue keeps a copy.
    StatusLightsCommand command;
    memcpy(&command, data, sizeof(command));
    kite_check(kite_message_queue_put(instance->command_queue, &command, KiteWaitForever) == KiteStatusOk);
}

static StatusLights* status_lights_alloc(void) {
    StatusLights* instance = (StatusLights*)malloc(sizeof(StatusLights));
    instance->preset_instance = NULL;
    instance->preset_api = NULL;
    instance->active_color = StatusLightsColor{0, 0, 0};
    instance->brightness = 1.0f;

    instance->event_loop = kite_event_loop_alloc();
    instance->command_queue = kite_message_queue_alloc(STATUS_LIGHTS_COMMAND_QUEUE_LENGTH, sizeof(StatusLightsCommand));
    kite_event_loop_subscribe_message_queue(instance->event_loop, instance->command_queue, KiteEventLoopEventIn,
                                            status_lights_message_queue_callback, instance);
    instance->timer = kite_event_loop_timer_alloc(instance->event_loop, status_lights_run_pattern,
                                                  KiteEventLoopTimerTypePeriodic, instance);

    instance->intercom = (Intercom*)kite_record_open("intercom");
    // Commands can arrive from here on, so the queue, loop and timer are set up earlier. The
    // record is created last for the same reason.
    intercom_set_rx_callback(instance->intercom, IntercomChannelStatusLights, status_lights_intercom_rx_callback,
                             instance);
    kite_record_create("status_lights", instance);
    return instance;
}

void status_lights_run_preset(StatusLights* instance, StatusLightsPreset preset, StatusLightsColor color) {
    kite_check(instance != NULL);
    // The cast turns a negative value into a large one, so this single comparison rejects both
    // ends.
    kite_check((unsigned)preset < StatusLightsPresetMAX);
    StatusLightsCommand command;
    // Clears the payload bytes that a RunPreset command does not set, so no stack contents enter
    // the queue.
    memset(&command, 0, sizeof(command));
    command.id = StatusLightsCommandIdRunPreset;
    command.as_run_preset.preset = (uint8_t)preset;
    command.as_run_preset.color = color;
    kite_check(kite_message_queue_put(instance->command_queue, &command, KiteWaitForever) == KiteStatusOk);
}

int32_t status_lights_srv(void* p) {
    (void)p;
    StatusLights* instance = status_lights_alloc();
    kite_event_loop_run(instance->event_loop);
    // The loop is not expected to return; if it does, the system stops here instead of carrying on
    // without the service.
    kite_crash("Status lights loop ended");
}
