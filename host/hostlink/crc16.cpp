#include "hostlink/crc16.h"

namespace hostlink {

uint16_t crc16(std::span<const uint8_t> bytes, uint16_t crc) {
  // Byte-wise form of the polynomial: the three taps (x^0, x^1, x^2) of the
  // byte shifted out are folded back in one step.
  for (uint8_t b : bytes) {
    unsigned t = (b ^ (crc >> 8)) & 0xFFu;
    crc = static_cast<uint16_t>(t ^ (t << 1) ^ (t << 2) ^ (static_cast<unsigned>(crc) << 8));
  }
  return crc;
}

}  // namespace hostlink
