/*
 * Converts between hex text and bytes, rejecting malformed text with an error that quotes the
 * whole input.
 */
#include "hex.h"

#include "args.h"

namespace tovi_host {

namespace {

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::vector<uint8_t> parse_hex(const std::string& text) {
  std::string_view s = text;
  // The prefix is dropped once, at the very start; "0x" alone leaves nothing and gives an empty
  // vector.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.remove_prefix(2);
  std::vector<uint8_t> out;
  // The first digit of an unfinished pair, or -1 between pairs. For "a5" it becomes 10, then 10 <<
  // 4 | 5 gives 165.
  int high = -1;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == ' ' || c == ':' || c == '-' || c == '\t') {
      // Separators may stand between bytes but not inside one: "ab cd" is two bytes, "a bc" is
      // refused.
      if (high >= 0) throw UsageError("invalid hex '" + text + "': odd digit before a separator");
      continue;
    }
    int v = digit_value(c);
    if (v < 0) throw UsageError("invalid hex '" + text + "': '" + std::string(1, c) + "' is not a hex digit");
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  if (high >= 0) throw UsageError("invalid hex '" + text + "': odd number of digits");
  return out;
}

std::string format_hex(std::span<const uint8_t> bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0xF]);
  }
  return out;
}

}  // namespace tovi_host
