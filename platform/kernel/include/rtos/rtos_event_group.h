/**
 * @file rtos_event_group.h
 * Event groups: 24 usable bits per group. Changes requested from interrupts are
 * deferred to the timer service task.
 */
#pragma once

#include "rtos_task.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct StaticEventGroup* EventGroupHandle_t;
typedef uint32_t EventBits_t;

#define eventGROUP_USABLE_BITS_MASK 0x00FFFFFFu

EventGroupHandle_t xEventGroupCreateStatic(StaticEventGroup_t* buffer);
void vEventGroupDelete(EventGroupHandle_t group);
/** Returns the bits after setting (before waiters woken by the set clear theirs). */
EventBits_t xEventGroupSetBits(EventGroupHandle_t group, EventBits_t bits);
/** Returns the bits before clearing. */
EventBits_t xEventGroupClearBits(EventGroupHandle_t group, EventBits_t bits);
EventBits_t xEventGroupGetBits(EventGroupHandle_t group);
EventBits_t xEventGroupGetBitsFromISR(EventGroupHandle_t group);
/** Defers the set to the timer service task; pdFAIL when its queue is full. */
BaseType_t xEventGroupSetBitsFromISR(EventGroupHandle_t group, EventBits_t bits,
                                     BaseType_t* higher_priority_task_woken);
BaseType_t xEventGroupClearBitsFromISR(EventGroupHandle_t group, EventBits_t bits);
/** Returns the bits when the wait ended (before clearing); on time-out, the current bits. */
EventBits_t xEventGroupWaitBits(EventGroupHandle_t group, EventBits_t bits, BaseType_t clear_on_exit,
                                BaseType_t wait_for_all, TickType_t ticks);

#ifdef __cplusplus
}
#endif
