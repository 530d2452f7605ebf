// The key backup channel's message (channel 6), as lib/intercom_wire lays it out.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "intercom_wire_crypto_backup.h"

namespace tovi_host::keys {

inline constexpr size_t kEventSize = CRYPTO_BACKUP_EVENT_SIZE;
inline constexpr size_t kBlockSize = CRYPTO_BACKUP_DATA_SIZE;
inline constexpr size_t kFlashSize = CRYPTO_BACKUP_FLASH_SIZE;
inline constexpr size_t kBlocks = CRYPTO_BACKUP_READ_EVENTS;

enum class Cmd : uint32_t {
  Read = CryptoBackupCmdRead,
  Write = CryptoBackupCmdWrite,
  UserDataWipe = CryptoBackupCmdUserDataWipe,
  Ask = CryptoBackupCmdAsk,
  Nack = CryptoBackupCmdNack,
  Error = static_cast<uint32_t>(CryptoBackupCmdError),
};

struct Event {
  uint32_t cmd = 0;
  uint32_t address = 0;
  uint32_t data_size = 0;
  std::array<uint8_t, kBlockSize> data{};
};

std::vector<uint8_t> encode(const Event& event);
// Nothing when `bytes` is not exactly one event.
std::optional<Event> decode(std::span<const uint8_t> bytes);

}  // namespace tovi_host::keys
