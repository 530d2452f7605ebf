/**
 * @file psa/internal_trusted_storage.h
 * The key store interface PSA Crypto calls when it has no file store: the
 * library's own declarations; lib/sl_glue/psa_its_ram.cpp implements them.
 */
#pragma once

#include "psa_crypto_its.h"
