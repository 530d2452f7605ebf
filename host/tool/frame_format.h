// How received frames are shown. One formatter per channel; a channel
// without one is shown as hex. This is where the decoders of the channel
// payloads plug in (input events on channel 0, status lights on channel 3,
// the remote shell on channel 4): add a function and its row in the table
// in frame_format.cpp.
#pragma once

#include <string>

#include "hostlink/frame.h"

namespace tovi_host {

using FrameFormatter = std::string (*)(const hostlink::Frame& frame);

// The frame's data as hex (what `recv` prints).
std::string format_frame_hex(const hostlink::Frame& frame);
// "<channel> [<name>] <payload>" for the console.
std::string describe_frame(const hostlink::Frame& frame);

}  // namespace tovi_host
