/**
 * @file nwp_timing.h
 * How long the radio processor takes, in simulated time: every duration of
 * the NWP model and the air in one place (docs/board-interfaces.md lists them).
 */
#pragma once

#include <cstdint>

namespace sim::nwp::timing {

constexpr uint64_t kUs = 1000;
constexpr uint64_t kMs = 1000 * kUs;

/** A command's round trip: from its arrival (or the end of the command before it) to its answer. */
constexpr uint64_t kCommandNs = 200 * kUs;
/** Start with the device configuration (the NWP's boot). */
constexpr uint64_t kStartNs = 120 * kMs;
/** A scan of every 2.4 GHz channel, from its start to the scan-result event. */
constexpr uint64_t kScanNs = 1500 * kMs;
/** A join that succeeds: association and the four-way handshake. */
constexpr uint64_t kJoinNs = 1200 * kMs;
/** A join whose SSID no access point answers: the NWP probes every channel first. */
constexpr uint64_t kJoinNotFoundNs = 2400 * kMs;
/** A join refused by the access point (wrong passphrase or security). */
constexpr uint64_t kJoinRefusedNs = 1000 * kMs;
/** Leaving the network. */
constexpr uint64_t kLeaveNs = 20 * kMs;
/** From the access point going away to the NWP's link-lost event (missed beacons). */
constexpr uint64_t kLinkLossNs = 500 * kMs;

/** Air time of one frame: a fixed preamble and access delay, then the bytes at the PHY rate. */
constexpr uint64_t kFrameOverheadNs = 40 * kUs;
constexpr uint64_t kPhyBitsPerSecond = 65000000;
constexpr uint64_t frame_air_ns(size_t bytes) {
    return kFrameOverheadNs + uint64_t(bytes) * 8u * 1000000000u / kPhyBitsPerSecond;
}

/** Frames the NWP keeps for the core before it drops more (receive), and queues for the air (transmit). */
constexpr size_t kRxFrameQueue = 32;
constexpr size_t kTxFrameQueue = 32;

/** Crypto accelerator: an ECDSA signature or verification, and any other crypto call (AES, HMAC,
 * SHA, key wrapping, TRNG), from the command's start to its answer. */
constexpr uint64_t kEcdsaSignNs = 8 * kMs;
constexpr uint64_t kEcdsaVerifyNs = 10 * kMs;
constexpr uint64_t kCryptoNs = 300 * kUs;
/** Common flash: a read, programming (plus per 256 bytes), erasing (per 4096-byte sector). */
constexpr uint64_t kFlashReadNs = 200 * kUs;
constexpr uint64_t kFlashProgramNs = 200 * kUs;
constexpr uint64_t kFlashProgramPer256Ns = 1 * kMs;
constexpr uint64_t kFlashEraseSectorNs = 25 * kMs;

}  // namespace sim::nwp::timing
