/**
 * @file psa/error.h
 * Status codes for the key store interface: PSA Crypto's own.
 */
#pragma once

#include "psa/crypto_types.h"
#include "psa/crypto_values.h"
