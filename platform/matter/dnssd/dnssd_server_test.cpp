/*
 * Drives the server through a whole life cycle and inspects what it hands to a recording sender. A
 * commissioning window is opened, queried, closed and opened again, then an operational service
 * joins it, the addresses change and the operational service ends. Each step builds on the
 * services left by the one before, so the order of the calls and the message counts matter.
 * Messages are decoded back into records before they are compared.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dnssd/dnssd_server.h"
#include "dnssd/dnssd_test_support.h"
#include "testing/matter_test_support.h"

namespace {

using namespace chip;
using namespace chip::Dnssd;
using namespace dnssd_test;
using Bytes = std::vector<uint8_t>;

// Copies each message, because the server builds the next one in the same buffer.
struct Sent : MessageSender {
    std::vector<Bytes> messages;
    void SendMulticast(const uint8_t* data, size_t length) override { messages.emplace_back(data, data + length); }
};

const uint8_t kMac[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
// A link-local and a global address. The count passed to SetAddresses decides whether the second
// is used.
const uint8_t kAddresses[2][16] = {{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0xaa, 0xbb, 0xff, 0xfe, 0xcc, 0xdd, 0xee},
                                   {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0xaa, 0xbb, 0xff, 0xfe, 0xcc, 0xdd, 0xee}};

// Flags of zero make this a query, with one PTR question and no records.
Bytes PtrQuery(const std::string& name) {
    uint8_t buf[256];
    DnsWriter w;
    w.Init(buf, sizeof(buf), 0, 0);
    w.AddQuestion(name.c_str(), RecordType::kPtr);
    return Bytes(buf, buf + w.Length());
}

TEST(DnssdServerTest, WindowsAndFabricsComeAndGoWithAnnouncementsAndGoodbyes) {
    matter_test::OnChip([] {
        Sent sent;
        auto server = std::make_unique<DnssdServer>();
        server->Init(&sent, kMac);
        server->SetAddresses(kAddresses, 1);
        CommissionableNodeParams window;
        window.discriminator = 3840;
        window.vendorId = 0xFFF1;
        window.productId = 0x8000;
        window.pairingHint = 33;
        ASSERT_EQ(server->StartCommissionableAdvertising(window), CHIP_NO_ERROR);
        // SetAddresses ran while no service existed and so sent nothing. The only message is the
        // window's announcement.
        ASSERT_EQ(sent.messages.size(), 1u);
        auto announced = Records(sent.messages[0]);
        ASSERT_EQ(announced.size(), 7u) << "PTR for the type and three subtypes, SRV, TXT, one address";
        for(const auto& r : announced) EXPECT_EQ(r.ttl, kDefaultTtlSeconds);
        // The first record is a PTR, so its value is the full instance name.
        std::string firstInstance = announced[0].value;

        Bytes query = PtrQuery("_matterc._udp.local");
        server->HandleQuery(query.data(), query.size());
        ASSERT_EQ(sent.messages.size(), 2u);
        EXPECT_EQ(Records(sent.messages[1])[0].value, firstInstance);

        server->StopCommissionableAdvertising();
        ASSERT_EQ(sent.messages.size(), 3u);
        // A time to live of zero tells caches to drop the record.
        for(const auto& r : Records(sent.messages[2])) EXPECT_EQ(r.ttl, 0u) << "goodbye: " << r.name;
        server->HandleQuery(query.data(), query.size());
        EXPECT_EQ(sent.messages.size(), 3u) << "a closed window answers nothing";

        ASSERT_EQ(server->StartCommissionableAdvertising(window), CHIP_NO_ERROR);
        // The parameters are the same as before, so the difference comes from the instance id
        // drawn at each start.
        EXPECT_NE(Records(sent.messages.back())[0].value, firstInstance) << "each window gets a new instance";

        OperationalNodeParams fabric;
        fabric.compressedFabricId = 0x87E1B004E235A130;
        fabric.nodeId = 0x42;
        ASSERT_EQ(server->AdvertiseOperational(fabric), CHIP_NO_ERROR);
        // Both ids are padded to 16 hex digits, so node 0x42 becomes 0000000000000042.
        EXPECT_EQ(Records(sent.messages.back())[0].value, "87E1B004E235A130-0000000000000042._matter._tcp.local");
        size_t before = sent.messages.size();
        server->SetAddresses(kAddresses, 2);
        // Two services are registered now, the reopened window and the fabric, so one address
        // change gives two messages.
        EXPECT_EQ(sent.messages.size(), before + 2) << "each service announced again with the new addresses";
        size_t aaaa = 0;
        for(const auto& r : Records(sent.messages.back())) aaaa += r.type == RecordType::kAaaa;
        EXPECT_EQ(aaaa, 2u);
        server->StopOperational(fabric.compressedFabricId, fabric.nodeId);
        EXPECT_EQ(Records(sent.messages.back())[0].ttl, 0u);
        Bytes op = PtrQuery("_matter._tcp.local");
        before = sent.messages.size();
        server->HandleQuery(op.data(), op.size());
        // The window is still open, but it is of another service type and does not answer this
        // question.
        EXPECT_EQ(sent.messages.size(), before);
    });
}

}  // namespace
