/**
 * @file verhoeff.h
 * Verhoeff check digit over decimal text: catches every single-digit error and
 * every swap of neighbours, which is what a person typing a code makes.
 */
#pragma once

#include <stddef.h>

namespace chip {

/* The check digit ('0' to '9') of `digits`, or 0 if a character is not a digit. */
char VerhoeffCheckChar(const char* digits, size_t length);
/* True if the last character is the check digit of the ones before it. */
bool VerhoeffValidate(const char* digits, size_t length);

}  // namespace chip
