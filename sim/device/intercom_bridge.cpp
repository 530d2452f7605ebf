/**
 * @file intercom_bridge.cpp
 * Intercom socket framing and the host bridge.
 */
#include "intercom_bridge.h"

#include <algorithm>
#include <cstdio>

namespace sim::device {

namespace intercom_wire {

std::vector<uint8_t> encode(uint8_t type, const uint8_t* payload, size_t size) {
    std::vector<uint8_t> out;
    out.reserve(kHeaderBytes + size);
    out.push_back(type);
    out.push_back(static_cast<uint8_t>(size & 0xFF));
    out.push_back(static_cast<uint8_t>((size >> 8) & 0xFF));
    out.insert(out.end(), payload, payload + size);
    return out;
}

std::vector<uint8_t> encode_credit(uint32_t bytes) {
    const uint8_t le[4] = {static_cast<uint8_t>(bytes), static_cast<uint8_t>(bytes >> 8),
                           static_cast<uint8_t>(bytes >> 16), static_cast<uint8_t>(bytes >> 24)};
    return encode(kCredit, le, sizeof le);
}

std::vector<uint8_t> encode_sync(bool released) {
    const uint8_t v = released ? 1 : 0;
    return encode(kSync, &v, 1);
}

bool Decoder::feed(const uint8_t* data, size_t size, std::vector<Message>* out, std::string* error) {
    buffer_.insert(buffer_.end(), data, data + size);
    size_t pos = 0;
    bool ok = true;
    while(buffer_.size() - pos >= kHeaderBytes) {
        const uint8_t type = buffer_[pos];
        const size_t length = buffer_[pos + 1] | (size_t{buffer_[pos + 2]} << 8);
        if(type == kData) {
            if(length == 0 || length > kMaxData) {
                *error = "data message of " + std::to_string(length) + " bytes (1 to 4096 allowed)";
                ok = false;
                break;
            }
        } else if(type == kCredit) {
            if(length != 4) {
                *error = "credit message of " + std::to_string(length) + " bytes (4 expected)";
                ok = false;
                break;
            }
        } else if(type == kSync) {
            if(length != 1) {
                *error = "sync message of " + std::to_string(length) + " bytes (1 expected)";
                ok = false;
                break;
            }
        } else {
            char text[64];
            std::snprintf(text, sizeof text, "unknown message type 0x%02X", type);
            *error = text;
            ok = false;
            break;
        }
        if(buffer_.size() - pos < kHeaderBytes + length) break;
        Message m;
        m.type = type;
        m.payload.assign(buffer_.begin() + static_cast<long>(pos + kHeaderBytes),
                         buffer_.begin() + static_cast<long>(pos + kHeaderBytes + length));
        if(type == kSync && m.payload[0] > 1) {
            *error = "sync message with value " + std::to_string(m.payload[0]) + " (0 or 1 expected)";
            ok = false;
            break;
        }
        out->push_back(std::move(m));
        pos += kHeaderBytes + length;
    }
    if(!ok) {
        buffer_.clear();
        return false;
    }
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<long>(pos));
    return true;
}

}  // namespace intercom_wire

namespace {
constexpr size_t kMaxUnsentBytes = 64 * 1024;  // a device transmitting without flow control
constexpr uint64_t kMaxCredit = UINT32_MAX;
}  // namespace

IntercomBridge::IntercomBridge(board::Board& board, size_t wire_buffer_bytes)
    : board_(board), capacity_(wire_buffer_bytes) {
    board_.on_host_receive_bytes([this](const uint8_t* data, size_t size) { device_bytes(data, size); });
    board_.on_host_arrived([this](size_t) { grant(); });
    board_.on_device_sync_drive([this](bool low) {
        if(!connected_) return;
        board_.host_receive_now();  // the bytes sent before the change reach the host before it
        send(intercom_wire::encode_sync(!low));
    });
    board_.set_host_ready(true);  // no host: the device's bytes fall off the open line
}

void IntercomBridge::send(const std::vector<uint8_t>& bytes) {
    if(sink_) sink_(bytes);
}

void IntercomBridge::connect(Sink sink) {
    if(connected_) disconnect();
    sink_ = std::move(sink);
    connected_ = true;
    host_credit_ = 0;
    granted_outstanding_ = 0;
    out_.clear();
    board_.set_host_ready(false);  // held until the host grants credit
    send(intercom_wire::encode_sync(!board_.device_drives_sync_low()));
    grant();
}

void IntercomBridge::disconnect() {
    if(!connected_) return;
    connected_ = false;
    sink_ = nullptr;
    board_.host_drive_sync(false);
    board_.host_cancel();
    out_.clear();
    host_credit_ = 0;
    granted_outstanding_ = 0;
    board_.set_host_ready(true);
}

void IntercomBridge::message(const intercom_wire::Message& message) {
    if(!connected_) return;
    switch(message.type) {
        case intercom_wire::kData: {
            size_t accepted = std::min<uint64_t>(message.payload.size(), granted_outstanding_);
            if(accepted < message.payload.size()) {
                refused_ += message.payload.size() - accepted;
                std::fprintf(stderr, "tovi-device: intercom: host sent %zu bytes beyond its credit; refused\n",
                             message.payload.size() - accepted);
            }
            granted_outstanding_ -= accepted;
            if(accepted > 0) board_.host_send(message.payload.data(), accepted);
            break;
        }
        case intercom_wire::kCredit: {
            const auto& p = message.payload;
            uint64_t more = p[0] | (uint64_t{p[1]} << 8) | (uint64_t{p[2]} << 16) | (uint64_t{p[3]} << 24);
            more = std::min(more, kMaxCredit - host_credit_);
            host_credit_ += more;
            const uint64_t waiting = out_.size();  // sent past the host's RTS (flow control off)
            flush();
            // The host's RTS: the device may start as many characters as the host now has room for.
            board_.host_accept(more - std::min(more, waiting));
            break;
        }
        case intercom_wire::kSync: board_.host_drive_sync(message.payload[0] == 0); break;
        default: break;
    }
}

/* Credit for the host: whatever room the wire buffer has beyond what it already may send. */
void IntercomBridge::grant() {
    if(!connected_) return;
    const uint64_t used = board_.host_pending() + granted_outstanding_;
    if(used >= capacity_) return;
    const uint64_t room = capacity_ - used;
    // Grant in batches of at least a quarter of the buffer, or all of it once the wire is empty
    // (so a host can tell that everything it sent has arrived).
    if(room < capacity_ / 4 && board_.host_pending() != 0) return;
    granted_outstanding_ += room;
    send(intercom_wire::encode_credit(static_cast<uint32_t>(room)));
}

void IntercomBridge::device_bytes(const uint8_t* data, size_t size) {
    if(!connected_) {
        dropped_ += size;
        return;
    }
    const size_t room = kMaxUnsentBytes - std::min(out_.size(), kMaxUnsentBytes);
    if(size > room) dropped_ += size - room;
    out_.insert(out_.end(), data, data + std::min(size, room));
    flush();
}

/* What the host has room for goes out at once, in messages of at most 4096 bytes. */
void IntercomBridge::flush() {
    size_t sent = 0;
    while(sent < out_.size() && host_credit_ > 0) {
        size_t n = std::min<uint64_t>({out_.size() - sent, host_credit_, intercom_wire::kMaxData});
        send(intercom_wire::encode(intercom_wire::kData, out_.data() + sent, n));
        sent += n;
        host_credit_ -= n;
    }
    out_.erase(out_.begin(), out_.begin() + static_cast<long>(sent));
}

}  // namespace sim::device
