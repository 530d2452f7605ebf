/**
 * @file nwp_mbr.h
 * The chip's master boot record as the firmware reads it: 496 bytes of
 * read-only memory at CHIP_MBR_ADDRESS (a write from firmware faults, as on
 * the chip), whose security fields the world sets by name.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim::nwp {

/** Maps the record (once per process; all bytes 0). */
void mbr_map();
/** Sets a field (`mbr_variant`, `m4_fw_encryption_mode`, ...): false with `error` if unknown or too wide. */
bool mbr_set_field(const std::string& name, uint32_t value, std::string* error);
bool mbr_get_field(const std::string& name, uint32_t* value);
std::vector<std::string> mbr_field_names();

}  // namespace sim::nwp
