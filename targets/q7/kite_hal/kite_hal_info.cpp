/**
 * @file kite_hal_info.cpp
 * The device information list: version record, radio processor facts and the
 * boot record's security settings, emitted as properties.
 *
 * Locking: none of its own; runs on the caller's thread (the radio processor's
 * queries block it).
 */
#include "kite_hal_info.h"

#include <stdlib.h>
#include <string.h>

#include "chip/chip_mbr.h"
#include "kite_check.h"
#include "kite_hal_version.h"
#include "kite_log.h"
#include "kite_record.h"
#include "radio/rsi_bt.h"
#include "radio/sl_device.h"
#include "radio/sl_wifi.h"

// Gathers facts from the firmware's version record, the radio processor and the boot record, and
// passes them on as key/value properties. The radio facts are queried first into a temporary
// object whose strings begin as "unknown", so a failed query still yields a property. Everything
// is then emitted through one context that carries the callback, the separator and two work
// strings, and all of it is released before returning. Without a version record nothing is emitted
// at all.
#define KITE_HAL_INFO_LOG_TAG "KiteHalInfo"
// Expects six octets, most significant first. Leading zeros are kept, so 0x0a prints as "0a".
#define KITE_HAL_INFO_MAC_FORMAT "%02x:%02x:%02x:%02x:%02x:%02x"

// Both pointers are written unconditionally, so neither may be null.
void kite_hal_info_get_api_version(uint16_t* major, uint16_t* minor) {
    *major = 0;
    *minor = 0;
}

// Returns string literals, which the caller must not free. The boot record's mode fields are two
// bits wide, so from there only the value 3 ends up as "unknown".
const char* kite_hal_info_get_encryption_mode(uint8_t mode) {
    switch(mode) {
        case 0: return "none";
        case 1: return "ctr";
        case 2: return "xts";
        default: return "unknown";
    }
}

// The caller owns the result and gives it back with kite_hal_info_nwp_free. The three strings
// exist from the start, so they can be printed over or emitted without null checks.
KiteHalInfoNwp* kite_hal_info_nwp_alloc(void) {
    KiteHalInfoNwp* nwp = (KiteHalInfoNwp*)malloc(sizeof(KiteHalInfoNwp));
    nwp->firmware_version = kite_string_alloc_set_str("unknown");
    nwp->mac_ble = kite_string_alloc_set_str("unknown");
    nwp->mac_wifi = kite_string_alloc_set_str("unknown");
    return nwp;
}

void kite_hal_info_nwp_free(KiteHalInfoNwp* nwp) {
    kite_check(nwp);
    // The strings go first, since their pointers are stored in the object freed last.
    kite_string_free(nwp->firmware_version);
    kite_string_free(nwp->mac_ble);
    kite_string_free(nwp->mac_wifi);
    free(nwp);
}

// The three queries are independent: a failure is logged and the next one still runs.
void kite_hal_info_get_nwp(KiteHalInfoNwp* nwp) {
    kite_check(nwp);
    // Once "wifi" exists the radio processor has been started.
    kite_record_open("wifi");

    sl_wifi_firmware_version_t v;
    memset(&v, 0, sizeof(v));
    sl_status_t status = sl_wifi_get_firmware_version(&v);
    if(status == SL_STATUS_OK) {
        // The first two fields are joined in hexadecimal without padding: chip_id 0x1b and rom_id
        // 2 print as "1b2", followed by the six decimal fields separated by dots.
        kite_string_printf(nwp->firmware_version, "%x%x.%d.%d.%d.%d.%d.%d", v.chip_id, v.rom_id, v.major, v.minor,
                           v.security_version, v.patch_num, v.customer_id, v.build_num);
    } else {
        kite_log_print_format(KiteLogLevelError, KITE_HAL_INFO_LOG_TAG, "Failed to get firmware version: 0x%08lX",
                              (unsigned long)status);
    }

    uint8_t ble[6];
    memset(ble, 0, sizeof(ble));
    int32_t ble_status = rsi_bt_get_local_device_address(ble);
    if(ble_status == 0) {
        // The SDK gives the address least significant byte first.
        kite_string_printf(nwp->mac_ble, KITE_HAL_INFO_MAC_FORMAT, ble[5], ble[4], ble[3], ble[2], ble[1], ble[0]);
    } else {
        // This call reports a signed status. Going through uint32_t first keeps it to 32 bits
        // where long is wider, so -2 prints as 0xFFFFFFFE.
        kite_log_print_format(KiteLogLevelError, KITE_HAL_INFO_LOG_TAG, "Failed to get local device address: 0x%08lX",
                              (unsigned long)(uint32_t)ble_status);
    }

    sl_mac_address_t mac;
    status = sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, &mac);
    if(status == SL_STATUS_OK) {
        // Octet 0 is printed first here, the reverse of the Bluetooth address above. The structure
        // is not initialised beforehand, so it may be read only after a successful call.
        const uint8_t* m = mac.octet;
        kite_string_printf(nwp->mac_wifi, KITE_HAL_INFO_MAC_FORMAT, m[0], m[1], m[2], m[3], m[4], m[5]);
    } else {
        kite_log_print_format(KiteLogLevelError, KITE_HAL_INFO_LOG_TAG, "Failed to get WiFi MAC address: 0x%08lX",
                              (unsigned long)status);
    }
    // Balances the open at the top; every path gets here because failures do not return early.
    kite_record_close("wifi");
}

static const char* kite_hal_info_bool(bool value) { return value ? "true" : "false"; }

static void kite_hal_info_emit_mbr(PropertyValueContext* ctx, const KiteHalInfo917Mbr* mbr) {
    // The number tells how many key parts follow, and the argument after them is the value. It
    // must match, or a key part and the value would be mixed up. With a NULL format the value is
    // passed as a string.
    property_value_out(ctx, NULL, 3, "sl", "nwp", "antirollback", kite_hal_info_bool(mbr->ta_anti_roll_back));
    property_value_out(ctx, NULL, 3, "sl", "nwp", "signature",
                       kite_hal_info_bool(mbr->ta_digital_signature_validation));
    // For this processor the field is a two-bit mode, so it prints as a mode name. The M4 has a
    // single encrypt bit, printed as true or false, and its mode appears separately as
    // "encryptionmode".
    property_value_out(ctx, NULL, 3, "sl", "nwp", "encrypt",
                       kite_hal_info_get_encryption_mode(mbr->ta_encrypt_firmware));
    property_value_out(ctx, NULL, 3, "sl", "nwp", "secureboot", kite_hal_info_bool(mbr->ta_secure_boot_enable));
    property_value_out(ctx, NULL, 3, "sl", "m4", "antirollback", kite_hal_info_bool(mbr->m4_anti_roll_back));
    property_value_out(ctx, NULL, 3, "sl", "m4", "signature", kite_hal_info_bool(mbr->m4_digital_signature_validation));
    property_value_out(ctx, NULL, 3, "sl", "m4", "encrypt", kite_hal_info_bool(mbr->m4_encrypt_firmware));
    property_value_out(ctx, NULL, 3, "sl", "m4", "secureboot", kite_hal_info_bool(mbr->m4_secure_boot_enable));
    property_value_out(ctx, NULL, 3, "sl", "m4", "encryptionmode",
                       kite_hal_info_get_encryption_mode(mbr->m4_fw_encryption_mode));
    // The record stores disable flags while the property tells whether access is allowed, hence
    // the negation: a 0 bit prints "true". The two debug properties below work the same way.
    property_value_out(ctx, NULL, 3, "sl", "m4", "accessfromtass",
                       kite_hal_info_bool(!mbr->disable_m4_access_frm_tass_sec));
    property_value_out(ctx, NULL, 3, "sl", "m4", "debug", kite_hal_info_bool(!mbr->disable_m4_jtag));
    property_value_out(ctx, NULL, 3, "sl", "nwp", "debug", kite_hal_info_bool(!mbr->disable_ta_jtag));
    // Two hexadecimal digits, so a variant of 5 prints as "05".
    property_value_out(ctx, "%02x", 3, "sl", "mbr", "variant", mbr->mbr_variant);
}

void kite_hal_info_get(PropertyValueCallback out, char sep, void* context) {
    PropertyValueContext ctx;
    // Work strings for the key and value, shared by all the emissions below and freed at the end.
    ctx.key = kite_string_alloc();
    ctx.value = kite_string_alloc();
    ctx.out = out;
    ctx.sep = sep;
    ctx.last = false;
    ctx.context = context;

    KiteHalInfoNwp* nwp = kite_hal_info_nwp_alloc();
    // Runs before the version check, so the wait for "wifi" happens even when there turns out to
    // be nothing to emit.
    kite_hal_info_get_nwp(nwp);
    const Version* version = kite_hal_version_get_firmware_version();
    if(version != NULL) {
        uint16_t api_major, api_minor;
        kite_hal_info_get_api_version(&api_major, &api_minor);
        property_value_out(&ctx, NULL, 3, "sl", "firmware", "commit", version_get_githash(version));
        // Four parts: with '_' as separator the key reads "sl_firmware_commit_dirty", next to the
        // three-part "sl_firmware_commit".
        property_value_out(&ctx, NULL, 4, "sl", "firmware", "commit", "dirty",
                           kite_hal_info_bool(version_get_dirty_flag(version)));
        property_value_out(&ctx, NULL, 3, "sl", "firmware", "branch", version_get_gitbranch(version));
        property_value_out(&ctx, NULL, 3, "sl", "firmware", "version", version_get_version(version));
        property_value_out(&ctx, NULL, 3, "sl", "firmware", "builddate", version_get_builddate(version));
        property_value_out(&ctx, "%d", 3, "sl", "firmware", "target", (int)version_get_target(version));
        property_value_out(&ctx, "%d", 4, "sl", "firmware", "api", "major", (int)api_major);
        property_value_out(&ctx, "%d", 4, "sl", "firmware", "api", "minor", (int)api_minor);
        property_value_out(&ctx, NULL, 4, "sl", "firmware", "origin", "fork", version_get_firmware_origin(version));
        property_value_out(&ctx, NULL, 4, "sl", "firmware", "origin", "git", version_get_git_origin(version));
        property_value_out(&ctx, NULL, 3, "sl", "wifi", "mac", kite_string_get_cstr(nwp->mac_wifi));
        property_value_out(&ctx, NULL, 3, "sl", "ble", "mac", kite_string_get_cstr(nwp->mac_ble));
        property_value_out(&ctx, NULL, 3, "sl", "nwp", "firmware", kite_string_get_cstr(nwp->firmware_version));
        // The boot record is read in place at its fixed address, so the structure's layout has to
        // match the chip's record bit for bit.
        kite_hal_info_emit_mbr(&ctx, (const KiteHalInfo917Mbr*)(uintptr_t)CHIP_MBR_ADDRESS);
    }
    // Only after the last emission, because the values above point into these strings.
    kite_hal_info_nwp_free(nwp);
    kite_string_free(ctx.key);
    kite_string_free(ctx.value);
}
