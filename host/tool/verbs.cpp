/*
 * Checks the user's words for keys, switch, encoder and channels and turns them into control lines
 * or channel numbers. Bad key and switch words throw UsageError before a line is built, and the
 * functions only return their result: sending the lines is left to the caller. One table serves
 * the channel lookups in both directions and the list of names.
 */
#include "verbs.h"

#include <initializer_list>

#include "args.h"
#include "hostlink/frame.h"

namespace tovi_host {

namespace {

bool one_of(const std::string& s, std::initializer_list<const char*> set) {
  for (const char* x : set) {
    // Compares contents, not pointers, since s is a std::string.
    if (s == x) return true;
  }
  return false;
}

struct ChannelName {
  uint8_t number;
  const char* name;
};

constexpr ChannelName kChannelNames[] = {
    {IntercomChannelInput, "input"},
    {IntercomChannelWifi, "wifi"},
    {IntercomChannelWifiData, "wifi-data"},
    {IntercomChannelStatusLights, "status-lights"},
    {IntercomChannelCli, "cli"},
    {IntercomChannelBle, "ble"},
    {IntercomChannelCryptoBackup, "crypto-backup"},
    {IntercomChannelMatter, "matter"},
    {IntercomChannelDebug, "debug"},
};

}  // namespace

std::vector<std::string> key_lines(const std::string& key, const std::string& action) {
  if (!one_of(key, {"ok", "back", "start"})) {
    throw UsageError("invalid key '" + key + "' (expected ok, back or start)");
  }
  // The key was checked above, so both lines of a tap are valid; their order matters, press first.
  if (action == "tap") return {"key " + key + " press", "key " + key + " release"};
  if (!one_of(action, {"press", "release"})) {
    throw UsageError("invalid key action '" + action + "' (expected press, release or tap)");
  }
  return {"key " + key + " " + action};
}

std::string switch_line(const std::string& position) {
  if (!one_of(position, {"tovi", "status", "off", "apps", "settings"})) {
    throw UsageError("invalid switch position '" + position + "' (expected tovi, status, off, apps or settings)");
  }
  return "switch " + position;
}

// Numbers are parsed and printed again, so the line carries them in plain decimal: steps "-3" with
// step_ms "5" gives "encoder -3 5".
std::string encoder_line(const std::string& steps, const std::string& step_ms) {
  // The board's limits: it turns the knob step by step.
  long v = parse_integer(steps, -10000, 10000, "encoder steps");
  std::string line = "encoder " + std::to_string(v);
  if (!step_ms.empty()) line += " " + std::to_string(parse_integer(step_ms, 1, 1000, "ms per step"));
  return line;
}

// Names are tried first and anything else must be a number. The upper bound is the last channel,
// so the cast to uint8_t loses nothing.
uint8_t parse_channel(const std::string& text) {
  for (const auto& c : kChannelNames) {
    if (text == c.name) return c.number;
  }
  return static_cast<uint8_t>(parse_integer(text, 0, hostlink::kChannelCount - 1, "channel"));
}

std::vector<std::string> channel_names() {
  std::vector<std::string> names;
  for (const auto& c : kChannelNames) names.push_back(c.name);
  return names;
}

// Channels without a table entry give an empty string, never null. The names are literals, so the
// pointer stays valid.
const char* channel_name(uint8_t channel) {
  for (const auto& c : kChannelNames) {
    if (channel == c.number) return c.name;
  }
  return "";
}

}  // namespace tovi_host
