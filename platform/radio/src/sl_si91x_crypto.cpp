/**
 * @file sl_si91x_crypto.cpp
 * The SDK's crypto calls: each packs its configuration (key, input, IV) into
 * one flat request for the NWP and blocks until the answer. Request buffers
 * hold key material: they are zeroed before they are freed.
 */
#include "radio/sl_si91x_crypto.h"

#include <stdlib.h>
#include <string.h>

#include "radio/nwp_crypto_commands.h"
#include "radio/sl_si91x_driver.h"

/* Builds request header + key + input + signature in one zero-filled heap block. */
static uint8_t* crypto_request(const NwpCryptoRequest* header, const sl_si91x_key_config_t* key, const uint8_t* input,
                               uint16_t input_length, const uint8_t* signature, uint16_t signature_length,
                               uint32_t* size) {
    // A call without a key, such as the hash, passes NULL and gets an empty key part. The parts
    // follow each other without gaps: a 32-byte key and a 100-byte message take 132 bytes after
    // the header.
    uint32_t key_length = key != NULL ? key->length : 0;
    *size = (uint32_t)sizeof(NwpCryptoRequest) + key_length + input_length + signature_length;
    uint8_t* request = (uint8_t*)malloc(*size);
    NwpCryptoRequest* out = (NwpCryptoRequest*)request;
    *out = *header;
    // The lengths are written after the header copy, which would overwrite them. They tell the
    // receiver where each part ends.
    out->key_length = (uint16_t)key_length;
    out->input_length = input_length;
    out->signature_length = signature_length;
    uint8_t* cursor = request + sizeof(NwpCryptoRequest);
    if(key != NULL) {
        out->key_type = (uint8_t)key->type;
        out->key_size = key->size;
        memcpy(out->wrap_iv, key->wrap_iv, sizeof(out->wrap_iv));
        // A part of length 0 may have a NULL pointer, which memcpy must not be given; the same
        // holds for the two copies below.
        if(key_length != 0) memcpy(cursor, key->key, key_length);
        cursor += key_length;
    }
    if(input_length != 0) memcpy(cursor, input, input_length);
    cursor += input_length;
    if(signature_length != 0) memcpy(cursor, signature, signature_length);
    // The caller owns the block and hands it on to crypto_send, which frees it.
    return request;
}

// Takes ownership of the request and frees it whatever the status, so callers must not touch it
// afterwards. Length may be NULL when the caller does not need the answered size.
static sl_status_t crypto_send(uint16_t command, uint8_t* request, uint32_t size, void* output, uint32_t space,
                               uint32_t* length) {
    sl_status_t status =
        sl_si91x_driver_send_command(command, request, size, output, space, length, SL_SI91X_DRIVER_COMMAND_TIMEOUT_MS);
    memset(request, 0, size);
    free(request);
    return status;
}

// The key struct itself must not be NULL; an empty key may have NULL data. The size limit also
// keeps the length within the header's 16-bit field.
static bool key_valid(const sl_si91x_key_config_t* key) {
    return key->length <= SL_SI91X_KEY_BUFFER_SIZE && (key->key != NULL || key->length == 0);
}

/* The checks every keyed call shares: a message, an output, a key of a size the engine takes. */
static sl_status_t keyed_call_check(const void* config, const uint8_t* output, const uint8_t* msg, uint16_t msg_length,
                                    const sl_si91x_key_config_t* key) {
    // An empty message may be NULL.
    if(config == NULL || output == NULL || (msg == NULL && msg_length != 0)) return SL_STATUS_NULL_POINTER;
    if(!key_valid(key) || msg_length > SL_SI91X_MAX_DATA_SIZE) return SL_STATUS_INVALID_PARAMETER;
    return SL_STATUS_OK;
}

sl_status_t sl_si91x_aes(const sl_si91x_aes_config_t* config, uint8_t* output) {
    // Tested here as well as in the shared check, because the next line already reads fields of
    // config to pass them on.
    if(config == NULL) return SL_STATUS_NULL_POINTER;
    sl_status_t check = keyed_call_check(config, output, config->msg, config->msg_length, &config->key_config);
    if(check != SL_STATUS_OK) return check;
    NwpCryptoRequest header;
    memset(&header, 0, sizeof(header));
    header.mode = (uint8_t)config->aes_mode;
    // Anything other than decrypt is sent as encrypt.
    header.flags = config->encrypt_decrypt == SL_SI91X_AES_DECRYPT ? NWP_CRYPTO_FLAG_DECRYPT : 0;
    // Without an IV the field keeps the zeros from the memset. A given IV must have as many bytes
    // as the header field.
    if(config->iv != NULL) memcpy(header.iv, config->iv, sizeof(header.iv));
    uint32_t size;
    uint8_t* request = crypto_request(&header, &config->key_config, config->msg, config->msg_length, NULL, 0, &size);
    // The output is taken to be as long as the message, so the caller's buffer must hold
    // msg_length bytes.
    return crypto_send(NwpCommandCryptoAes, request, size, output, config->msg_length, NULL);
}

sl_status_t sl_si91x_ecdsa(const sl_si91x_ecdsa_config_t* config, uint8_t* output, size_t* output_length) {
    // Unlike the other calls, this one refuses a NULL message even when its length is 0.
    if(config == NULL || output == NULL || output_length == NULL || config->msg == NULL) return SL_STATUS_NULL_POINTER;
    if(!key_valid(&config->key_config) || config->msg_length > SL_SI91X_MAX_DATA_SIZE)
        return SL_STATUS_INVALID_PARAMETER;
    NwpCryptoRequest header;
    memset(&header, 0, sizeof(header));
    header.mode = (uint8_t)config->sha_mode;
    header.curve = (uint8_t)config->curve;
    header.flags = config->is_digest ? NWP_CRYPTO_FLAG_DIGEST : 0;
    bool sign = config->operation == SL_SI91X_ECDSA_GENERATE_SIGN;
    // On entry output_length is the room in output. It is capped to fit the 16-bit field: 70000
    // becomes 65535, where a plain cast would give 4464.
    header.output_space = (uint16_t)(*output_length > 0xFFFFu ? 0xFFFFu : *output_length);
    uint32_t size;
    // Only a verification carries a signature; for signing that part is empty.
    uint8_t* request = crypto_request(&header, &config->key_config, config->msg, config->msg_length,
                                      sign ? NULL : config->signature, sign ? 0 : config->signature_length, &size);
    uint32_t length = 0;
    // Signing may fill the room given, while a verification answers with at most one byte.
    sl_status_t status = crypto_send(sign ? NwpCommandCryptoEcdsaSign : NwpCommandCryptoEcdsaVerify, request, size,
                                     output, sign ? header.output_space : 1, &length);
    // Written only on success; after a failure the caller still finds the room it passed in.
    if(status == SL_STATUS_OK) *output_length = length;
    return status;
}

sl_status_t sl_si91x_hmac(const sl_si91x_hmac_config_t* config, uint8_t* output) {
    if(config == NULL) return SL_STATUS_NULL_POINTER;
    sl_status_t check = keyed_call_check(config, output, config->msg, config->msg_length, &config->key_config);
    if(check != SL_STATUS_OK) return check;
    NwpCryptoRequest header;
    memset(&header, 0, sizeof(header));
    header.mode = (uint8_t)config->hmac_mode;
    uint32_t size;
    uint8_t* request = crypto_request(&header, &config->key_config, config->msg, config->msg_length, NULL, 0, &size);
    // The driver is told of 64 bytes of room whatever the hash mode, so the caller's buffer should
    // be that large. The hash call below does the same.
    return crypto_send(NwpCommandCryptoHmac, request, size, output, 64, NULL);
}

sl_status_t sl_si91x_sha(uint8_t sha_mode, const uint8_t* msg, uint16_t msg_length, uint8_t* digest) {
    if(digest == NULL || (msg == NULL && msg_length != 0)) return SL_STATUS_NULL_POINTER;
    if(msg_length > SL_SI91X_MAX_DATA_SIZE) return SL_STATUS_INVALID_PARAMETER;
    NwpCryptoRequest header;
    memset(&header, 0, sizeof(header));
    header.mode = sha_mode;
    uint32_t size;
    // No key is passed, so the key fields of the header stay zero.
    uint8_t* request = crypto_request(&header, NULL, msg, msg_length, NULL, 0, &size);
    return crypto_send(NwpCommandCryptoSha, request, size, digest, 64, NULL);
}

sl_status_t sl_si91x_wrap(const sl_si91x_wrap_config_t* config, uint8_t* output, uint32_t* output_length) {
    if(config == NULL || output == NULL || output_length == NULL) return SL_STATUS_NULL_POINTER;
    if(config->key_size > SL_SI91X_KEY_BUFFER_SIZE) return SL_STATUS_INVALID_PARAMETER;
    NwpCryptoRequest header;
    memset(&header, 0, sizeof(header));
    header.mode = (uint8_t)config->hmac_sha_mode;
    header.flags = config->padding == SL_SI91X_WRAP_PADDING_HMAC ? NWP_CRYPTO_FLAG_HMAC_PADDING : 0;
    // The key to be wrapped travels in the request's key part, with no message, so a temporary
    // description of it is built here. It points to the caller's bytes and does not copy them.
    sl_si91x_key_config_t key;
    memset(&key, 0, sizeof(key));
    key.type = SL_SI91X_TRANSPARENT_KEY;
    key.size = config->key_size;
    key.wrap_iv_mode = config->wrap_iv_mode;
    memcpy(key.wrap_iv, config->wrap_iv, sizeof(key.wrap_iv));
    key.key = config->key_buffer;
    key.length = config->key_size;
    uint32_t size;
    uint8_t* request = crypto_request(&header, &key, NULL, 0, NULL, 0, &size);
    // The output needs 16 bytes more than the key: 48 for a 32-byte key. Unlike in the ECDSA call,
    // output_length is not read as the room available.
    return crypto_send(NwpCommandCryptoWrap, request, size, output, config->key_size + 16u, output_length);
}

sl_status_t sl_si91x_trng_entropy(void) {
    return sl_si91x_driver_send_command(NwpCommandTrngEntropy, NULL, 0, NULL, 0, NULL,
                                        SL_SI91X_DRIVER_COMMAND_TIMEOUT_MS);
}

sl_status_t sl_si91x_trng_program_key(const uint32_t* key, uint16_t key_words) {
    if(key == NULL) return SL_STATUS_NULL_POINTER;
    // Four 32-bit words are the 16 bytes sent below.
    if(key_words != 4) return SL_STATUS_INVALID_PARAMETER;
    return sl_si91x_driver_send_command(NwpCommandTrngProgramKey, key, 16, NULL, 0, NULL,
                                        SL_SI91X_DRIVER_COMMAND_TIMEOUT_MS);
}

sl_status_t sl_si91x_trng_get_random_num(uint8_t* output, uint16_t length) {
    if(output == NULL) return SL_STATUS_NULL_POINTER;
    if(length == 0 || length > 1024) return SL_STATUS_INVALID_PARAMETER;
    // Widened to 32 bits, so the request is a 4-byte payload; the random bytes are written
    // straight into the caller's buffer.
    uint32_t request = length;
    return sl_si91x_driver_send_command(NwpCommandTrngRandom, &request, sizeof(request), output, length, NULL,
                                        SL_SI91X_DRIVER_COMMAND_TIMEOUT_MS);
}
