/**
 * @file startup_dfu_hook.h
 * The power-up gesture for the firmware-update mode: Start held while the
 * device starts. While the host has not synchronised the link, the status light
 * blinks orange as long as the key is held, turns steady red once it has been
 * held for 3 s (update mode), and goes off when the key is released early or
 * the host brings the link into sync.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    StartupDfuHookStateDfuWarn = 0,
    StartupDfuHookStateDfuEnter = 1,
    StartupDfuHookStateAbort = 2,
    StartupDfuHookStateExit = 3,
} StartupDfuHookState;

/** Thread flags of the hook thread. */
typedef enum {
    StartupDfuHookFlagStartRelease = 1,
    StartupDfuHookFlagIntercomSync = 2,
    StartupDfuHookFlagAny = 3,
} StartupDfuHookFlag;

/** Start hook, on "Init": starts the hook thread only when Start is held; never waits for it. */
void startup_dfu_hook_on_system_start(void);
/** Body of "StartupDfuHook"; `arg` is the input service object. */
int32_t startup_dfu_hook_thread(void* arg);
/** Subscriber of "input_events"; `context` is the hook thread's id. */
void startup_dfu_hook_input_events_callback(const void* message, void* context);
/** Subscriber of the intercom's hub; `context` is the hook thread's id. */
void startup_dfu_hook_intercom_events_callback(const void* message, void* context);

#ifdef __cplusplus
}
#endif
