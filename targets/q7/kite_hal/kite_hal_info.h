/**
 * @file kite_hal_info.h
 * Device information: a flat list of key/value properties with the build's
 * version record, the radio processor's firmware version and its two MAC
 * addresses, and the security settings of the chip's master boot record.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "kite_string.h"
#include "property.h"

#ifdef __cplusplus
extern "C" {
#endif

/** The radio processor's facts of one query; each "unknown" until filled. */
typedef struct {
    KiteString* firmware_version;
    KiteString* mac_ble;
    KiteString* mac_wifi;
} KiteHalInfoNwp;

/**
 * The chip's master boot record as the application core sees it (read-only at
 * CHIP_MBR_ADDRESS, 496 bytes). Only the security fields are named; bit fields
 * are allocated from the least significant bit, as the compilers for this chip do.
 */
typedef struct {
    uint8_t reserved_0[337];
    uint8_t reserved_337 : 6;
    uint8_t ta_secure_boot_enable : 1;
    uint8_t ta_anti_roll_back : 1;
    uint8_t ta_digital_signature_validation : 1;
    uint8_t m4_anti_roll_back : 1;
    uint8_t m4_digital_signature_validation : 1;
    uint8_t reserved_338 : 5;
    uint8_t reserved_339[4];
    uint8_t reserved_343a : 1;
    uint8_t ta_encrypt_firmware : 2;
    uint8_t reserved_343b : 5;
    uint8_t reserved_344;
    uint8_t reserved_345a : 4;
    uint8_t m4_secure_boot_enable : 1;
    uint8_t m4_encrypt_firmware : 1;
    uint8_t reserved_345b : 2;
    uint8_t reserved_346[5];
    uint8_t reserved_351a : 4;
    uint8_t disable_ta_jtag : 1;
    uint8_t reserved_351b : 3;
    uint8_t reserved_352[2];
    uint8_t reserved_354a : 2;
    uint8_t disable_m4_jtag : 1;
    uint8_t reserved_354b : 1;
    uint8_t disable_m4_access_frm_tass_sec : 1;
    uint8_t reserved_354c : 3;
    uint8_t reserved_355[2];
    uint8_t reserved_357a : 4;
    uint8_t m4_fw_encryption_mode : 2;
    uint8_t reserved_357b : 2;
    uint8_t reserved_358[46];
    uint8_t mbr_variant;
    uint8_t reserved_405[91];
} KiteHalInfo917Mbr;

/**
 * Calls `out` once per property, in a fixed order, on the caller's thread, with the key's parts
 * joined by `sep`. Waits, without limit, until the record "wifi" exists (the radio processor runs).
 */
void kite_hal_info_get(PropertyValueCallback out, char sep, void* context);
/** Both 0. */
void kite_hal_info_get_api_version(uint16_t* major, uint16_t* minor);
/** "none", "ctr", "xts", or "unknown" for any other value. */
const char* kite_hal_info_get_encryption_mode(uint8_t mode);

KiteHalInfoNwp* kite_hal_info_nwp_alloc(void);
/** Asks the radio processor; a failed query is logged and leaves its value "unknown". */
void kite_hal_info_get_nwp(KiteHalInfoNwp* nwp);
void kite_hal_info_nwp_free(KiteHalInfoNwp* nwp);

#ifdef __cplusplus
}

static_assert(sizeof(KiteHalInfo917Mbr) == 496, "the boot record is 496 bytes");
static_assert(offsetof(KiteHalInfo917Mbr, mbr_variant) == 404, "mbr_variant at 404");
#endif
