/**
 * @file matter_test_support.h
 * Test support for the stack's message-layer tests: the simulated chip booted
 * (the stack draws random bytes from its generator), a manual clock and
 * system layer, and a network of UDP endpoints that queues datagrams until
 * the test delivers them, so every exchange is deterministic.
 */
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <vector>

#include "kite_hal_test_support.h"
#include "messaging/exchange_manager.h"
#include "system/system_layer.h"
#include "system/timer_list.h"
#include "transport/session_manager.h"
#include "transport/udp_endpoint.h"

namespace matter_test {

/* Runs `body` on a thread of the booted simulated chip. */
inline void OnChip(std::function<void()> body) {
    kite_hal_test::boot(kite_hal_test::Init::Full, std::move(body));
    kite_hal_test::run();
    ASSERT_TRUE(kite_hal_test::done()) << "the test body did not run to its end";
}

class ManualClock : public chip::System::Clock::ClockBase {
public:
    uint64_t nowMs = 0;
    chip::System::Clock::Microseconds64 GetMonotonicMicroseconds64() override { return nowMs * 1000; }
    chip::System::Clock::Milliseconds64 GetMonotonicMilliseconds64() override { return nowMs; }
    CHIP_ERROR GetClock_RealTime(uint64_t&) override { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
    CHIP_ERROR GetClock_RealTimeMS(uint64_t&) override { return CHIP_ERROR_REAL_TIME_NOT_SYNCED; }
    CHIP_ERROR SetClock_RealTime(uint64_t) override { return CHIP_NO_ERROR; }
};

/* A system layer whose time moves only when the test advances it. */
class ManualLayer : public chip::System::Layer {
public:
    explicit ManualLayer(ManualClock& clock) : mClock(clock) {}
    CHIP_ERROR Init() override { return CHIP_NO_ERROR; }
    void Shutdown() override { mTimers.Clear(); }
    bool IsInitialized() const override { return true; }
    CHIP_ERROR StartTimer(uint64_t delayMs, chip::System::TimerCompleteCallback cb, void* state) override {
        mTimers.Remove(cb, state);
        bool earliest;
        return mTimers.Add(mClock.nowMs + delayMs, cb, state, earliest) ? CHIP_NO_ERROR : CHIP_ERROR_NO_MEMORY;
    }
    CHIP_ERROR ExtendTimerTo(uint64_t delayMs, chip::System::TimerCompleteCallback cb, void* state) override {
        if(GetRemainingTime(cb, state) < delayMs) return StartTimer(delayMs, cb, state);
        return CHIP_NO_ERROR;
    }
    bool IsTimerActive(chip::System::TimerCompleteCallback cb, void* state) override {
        return mTimers.Find(cb, state) != nullptr;
    }
    uint64_t GetRemainingTime(chip::System::TimerCompleteCallback cb, void* state) override {
        const auto* n = mTimers.Find(cb, state);
        return n == nullptr || n->awakenTime <= mClock.nowMs ? 0 : n->awakenTime - mClock.nowMs;
    }
    void CancelTimer(chip::System::TimerCompleteCallback cb, void* state) override { mTimers.Remove(cb, state); }
    CHIP_ERROR ScheduleWork(chip::System::TimerCompleteCallback cb, void* state) override {
        bool earliest;
        return mTimers.Add(mClock.nowMs, cb, state, earliest) ? CHIP_NO_ERROR : CHIP_ERROR_NO_MEMORY;
    }
    /* Runs every timer due up to now + ms, moving the clock to each in turn. */
    void Advance(uint64_t ms) {
        uint64_t end = mClock.nowMs + ms;
        while(chip::System::TimerList::Node* n = mTimers.PopIfEarlier(end + 1)) {
            if(n->awakenTime > mClock.nowMs) mClock.nowMs = n->awakenTime;
            auto cb = n->callback;
            void* state = n->appState;
            mTimers.Release(n);
            cb(this, state);
        }
        mClock.nowMs = end;
    }

private:
    ManualClock& mClock;
    chip::System::TimerList mTimers;
};

struct Datagram {
    chip::Transport::PeerAddress from, to;
    std::vector<uint8_t> bytes;
};

/* Endpoints by address; sent datagrams wait in one queue until delivered. */
class Network {
public:
    class Endpoint : public chip::Transport::UdpEndpoint {
    public:
        Endpoint(Network& net, chip::Transport::PeerAddress self) : mNet(net), mSelf(self) {}
        CHIP_ERROR SendTo(const chip::Transport::PeerAddress& peer, const uint8_t* data, size_t length) override {
            mNet.queue.push_back({mSelf, peer, std::vector<uint8_t>(data, data + length)});
            return CHIP_NO_ERROR;
        }
        chip::Transport::PeerAddress address() const { return mSelf; }

    private:
        Network& mNet;
        chip::Transport::PeerAddress mSelf;
    };

    void Attach(const chip::Transport::PeerAddress& address, chip::SessionManager* node) { nodes[key(address)] = node; }
    /* Delivers queued datagrams (and what they cause) until none is left; `drop` may discard some. */
    size_t DeliverAll(std::function<bool(const Datagram&)> drop = nullptr) {
        size_t n = 0;
        while(!queue.empty()) {
            Datagram d = queue.front();
            queue.pop_front();
            n++;
            if(drop && drop(d)) continue;
            auto it = nodes.find(key(d.to));
            if(it != nodes.end()) it->second->OnDatagram(d.from, d.bytes.data(), d.bytes.size());
        }
        return n;
    }
    std::deque<Datagram> queue;

private:
    static std::vector<uint8_t> key(const chip::Transport::PeerAddress& a) {
        std::vector<uint8_t> k(a.ip, a.ip + 16);
        k.push_back((uint8_t)(a.port >> 8));
        k.push_back((uint8_t)a.port);
        return k;
    }
    std::map<std::vector<uint8_t>, chip::SessionManager*> nodes;
};

inline chip::Transport::PeerAddress Address(uint8_t last, uint16_t port = 5540) {
    chip::Transport::PeerAddress a;
    a.ip[0] = 0xfe;
    a.ip[1] = 0x80;
    a.ip[15] = last;
    a.port = port;
    return a;
}

/* Two nodes on one link, the device (fe80::1, port 5540) and a controller, each with
 * its session and exchange managers, on one manual clock and system layer. */
struct TwoNodes {
    ManualClock clock;
    ManualLayer layer{clock};
    Network net;
    Network::Endpoint deviceUdp{net, Address(1)}, controllerUdp{net, Address(2, 50000)};
    chip::SessionManager deviceSessions, controllerSessions;
    chip::Messaging::ExchangeManager device, controller;

    TwoNodes() {
        chip::System::Clock::SetSystemClock(&clock);
        deviceSessions.Init(&deviceUdp, nullptr);
        controllerSessions.Init(&controllerUdp, nullptr);
        device.Init(&deviceSessions, &layer);
        controller.Init(&controllerSessions, &layer);
        net.Attach(Address(1), &deviceSessions);
        net.Attach(Address(2, 50000), &controllerSessions);
    }
    ~TwoNodes() { chip::System::Clock::SetSystemClock(nullptr); }

    /* Delivers what is queued and advances time by 10 ms, `steps` times. */
    void Settle(int steps = 100) {
        for(int i = 0; i < steps; i++) {
            net.DeliverAll();
            layer.Advance(10);
        }
    }

    /* Secure sessions on both sides from one shared secret, as a handshake would leave them; the
     * controller's handle is returned. For CASE the controller is node `controllerNode`, the device 0x1111. */
    chip::SessionHandle SecurePair(chip::SecureSessionType type, uint64_t controllerNode = 0,
                                   chip::SessionHandle* onDevice = nullptr) {
        chip::SessionHandle d, c;
        deviceSessions.AllocateSecureSession(d);
        controllerSessions.AllocateSecureSession(c);
        const uint8_t secret[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
        chip::CryptoContext r, i;
        r.InitFromSecret(chip::ByteSpan(secret), chip::ByteSpan(), chip::CryptoContext::Role::kResponder);
        i.InitFromSecret(chip::ByteSpan(secret), chip::ByteSpan(), chip::CryptoContext::Role::kInitiator);
        bool isCase = type == chip::SecureSessionType::kCASE;
        uint64_t deviceNode = isCase ? 0x1111 : 0, peerNode = isCase ? controllerNode : 0;
        deviceSessions.ActivateSecureSession(d, type, controllerSessions.GetInfo(c)->localSessionId, deviceNode,
                                             peerNode, 1, Address(2, 50000), {}, r);
        controllerSessions.ActivateSecureSession(c, type, deviceSessions.GetInfo(d)->localSessionId, peerNode,
                                                 deviceNode, 1, Address(1), {}, i);
        if(onDevice != nullptr) *onDevice = d;
        return c;
    }
};

}  // namespace matter_test
