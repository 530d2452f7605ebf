/**
 * @file startup_dfu_hook_q7.cpp
 * The update gesture's short-lived thread. Hub callbacks only raise thread
 * flags; the lights are driven from the thread alone.
 */
#include "startup_dfu_hook.h"

#include "input.h"
#include "intercom.h"
#include "kite_check.h"
#include "kite_pubsub.h"
#include "kite_record.h"
#include "kite_thread.h"
#include "status_lights.h"

#define STARTUP_DFU_HOOK_STACK_BYTES 1024
#define STARTUP_DFU_HOOK_WARN_MS 3000

static const StatusLightsColor startup_dfu_hook_warn_color = {0x00, 0xA5, 0xFF};   // b, g, r: orange
static const StatusLightsColor startup_dfu_hook_enter_color = {0x00, 0x00, 0xFF};  // red
static const StatusLightsColor startup_dfu_hook_off_color = {0x00, 0x00, 0x00};

void startup_dfu_hook_input_events_callback(const void* message, void* context) {
    kite_check(message != NULL && context != NULL);
    const InputCommonEvent* event = (const InputCommonEvent*)message;
    if(event->device == InputDeviceButton && event->button == InputButtonStart && event->action == InputActionRelease) {
        kite_thread_flags_set((KiteThreadId)context, StartupDfuHookFlagStartRelease);
    }
}

void startup_dfu_hook_intercom_events_callback(const void* message, void* context) {
    kite_check(message != NULL && context != NULL);
    const IntercomEvent* event = (const IntercomEvent*)message;
    if(event->type == IntercomEventTypeSyncStateChanged && event->is_in_sync) {
        kite_thread_flags_set((KiteThreadId)context, StartupDfuHookFlagIntercomSync);
    }
}

/** Runs the light sequence until the gesture is over; returns with the light off. */
static void startup_dfu_hook_run(StatusLights* lights) {
    StartupDfuHookState state = StartupDfuHookStateDfuWarn;
    while(state != StartupDfuHookStateExit) {
        switch(state) {
            case StartupDfuHookStateDfuWarn: {
                status_lights_run_preset(lights, StatusLightsPresetBlink, startup_dfu_hook_warn_color);
                uint32_t flags = kite_thread_flags_wait(StartupDfuHookFlagStartRelease | StartupDfuHookFlagIntercomSync,
                                                        KiteFlagWaitAny, STARTUP_DFU_HOOK_WARN_MS);
                // Bit 31 marks the time-out: the key was held for the full warning time.
                state = (flags & 0x80000000u) ? StartupDfuHookStateDfuEnter : StartupDfuHookStateAbort;
                break;
            }
            case StartupDfuHookStateDfuEnter:
                status_lights_run_preset(lights, StatusLightsPresetStaticColor, startup_dfu_hook_enter_color);
                // Releasing the key changes nothing now: only the host ends the update mode.
                kite_thread_flags_wait(StartupDfuHookFlagIntercomSync, KiteFlagWaitAny, KiteWaitForever);
                state = StartupDfuHookStateAbort;
                break;
            case StartupDfuHookStateAbort:
                status_lights_run_preset(lights, StatusLightsPresetOff, startup_dfu_hook_off_color);
                state = StartupDfuHookStateExit;
                break;
            default: kite_crash("Unknown update hook state");
        }
    }
}

int32_t startup_dfu_hook_thread(void* arg) {
    kite_check(arg != NULL);
    Input* input = (Input*)arg;
    KiteThreadId self = kite_thread_get_current_id();

    KitePubSub* input_events = (KitePubSub*)kite_record_open("input_events");
    KitePubSubSubscription* input_subscription =
        kite_pubsub_subscribe(input_events, startup_dfu_hook_input_events_callback, self);
    InputAbsoluteState state = input_get_absolute_state(input);

    Intercom* intercom = (Intercom*)kite_record_open("intercom");
    KitePubSub* intercom_events = intercom_get_pubsub(intercom);
    KitePubSubSubscription* intercom_subscription =
        kite_pubsub_subscribe(intercom_events, startup_dfu_hook_intercom_events_callback, self);
    bool in_sync = intercom_is_in_sync(intercom);

    // Subscribed before both reads: a release or a sync after them is never missed.
    if((state.buttons & InputButtonMaskStart) && !in_sync) {
        StatusLights* lights = (StatusLights*)kite_record_open("status_lights");
        startup_dfu_hook_run(lights);
        kite_record_close("status_lights");
    }

    kite_pubsub_unsubscribe(intercom_events, intercom_subscription);
    kite_pubsub_unsubscribe(input_events, input_subscription);
    kite_record_close("intercom");
    kite_record_close("input_events");
    return 0;
}

/** Reclaimer thread: the hook thread has ended and nobody joins it, so it frees itself. */
static void startup_dfu_hook_thread_state_callback(KiteThread* thread, KiteThreadState state, void* context) {
    (void)context;
    if(state == KiteThreadStateStopped) kite_thread_free(thread);
}

void startup_dfu_hook_on_system_start(void) {
    Input* input = (Input*)kite_record_open("input");
    InputAbsoluteState state = input_get_absolute_state(input);
    if(!(state.buttons & InputButtonMaskStart)) {
        kite_record_close("input");
        return;
    }
    // "input" stays open for the thread, which uses the object to the end.
    KiteThread* thread =
        kite_thread_alloc_ex("StartupDfuHook", STARTUP_DFU_HOOK_STACK_BYTES, startup_dfu_hook_thread, input);
    kite_thread_set_state_callback(thread, startup_dfu_hook_thread_state_callback);
    kite_thread_start(thread);
}
