/**
 * @file firmware_libc.h
 * The firmware's own C library entry points, for tests. Firmware code calls
 * malloc, printf ... and reaches these; test code calling malloc gets the host's.
 */
#pragma once

#include <cstdarg>
#include <cstddef>

extern "C" {
void* kite_fw_malloc(size_t size);
void kite_fw_free(void* pointer);
void* kite_fw_calloc(size_t count, size_t size);
void* kite_fw_realloc(void* pointer, size_t size);
char* kite_fw_strdup(const char* s);
int kite_fw_printf(const char* format, ...);
int kite_fw_snprintf(char* buffer, size_t size, const char* format, ...);
int kite_fw_vsnprintf(char* buffer, size_t size, const char* format, va_list args);
int kite_fw_puts(const char* s);
int kite_fw_putchar(int c);
int kite_fw_fgetc(void* stream);
int kite_fw_getchar(void);
}
