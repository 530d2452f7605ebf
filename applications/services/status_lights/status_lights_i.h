/**
 * @file status_lights_i.h
 * The service object, for the service's own files.
 */
#pragma once

#include "intercom.h"
#include "kite_event_loop.h"
#include "kite_message_queue.h"
#include "status_lights.h"
#include "status_lights_preset_defs.h"

#define STATUS_LIGHTS_LOG_TAG "StatusLights"
#define STATUS_LIGHTS_COMMAND_QUEUE_LENGTH 8

struct StatusLights {
    KiteEventLoop* event_loop;
    KiteMessageQueue* command_queue;
    KiteEventLoopTimer* timer;
    Intercom* intercom;
    void* preset_instance;                    /**< the running preset's state, or null */
    const StatusLightsPresetBase* preset_api; /**< the running preset, or null */
    StatusLightsColor active_color;           /**< last colour the preset produced, before brightness */
    float brightness;
};
