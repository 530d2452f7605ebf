/** @file rtos.h Everything of the kernel interface. */
#pragma once

#include "rtos_config.h"
#include "rtos_event_group.h"
#include "rtos_port.h"
#include "rtos_queue.h"
#include "rtos_stream_buffer.h"
#include "rtos_task.h"
#include "rtos_timer.h"
