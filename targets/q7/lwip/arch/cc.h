/**
 * @file cc.h
 * lwIP's compiler and platform port: the C library's types, little-endian
 * order, and assertions that stop the system with their text.
 */
#pragma once

#include <stdint.h>
#include <stdlib.h>
#include <sys/time.h> /* struct timeval: LWIP_TIMEVAL_PRIVATE is 0 */

#ifdef __cplusplus
extern "C" {
#endif
/** Stops the system (kite_crash) with an lwIP assertion's text. */
void lwip_port_assert(const char* message) __attribute__((noreturn));
#ifdef __cplusplus
}
#endif

#define LWIP_PLATFORM_DIAG(x) \
    do {                      \
    } while(0)
#define LWIP_PLATFORM_ASSERT(x) lwip_port_assert(x)
#define LWIP_NO_STDINT_H 0
#define LWIP_NO_INTTYPES_H 0
#ifndef BYTE_ORDER
#define BYTE_ORDER LITTLE_ENDIAN
#endif
