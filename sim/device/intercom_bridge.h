/**
 * @file intercom_bridge.h
 * The intercom socket's protocol: framing of the messages (type byte, 16-bit
 * little-endian length, payload) and the bridge between one host client and
 * the board's host end of the intercom (UART bytes with credit-based flow
 * control standing for RTS/CTS, and the sync line). The bridge runs on the
 * simulation's thread; docs/board-interfaces.md describes the protocol.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/board.h"
#include "sim/sim.h"

namespace sim::device {

namespace intercom_wire {
constexpr uint8_t kData = 'D';
constexpr uint8_t kCredit = 'C';
constexpr uint8_t kSync = 'S';
constexpr size_t kHeaderBytes = 3;
constexpr size_t kMaxData = 4096;

struct Message {
    uint8_t type = 0;
    std::vector<uint8_t> payload;
};

std::vector<uint8_t> encode(uint8_t type, const uint8_t* payload, size_t size);
std::vector<uint8_t> encode_credit(uint32_t bytes);
std::vector<uint8_t> encode_sync(bool released);

/** Splits a byte stream into messages and checks each one. */
class Decoder {
public:
    /** Appends the complete messages in `data` to `out`. false: the stream is malformed (`error` says
     * why) and cannot be trusted any further. */
    bool feed(const uint8_t* data, size_t size, std::vector<Message>* out, std::string* error);

private:
    std::vector<uint8_t> buffer_;
};
}  // namespace intercom_wire

class IntercomBridge {
public:
    using Sink = std::function<void(const std::vector<uint8_t>& bytes)>;
    /** `wire_buffer_bytes`: how many of the host's bytes the device holds before they go on the wire. */
    explicit IntercomBridge(board::Board& board, size_t wire_buffer_bytes = 8192);

    /** A host connected; `sink` carries encoded messages to it (thread-safe, never blocks). */
    void connect(Sink sink);
    void disconnect();
    /** A decoded message from the host. */
    void message(const intercom_wire::Message& message);

    /** Bytes the host sent beyond the credit it was granted (refused). */
    uint64_t refused_bytes() const { return refused_; }
    /** Device bytes dropped for lack of a host or of room. */
    uint64_t dropped_bytes() const { return dropped_; }

private:
    void device_bytes(const uint8_t* data, size_t size);
    void flush();
    void grant();
    void send(const std::vector<uint8_t>& bytes);

    board::Board& board_;
    const size_t capacity_;
    Sink sink_;
    bool connected_ = false;
    uint64_t granted_outstanding_ = 0;  // credit given to the host, not yet used
    uint64_t host_credit_ = 0;          // what the host lets us send
    std::vector<uint8_t> out_;          // device bytes waiting for the host's credit
    uint64_t refused_ = 0;
    uint64_t dropped_ = 0;
};

}  // namespace sim::device
