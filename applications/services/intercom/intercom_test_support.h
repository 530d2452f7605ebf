/**
 * @file intercom_test_support.h
 * A small host for whole-system tests of the intercom: it sits on the board's
 * end of the intercom UART and sync line, in simulated time, and plays the
 * host's part of the link: the byte handshake (after the device's pulse or its
 * own request), 1024-byte frames both ways one at a time, and flow control.
 *
 * Everything runs on the simulation's host thread (hardware events and test
 * code between runs); nothing here calls firmware code.
 */
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "intercom_wire.h"
#include "sim/board.h"
#include "sim/sim.h"

namespace intercom_test {

constexpr size_t kFrameSize = INTERCOM_FRAME_SIZE;
constexpr size_t kFrameDataSize = INTERCOM_FRAME_DATA_SIZE;
using FrameBytes = std::array<uint8_t, kFrameSize>;

struct HostFrame {
    uint8_t channel;
    std::vector<uint8_t> data;
    uint64_t at_ns = 0; /**< simulated time the frame's last byte arrived */
};

/** A frame as the host puts it on the wire; `check` overrides the computed checksum. */
inline FrameBytes build_frame(uint8_t channel, const std::vector<uint8_t>& data, int check = -1) {
    FrameBytes bytes{};
    intercom_wire_frame_encode(bytes.data(), channel, data.data(), static_cast<uint16_t>(data.size()));
    if(check >= 0) intercom_wire_put_u16(bytes.data() + INTERCOM_FRAME_CHECK_OFFSET, static_cast<uint16_t>(check));
    return bytes;
}

class Host {
public:
    explicit Host(sim::board::Board& board) : board_(board) {
        // In blocks, as a host reads a UART with DMA: the device's bytes once a block has left or the
        // line goes quiet, ours counted once a block has arrived or the queue ran empty.
        board_.on_host_receive_bytes([this](const uint8_t* bytes, size_t size) {
            for(size_t i = 0; i < size; i++) receive(bytes[i]);
        });
        board_.on_host_arrived([this](size_t count) { bytes_arrived(count); });
        board_.on_device_sync_drive([this](bool low) {
            if(low) device_pulsed();
        });
    }

    /* ---- Behaviour ---- */
    /** Leaves the next `count` sync pulses of the device unanswered (a host that starts late). */
    void ignore_device_pulses(int count) { pulses_to_ignore_ = count; }
    /** Sends these bytes just before its first answer of every handshake (noise on the line). */
    void set_noise_before_answer(std::vector<uint8_t> noise) { noise_ = std::move(noise); }
    /** false: takes part in no handshake any more (a host that hangs during a re-sync). */
    void set_answering(bool answering) { answering_ = answering; }
    /** false: stops reading (drops its RTS), so the device's transmitter is held. */
    void set_reading(bool reading) { board_.set_host_ready(reading); }

    /* ---- Frames ---- */
    void send(uint8_t channel, const std::vector<uint8_t>& data) { send_raw(build_frame(channel, data)); }
    void send_text(uint8_t channel, const std::string& text) {
        send(channel, std::vector<uint8_t>(text.begin(), text.end()));
    }
    /** Queues a frame as it is; it leaves once the link is in sync, after the frames queued before. */
    void send_raw(const FrameBytes& frame) {
        tx_queue_.push_back(frame);
        pump();
    }
    const std::vector<HostFrame>& received() const { return received_; }
    int invalid_frames() const { return invalid_frames_; }
    size_t tx_queued() const { return tx_queue_.size() + (tx_outstanding_ ? 1 : 0); }

    /* ---- Syncs ---- */
    /** Asks the device for a re-sync once the frame the host is sending has fully arrived. */
    void request_sync() {
        resync_requested_ = true;
        if(tx_outstanding_ == 0) schedule_pulse();
    }
    /** A bare pulse on the sync line, `width_ns` long, with no other change of state. */
    void pulse(uint64_t width_ns = 20000) {
        board_.host_drive_sync(true);
        sim::schedule_in(width_ns, [this] { board_.host_drive_sync(false); });
    }
    bool in_sync() const { return mode_ == Mode::InSync; }
    int handshakes() const { return handshakes_; }
    int device_pulses() const { return device_pulses_; }

private:
    enum class Mode {
        Idle,       // never synced: bytes from the device are discarded
        Draining,   // asked for a re-sync: frames still arrive until the device's first leader
        Answering,  // handshake: answering 0x55, waiting for the device's 0xAA
        Settling,   // our 0xAA is out; the device stays quiet for 100 ms
        InSync,
    };

    static constexpr uint8_t kLeader = 0x55;
    static constexpr uint8_t kAnswer = 0xAA;
    static constexpr uint64_t kMs = 1000000;
    // Shorter than the device's 100 ms pause after the handshake, long after its FIFO clear.
    static constexpr uint64_t kSettleNs = 30 * kMs;
    // Lets the device's receive DMA take the tail of the last frame before the request.
    static constexpr uint64_t kRequestDelayNs = 2 * kMs;

    void device_pulsed() {
        device_pulses_++;
        if(pulses_to_ignore_ > 0) {
            pulses_to_ignore_--;
            return;
        }
        // The device is at its initial sync: nothing of a frame is valid any more.
        rx_length_ = 0;
        start_answering();
    }

    void start_answering() {
        mode_ = Mode::Answering;
        noise_sent_ = false;
    }

    void schedule_pulse() {
        sim::schedule_in(kRequestDelayNs, [this] {
            if(mode_ == Mode::InSync) mode_ = Mode::Draining;
            pulse();
        });
    }

    void receive(uint8_t byte) {
        switch(mode_) {
            case Mode::Idle: return;
            case Mode::Draining:
                // A channel byte is never 0x55: a leader where a frame would start is the handshake.
                if(rx_length_ == 0 && byte == kLeader) {
                    start_answering();
                    answer(byte);
                    return;
                }
                collect(byte);
                return;
            case Mode::Answering: answer(byte); return;
            case Mode::Settling: return;
            case Mode::InSync: collect(byte); return;
        }
    }

    void answer(uint8_t byte) {
        if(!answering_) return;
        if(byte == kLeader) {
            if(!noise_sent_ && !noise_.empty()) board_.host_send(noise_.data(), noise_.size());
            noise_sent_ = true;
            board_.host_send(&kLeader, 1);
        } else if(byte == kAnswer) {
            board_.host_send(&kAnswer, 1);
            mode_ = Mode::Settling;
            sim::schedule_in(kSettleNs, [this] {
                mode_ = Mode::InSync;
                rx_length_ = 0;
                handshakes_++;
                resync_requested_ = false;
                pump();
            });
        }
    }

    void collect(uint8_t byte) {
        rx_frame_[rx_length_++] = byte;
        if(rx_length_ < kFrameSize) return;
        rx_length_ = 0;
        if(!intercom_wire_frame_is_valid(rx_frame_.data())) {
            invalid_frames_++;
            return;
        }
        uint16_t size = intercom_wire_frame_data_size(rx_frame_.data());
        received_.push_back(
            HostFrame{rx_frame_[0], std::vector<uint8_t>(rx_frame_.begin() + 3, rx_frame_.begin() + 3 + size),
                      sim::now_ns()});
    }

    /** One frame at a time, so that a re-sync request never cuts one. */
    void pump() {
        if(mode_ != Mode::InSync || resync_requested_ || tx_outstanding_ != 0 || tx_queue_.empty()) return;
        tx_outstanding_ = kFrameSize;
        board_.host_send(tx_queue_.front().data(), kFrameSize);
        tx_queue_.pop_front();
    }

    void bytes_arrived(size_t count) {
        if(tx_outstanding_ == 0) return;  // handshake bytes
        tx_outstanding_ -= std::min(count, tx_outstanding_);
        if(tx_outstanding_ != 0) return;
        if(resync_requested_) {
            schedule_pulse();
        } else {
            pump();
        }
    }

    sim::board::Board& board_;
    Mode mode_ = Mode::Idle;
    int pulses_to_ignore_ = 0;
    int device_pulses_ = 0;
    int handshakes_ = 0;
    bool answering_ = true;
    std::vector<uint8_t> noise_;
    bool noise_sent_ = false;
    bool resync_requested_ = false;  // no new frame leaves until the next handshake

    FrameBytes rx_frame_{};
    size_t rx_length_ = 0;
    std::vector<HostFrame> received_;
    int invalid_frames_ = 0;

    std::deque<FrameBytes> tx_queue_;
    size_t tx_outstanding_ = 0;  // bytes of the frame in flight not yet arrived at the device
};

}  // namespace intercom_test
