/**
 * @file nvm3_crc.h
 * CRC-32 (IEEE 802.3) of the store's page and record headers and data.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

/** Continues `crc` (0 to start) over `length` bytes. */
uint32_t nvm3_crc32(uint32_t crc, const void* data, size_t length);
