// The board's control verbs, checked and turned into control-socket lines.
// Shared by the one-shot commands and the console.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace tovi_host {

// "tap" is a press followed by a release: two lines, to be sent kTapHold
// apart (the device debounces its keys over 20 ms: a release at once undoes
// the press before it counts).
std::vector<std::string> key_lines(const std::string& key, const std::string& action);
inline constexpr auto kTapHold = std::chrono::milliseconds(100);
std::string switch_line(const std::string& position);
// The board turns the encoder one step at a time, `step_ms` apart (its
// default when empty).
std::string encoder_line(const std::string& steps, const std::string& step_ms = "");

// Channel by number (0 to 15) or name ("input", "wifi", "wifi-data",
// "status-lights", "cli", "ble", "crypto-backup", "matter", "debug").
uint8_t parse_channel(const std::string& text);
const char* channel_name(uint8_t channel);
std::vector<std::string> channel_names();

}  // namespace tovi_host
