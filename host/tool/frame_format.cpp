/*
 * Turns a received frame into one line of text, choosing the payload's decoder by channel number
 * and falling back to hex where there is none.
 */
#include "frame_format.h"

#include <array>

#include "hex.h"
#include "verbs.h"

namespace tovi_host {

namespace {

// Per-channel payload decoders; null: shown as hex.
constexpr std::array<FrameFormatter, hostlink::kChannelCount> kFormatters = {};

}  // namespace

std::string format_frame_hex(const hostlink::Frame& frame) { return format_hex(frame.data); }

std::string describe_frame(const hostlink::Frame& frame) {
  std::string head = std::to_string(frame.channel);
  if (const char* name = channel_name(frame.channel); *name) head += std::string(" ") + name;
  // The size check keeps a channel number past the table from indexing it; such a frame is shown
  // as hex too.
  FrameFormatter f = frame.channel < kFormatters.size() ? kFormatters[frame.channel] : nullptr;
  std::string body = f ? f(frame) : format_frame_hex(frame);
  return head + " [" + std::to_string(frame.data.size()) + "] " + body;
}

}  // namespace tovi_host
