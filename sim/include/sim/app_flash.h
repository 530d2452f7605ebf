/**
 * @file app_flash.h
 * The application core's flash area of the key-value store (ten 4096-byte
 * pages from 0x083F5000), as the firmware's flash layer reaches it. In memory
 * and erased until the virtual device attaches its file (nvm-flash.bin).
 */
#pragma once

#include "sim/flash_model.h"

namespace sim::flash {

constexpr uint32_t kAppFlashBase = 0x083F5000u;
constexpr uint32_t kAppFlashSize = 0xA000u;
constexpr uint32_t kAppFlashPageSize = 4096u;

FlashModel& app_flash();

}  // namespace sim::flash
