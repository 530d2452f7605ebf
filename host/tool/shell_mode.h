// shell: the device's command line over intercom channel 4, whose messages
// (a status byte with type and length, then the payload) intercom_wire_cli.h
// lays out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "intercom_wire_cli.h"

namespace tovi_host {

inline constexpr uint8_t kShellChannel = IntercomChannelCli;
inline constexpr size_t kShellMaxPayload = CLI_INTERCOM_MAX_PAYLOAD;
// Ctrl+]: leaves the interactive shell (the device's shell is told to close).
inline constexpr char kShellEscapeKey = 0x1D;

// The Data messages carrying `bytes`, 63 bytes at most each.
std::vector<std::vector<uint8_t>> shell_data_messages(const std::string& bytes);
// A message without payload: Spawn (open the shell) or Disconnect (close it).
std::vector<uint8_t> shell_status_message(CliIntercomMessageType type);

// A message from the device: Data with its bytes, or Disconnect; nullopt (and
// `error` says why) for anything else, which the device never sends.
struct ShellMessage {
  CliIntercomMessageType type;
  std::string bytes;
};
std::optional<ShellMessage> parse_shell_message(const std::vector<uint8_t>& data, std::string* error);

// Rewrites the key sequences that common terminals send for Home, End and the
// arrows in their other forms (ESC [ 1 ~, ESC O H, ...) into the ESC [ <letter>
// forms the device's line editor reads. Works on whole sequences within `keys`.
std::string shell_translate_keys(const std::string& keys);

// What a one-shot command printed: the device's output after the echo of
// `line` up to the next prompt, with line ends as "\n".
std::string shell_command_output(const std::string& terminal, const std::string& line);

}  // namespace tovi_host
