/**
 * @file fuzz_target.h
 * What every fuzz target of the stack defines: the libFuzzer entry point, and
 * the seed inputs (well-formed messages) from which mutations start, so that
 * the same target runs under libFuzzer and as a deterministic replay test.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

/* Calls `add` once for each seed input. */
void MatterFuzzSeeds(void (*add)(const uint8_t* data, size_t size));
