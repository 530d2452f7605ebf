// The status light and the input events as the host sees them: channel 3
// commands built from the command line, channel 0 events decoded for people.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "args.h"
#include "context.h"
#include "hostlink/control_client.h"
#include "intercom_wire.h"

namespace tovi_host {

inline constexpr uint8_t kChannelInput = IntercomChannelInput;
inline constexpr uint8_t kChannelStatusLights = IntercomChannelStatusLights;

// The 8-byte RunPreset command for a preset name (off, static, fade, rainbow,
// blink) and an optional colour "RRGGBB" (default white). Throws UsageError.
std::vector<uint8_t> lights_preset_command(const std::string& preset, const std::optional<std::string>& rrggbb);
// The 8-byte SetBrightness command for a number from 0 to 1. Throws UsageError.
std::vector<uint8_t> lights_brightness_command(const std::string& brightness);

// One channel-0 event in words ("key ok press", "switch apps", "encoder -3");
// anything else is shown as hex with a note.
std::string input_event_text(const std::vector<uint8_t>& data);

// What a terminal shows of the light: a true-colour swatch and the numbers;
// `live` redraws the same line in place.
std::string lights_view_text(const hostlink::Rgb& rgb, bool tty, bool live);

// tovi-host lights preset|brightness|view, and input --watch.
int cmd_lights(Context& ctx, const ParsedArgs& args);
int cmd_input(Context& ctx, const ParsedArgs& args);

}  // namespace tovi_host
