/**
 * @file chip_mbr.h
 * Where the chip's master boot record appears to the application core: read-only
 * memory (flash), mapped at a fixed address.
 */
#pragma once

#define CHIP_MBR_ADDRESS 0x081F0000u
#define CHIP_MBR_SIZE 496u
