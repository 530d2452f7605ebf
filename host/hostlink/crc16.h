// CRC-16 of the intercom frames (intercom_wire.h): polynomial 0x0007
// (x^16 + x^2 + x + 1), initial value 0, most significant bit first, no
// reflection, no final XOR.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "intercom_wire.h"

namespace hostlink {

// Continues a running CRC over `bytes`; start with `crc` = 0.
inline uint16_t crc16(std::span<const uint8_t> bytes, uint16_t crc = 0) {
  return intercom_wire_crc16_update(crc, bytes.data(), bytes.size());
}

}  // namespace hostlink
