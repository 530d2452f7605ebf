#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "messaging/exchange_manager.h"
#include "testing/matter_test_support.h"

namespace {

using namespace chip;
using namespace chip::Messaging;
using namespace matter_test;

constexpr uint16_t kProtocol = Protocols::kInteractionModel;

/* Records what reaches it; optionally answers each message on the same exchange. */
struct Peer : ExchangeDelegate, UnsolicitedMessageHandler {
    std::vector<std::string> got;
    int timeouts = 0, closings = 0;
    std::string reply;
    ExchangeContext* last = nullptr;
    CHIP_ERROR OnMessageReceived(ExchangeContext* ec, const PayloadHeader&, ByteSpan payload) override {
        got.emplace_back((const char*)payload.data(), payload.size());
        last = ec;
        if(!reply.empty()) ec->SendMessage(kProtocol, 0x05, ByteSpan((const uint8_t*)reply.data(), reply.size()));
        return CHIP_NO_ERROR;
    }
    void OnResponseTimeout(ExchangeContext*) override { timeouts++; }
    void OnExchangeClosing(ExchangeContext*) override { closings++; }
    CHIP_ERROR OnUnsolicitedMessageReceived(const PayloadHeader&, SessionHandle, ExchangeDelegate*& d) override {
        d = this;
        return CHIP_NO_ERROR;
    }
};

struct World : TwoNodes {
    Peer deviceApp, controllerApp;
    SessionHandle session;
    std::vector<uint64_t> sendTimes;

    World() {
        device.RegisterUnsolicitedMessageHandlerForProtocol(kProtocol, &deviceApp);
        controllerSessions.CreateUnsecuredSession(Address(1), session);
    }
    ExchangeContext* Request(const std::string& text, uint8_t flags = kSendFlagNone) {
        ExchangeContext* ec = controller.NewContext(session, &controllerApp);
        EXPECT_NE(ec, nullptr);
        EXPECT_EQ(ec->SendMessage(kProtocol, 0x02, ByteSpan((const uint8_t*)text.data(), text.size()), flags),
                  CHIP_NO_ERROR);
        return ec;
    }
    /* Delivers everything, dropping datagrams for which `drop` says so; advances time in 10 ms steps. */
    void Run(uint64_t ms, std::function<bool(const Datagram&)> drop = nullptr) {
        for(uint64_t t = 0; t <= ms; t += 10) {
            net.DeliverAll([&](const Datagram& d) {
                if(d.from == Address(2, 50000)) sendTimes.push_back(clock.nowMs);
                return drop && drop(d);
            });
            layer.Advance(10);
        }
    }
};

TEST(ExchangeManagerTest, RequestAndResponseAcknowledgeEachOther) {
    OnChip([] {
        auto world = std::make_unique<World>();  // message buffers: too big for the test thread's stack
        World& w = *world;
        w.deviceApp.reply = "response";
        w.Request("request");
        size_t datagrams = 0;
        w.net.DeliverAll();  // request, then the response with the request's ack piggybacked
        ASSERT_EQ(w.deviceApp.got, std::vector<std::string>{"request"});
        ASSERT_EQ(w.controllerApp.got, std::vector<std::string>{"response"});
        EXPECT_EQ(w.controller.ActiveExchangeCount(), 1u);
        // The controller owes an ack for the response; it goes alone after 200 ms.
        w.layer.Advance(Mrp::kStandaloneAckTimeoutMs - 10);
        EXPECT_TRUE(w.net.queue.empty());
        w.layer.Advance(10);
        ASSERT_EQ(w.net.queue.size(), 1u);
        datagrams = w.net.DeliverAll();
        EXPECT_EQ(datagrams, 1u);
        EXPECT_FALSE(w.deviceApp.last->IsRetransmitPending()) << "the standalone ack cleared the response";
        // Nothing is left to send, ever.
        w.Run(10000);
        EXPECT_TRUE(w.sendTimes.empty());
        EXPECT_EQ(w.deviceApp.got.size(), 1u);
    });
}

TEST(ExchangeManagerTest, LostMessagesAreRetransmittedAndDuplicatesOnlyAcknowledged) {
    OnChip([] {
        auto world = std::make_unique<World>();  // message buffers: too big for the test thread's stack
        World& w = *world;
        int dropped = 0;
        w.Request("request");
        // The first request and the first ack from the device are lost.
        w.Run(3000, [&](const Datagram& d) {
            bool fromDevice = d.from == Address(1);
            if((dropped == 0 && !fromDevice) || (dropped == 1 && fromDevice)) {
                dropped++;
                return true;
            }
            return false;
        });
        EXPECT_EQ(dropped, 2);
        EXPECT_EQ(w.deviceApp.got, std::vector<std::string>{"request"}) << "delivered once";
        ASSERT_EQ(w.sendTimes.size(), 3u) << "first send, retransmission, retransmission after the lost ack";
        // The first wait is the peer's interval with margin and jitter (300 ms active, unknown peer).
        EXPECT_GE(w.sendTimes[1] - w.sendTimes[0], 320u);
        EXPECT_LE(w.sendTimes[1] - w.sendTimes[0], 430u);
    });
}

TEST(ExchangeManagerTest, SilentPeerGetsFiveTransmissionsWithGrowingWaitsThenTheExchangeFails) {
    OnChip([] {
        auto world = std::make_unique<World>();  // message buffers: too big for the test thread's stack
        World& w = *world;
        w.Request("anyone?");
        w.Run(30000, [](const Datagram&) { return true; });
        ASSERT_EQ(w.sendTimes.size(), (size_t)Mrp::kMaxTransmissions);
        // The first two waits use the plain interval; from then on each is 1.6 times longer, beyond the jitter.
        for(size_t i = 3; i < w.sendTimes.size(); i++) {
            EXPECT_GT(w.sendTimes[i] - w.sendTimes[i - 1], w.sendTimes[i - 1] - w.sendTimes[i - 2]) << i;
        }
        EXPECT_EQ(w.controllerApp.timeouts, 1);
        EXPECT_EQ(w.controller.ActiveExchangeCount(), 0u);
    });
}

TEST(ExchangeManagerTest, UnwantedMessagesAreAcknowledgedButNotDelivered) {
    OnChip([] {
        auto world = std::make_unique<World>();  // message buffers: too big for the test thread's stack
        World& w = *world;
        w.device.UnregisterUnsolicitedMessageHandlerForProtocol(kProtocol);
        w.Request("nobody listens");
        w.net.DeliverAll();
        EXPECT_TRUE(w.deviceApp.got.empty());
        EXPECT_EQ(w.device.ActiveExchangeCount(), 0u);
        // The device acknowledged, so the controller stops retransmitting.
        w.Run(5000);
        EXPECT_TRUE(w.sendTimes.empty());
    });
}

TEST(ExchangeManagerTest, ResponseTimeoutAndClose) {
    OnChip([] {
        auto world = std::make_unique<World>();  // message buffers: too big for the test thread's stack
        World& w = *world;
        ExchangeContext* ec = w.controller.NewContext(w.session, &w.controllerApp);
        ec->SetResponseTimeout(2000);
        ASSERT_EQ(ec->SendMessage(kProtocol, 0x02, ByteSpan((const uint8_t*)"q", 1), kSendFlagExpectResponse),
                  CHIP_NO_ERROR);
        EXPECT_EQ(ec->SendMessage(kProtocol, 0x02, ByteSpan((const uint8_t*)"q", 1)), CHIP_ERROR_INCORRECT_STATE)
            << "one reliable message in flight per exchange";
        w.Run(2500);  // acked, but never answered
        EXPECT_EQ(w.controllerApp.timeouts, 1);
        ec->Close();
        EXPECT_EQ(w.controller.ActiveExchangeCount(), 0u);
        EXPECT_EQ(w.controllerApp.closings, 1);
    });
}

TEST(MrpBackoffTest, MarginBaseAndJitter) {
    struct Case {
        uint32_t base;
        uint8_t n;
        float jitter;
        uint64_t expected;
    } cases[] = {
        {300, 0, 0, 330}, {300, 1, 0, 330}, {300, 2, 0, 528}, {300, 3, 0, 844}, {300, 2, 1, 660}, {500, 0, 1, 687},
    };
    for(const auto& c : cases)
        EXPECT_EQ(Mrp::BackoffMs(c.base, c.n, c.jitter), c.expected) << c.base << " " << (int)c.n;
}

}  // namespace
