// Hex text <-> bytes for the command line.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tovi_host {

// Pairs of hex digits, either case, optionally separated by blanks, ':' or
// '-'; an optional leading "0x". Throws UsageError naming the fault.
std::vector<uint8_t> parse_hex(const std::string& text);
// Lower-case digits, no separators.
std::string format_hex(std::span<const uint8_t> bytes);

}  // namespace tovi_host
