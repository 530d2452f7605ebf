/**
 * @file nwp_crypto.h
 * The NWP's crypto accelerator and common flash (the key partitions), and
 * where they keep their state: the flash image and the device key that wraps
 * keys. Without a board directory both live in memory (tests); with one they
 * are files in it (nwp-flash.bin, nwp-device-key.bin), so wrapped keys
 * survive a restart and open on no other board.
 */
#pragma once

#include <cstdint>
#include <string>

#include "sim/flash_model.h"

namespace sim::nwp {

constexpr uint32_t kCommonFlashSize = 20480;
constexpr uint32_t kCommonFlashSector = 4096;

/** The NWP's common flash (20480 bytes from address 0). */
sim::flash::FlashModel& common_flash();

/** Backs the flash and the device key with files in `dir`; false with a message naming a file of the
 * wrong size (left untouched) or one that cannot be used. */
bool attach_crypto_storage(const std::string& dir, std::string* error);

/** Seeds the TRNG (and the in-memory device key made from it). */
void seed_trng(uint64_t seed);

}  // namespace sim::nwp
