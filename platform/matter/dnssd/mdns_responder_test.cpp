/*
 * Runs the responder against stored query messages and compares the records it sends back with the
 * expected ones. The fixture registers one commissionable and one operational service on a host
 * with two addresses, and the names, ports and TXT values expected later follow from those inputs.
 * A query goes through Answer as raw bytes, and the reply is parsed into plain records, so the
 * checks cover the encoded message as well as the matching. The last test needs no responder and
 * checks the strings of the service builders directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dnssd/dnssd_test_support.h"
#include "dnssd/matter_dnssd.h"
#include "dnssd/mdns_responder.h"

namespace {

using namespace chip;
using namespace chip::Dnssd;
using namespace dnssd_test;
using Bytes = std::vector<uint8_t>;

struct QueryVector {
    const char* name;
    uint16_t type;
    const char* hex;
};
// The included file holds DNSSD_QUERY lines, and the macro turns each into one table entry. It is
// undefined afterwards so that it cannot affect later code.
const QueryVector kQueries[] = {
#define DNSSD_QUERY(name, type, hex) {name, type, hex},
#include "dnssd/testdata/dnssd_vectors.inc"
#undef DNSSD_QUERY
};

// A missing vector marks the test as failed but does not stop it. The failure matters for cases
// that expect no answer: the empty query returned here would otherwise let them pass.
Bytes QueryFor(const std::string& name, uint16_t type) {
    for(const auto& q : kQueries) {
        if(name == q.name && type == q.type) return FromHex(q.hex);
    }
    ADD_FAILURE() << "no vector for " << name;
    return {};
}

// These names repeat what SetUp feeds in: the instance ID, the fabric and node IDs and the MAC
// address. A change there must be made here too.
const char kInstance[] = "0123456789ABCDEF._matterc._udp.local";
const char kOperational[] = "A1B2C3D4E5F60718-0000000000000042._matter._tcp.local";
const char kHost[] = "02AABBCCDDEE.local";

/* A node with its commissioning window open and one fabric. */
class ResponderTest : public ::testing::Test {
protected:
    // Runs before each test with a new fixture object, so services removed or added by one test do
    // not reach the next.
    void SetUp() override {
        const uint8_t mac[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
        char host[13];
        MakeHostName(mac, host);
        uint8_t addrs[2][16] = {{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0xaa, 0xbb, 0xff, 0xfe, 0xcc, 0xdd, 0xee},
                                {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0xaa, 0xbb, 0xff, 0xfe, 0xcc, 0xdd, 0xee}};
        ASSERT_EQ(responder.SetHost(host, addrs, 2), CHIP_NO_ERROR);
        CommissionableNodeParams c;
        c.instanceId = 0x0123456789ABCDEF;
        // 3840 is 0xF00, which gives the subtypes "_L3840" and "_S15" used in the cases below.
        c.discriminator = 3840;
        c.vendorId = 0xFFF1;
        c.productId = 0x8000;
        c.pairingHint = 33;
        ASSERT_EQ(MakeCommissionableService(c, commissionable), CHIP_NO_ERROR);
        ASSERT_EQ(responder.AddOrUpdateService(commissionable), CHIP_NO_ERROR);
        OperationalNodeParams o;
        o.compressedFabricId = 0xA1B2C3D4E5F60718;
        o.nodeId = 0x42;
        ASSERT_EQ(MakeOperationalService(o, operational), CHIP_NO_ERROR);
        ASSERT_EQ(responder.AddOrUpdateService(operational), CHIP_NO_ERROR);
    }

    // When Answer returns 0, the copied message is empty and so is the list, which is how the
    // tests see that nothing was sent.
    std::vector<Rec> Ask(const Bytes& query) {
        uint8_t out[1232];
        size_t n = responder.Answer(query.data(), query.size(), out, sizeof(out));
        return Records(Bytes(out, out + n));
    }

    MdnsResponder responder;
    ServiceAdvertisement commissionable, operational;
};

// Sorting makes the comparison independent of the order in which records were written, while a
// record sent twice still shows up as a difference. The TTL is left out, so these comparisons do
// not check it.
std::vector<std::string> Summary(const std::vector<Rec>& recs, Section section) {
    std::vector<std::string> out;
    for(const auto& r : recs) {
        if(r.section == section) out.push_back(std::to_string(r.type) + " " + r.name + " " + r.value);
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(ResponderTest, AnswersWhatTheControllerAsks) {
    const std::string ptrToInstance = std::string(" ") + kInstance;
    const std::string srv = std::string("33 ") + kInstance + " 5540 " + kHost;
    // The TXT entries are compared as one string, so their order counts: it is the order in which
    // MakeCommissionableService adds them. The vendor and product IDs appear in decimal, 0xFFF1 as
    // 65521 and 0x8000 as 32768.
    const std::string txt =
        std::string("16 ") + kInstance + " D=3840|CM=1|VP=65521+32768|PH=33|SII=500|SAI=300|SAT=4000";
    const std::string opSrv = std::string("33 ") + kOperational + " 5540 " + kHost;
    const std::string opTxt = std::string("16 ") + kOperational + " SII=500|SAI=300|SAT=4000";
    const std::string aaaa1 = std::string("28 ") + kHost + " fe8000000000000000aabbfffeccddee";
    const std::string aaaa2 = std::string("28 ") + kHost + " 20010db80000000000aabbfffeccddee";
    // Each case lists both sections in full, so a record in the wrong section fails twice. Asking
    // the instance for type 255 makes SRV and TXT answers and leaves only the addresses as
    // additional, while the unknown "_L1234" must bring nothing at all.
    struct Case {
        std::string name;
        uint16_t type;
        std::vector<std::string> answers, additional;
    } cases[] = {
        {"_matterc._udp.local", 12, {"12 _matterc._udp.local" + ptrToInstance}, {srv, txt, aaaa1, aaaa2}},
        {"_L3840._sub._matterc._udp.local",
         12,
         {"12 _L3840._sub._matterc._udp.local" + ptrToInstance},
         {srv, txt, aaaa1, aaaa2}},
        {"_S15._sub._matterc._udp.local",
         12,
         {"12 _S15._sub._matterc._udp.local" + ptrToInstance},
         {srv, txt, aaaa1, aaaa2}},
        {"_CM._sub._matterc._udp.local",
         12,
         {"12 _CM._sub._matterc._udp.local" + ptrToInstance},
         {srv, txt, aaaa1, aaaa2}},
        {kInstance, 255, {srv, txt}, {aaaa1, aaaa2}},
        {"_IA1B2C3D4E5F60718._sub._matter._tcp.local",
         12,
         {std::string("12 _IA1B2C3D4E5F60718._sub._matter._tcp.local ") + kOperational},
         {opSrv, opTxt, aaaa1, aaaa2}},
        {kOperational, 33, {opSrv}, {opTxt, aaaa1, aaaa2}},
        {kOperational, 16, {opTxt}, {opSrv, aaaa1, aaaa2}},
        {kHost, 28, {aaaa1, aaaa2}, {}},
        {"_matter._tcp.local",
         12,
         {std::string("12 _matter._tcp.local ") + kOperational},
         {opSrv, opTxt, aaaa1, aaaa2}},
        {"_L1234._sub._matterc._udp.local", 12, {}, {}},
    };
    for(const auto& c : cases) {
        auto recs = Ask(QueryFor(c.name, c.type));
        auto sorted = [](std::vector<std::string> v) {
            std::sort(v.begin(), v.end());
            return v;
        };
        EXPECT_EQ(Summary(recs, Section::kAnswer), sorted(c.answers)) << c.name;
        EXPECT_EQ(Summary(recs, Section::kAdditional), sorted(c.additional)) << c.name;
    }
}

TEST_F(ResponderTest, IgnoresResponsesAndUnknownNamesAndSurvivesGarbage) {
    Bytes query = QueryFor("_matterc._udp.local", 12);
    // The third header byte starts the flags field, and its top bit tells responses from queries.
    query[2] |= 0x80;  // a response, not a query
    EXPECT_TRUE(Ask(query).empty());
    EXPECT_TRUE(Ask({}).empty());
    Bytes cut = QueryFor("_matterc._udp.local", 12);
    cut.resize(cut.size() - 3);
    EXPECT_TRUE(Ask(cut).empty());
    // A buffer too small for even the first answer gives nothing rather than a broken message.
    uint8_t small[40];
    Bytes q = QueryFor("_matterc._udp.local", 12);
    // The header takes 12 bytes and the first record's name 21; with 10 more for type, class, TTL
    // and length that makes 43, over the 40 available even before the PTR target.
    EXPECT_EQ(responder.Answer(q.data(), q.size(), small, sizeof(small)), 0u);
}

TEST_F(ResponderTest, AnnouncesAndSaysGoodbye) {
    uint8_t out[1232];
    size_t n = responder.Announce(commissionable, false, out, sizeof(out));
    auto recs = Records(Bytes(out, out + n));
    // PTR for the type and the three subtypes, SRV, TXT, two addresses.
    ASSERT_EQ(recs.size(), 8u);
    for(const auto& r : recs) EXPECT_EQ(r.ttl, kDefaultTtlSeconds);
    // Without the two addresses, four PTR records, SRV and TXT remain.
    n = responder.Announce(commissionable, true, out, sizeof(out));
    recs = Records(Bytes(out, out + n));
    ASSERT_EQ(recs.size(), 6u) << "the host's addresses stay for the other services";
    for(const auto& r : recs) EXPECT_EQ(r.ttl, 0u) << r.name;

    EXPECT_TRUE(responder.RemoveService("0123456789ABCDEF", "_matterc._udp"));
    EXPECT_TRUE(Ask(QueryFor("_matterc._udp.local", 12)).empty());
    // The removal moved the operational service from index 1 to 0, and it must still be found
    // there.
    EXPECT_FALSE(Ask(QueryFor(kOperational, 33)).empty());
    EXPECT_FALSE(responder.RemoveService("0123456789ABCDEF", "_matterc._udp"));
}

TEST_F(ResponderTest, ReplacesAServiceOfTheSameNameAndRefusesOneTooMany) {
    ServiceAdvertisement updated = commissionable;
    // Entry 1 is "CM=1", since "D=" is added first. Instance and type stay the same, so the stored
    // service is replaced and the count stays at 2.
    strcpy(updated.txt[1], "CM=2");
    ASSERT_EQ(responder.AddOrUpdateService(updated), CHIP_NO_ERROR);
    EXPECT_EQ(responder.ServiceCount(), 2u);
    EXPECT_STREQ(responder.FindService("0123456789ABCDEF", "_matterc._udp")->txt[1], "CM=2");
    // Adds six services, with node IDs 2 to 7, to reach the limit of eight. Different node IDs
    // give different instance names; with equal ones a service would be replaced and the table
    // would not fill.
    for(size_t i = responder.ServiceCount(); i < kMaxServices; i++) {
        OperationalNodeParams o;
        o.nodeId = i;
        ServiceAdvertisement s;
        MakeOperationalService(o, s);
        ASSERT_EQ(responder.AddOrUpdateService(s), CHIP_NO_ERROR);
    }
    ServiceAdvertisement extra;
    OperationalNodeParams o;
    // Not among the IDs used above, so this counts as a new service and finds no free slot.
    o.nodeId = 999;
    MakeOperationalService(o, extra);
    EXPECT_EQ(responder.AddOrUpdateService(extra), CHIP_ERROR_NO_MEMORY);
}

TEST(MatterDnssdTest, ServiceNamesAndKeys) {
    CommissionableNodeParams c;
    c.instanceId = 0xFEDCBA9876543210;
    // 0x0AB is 171 in decimal, and its top four bits are zero, hence "_L171" and "_S0".
    c.discriminator = 0x0AB;
    c.vendorId = 1;
    c.productId = 2;
    ServiceAdvertisement s;
    ASSERT_EQ(MakeCommissionableService(c, s), CHIP_NO_ERROR);
    EXPECT_STREQ(s.instance, "FEDCBA9876543210");
    ASSERT_EQ(s.subtypeCount, 3u);
    EXPECT_STREQ(s.subtypes[0], "_L171");
    EXPECT_STREQ(s.subtypes[1], "_S0");
    EXPECT_STREQ(s.subtypes[2], "_CM");
    // The six are D, CM, VP, SII, SAI and SAT.
    ASSERT_EQ(s.txtCount, 6u) << "no pairing hint: no PH";
    EXPECT_STREQ(s.txt[2], "VP=1+2");
    // The first value that no longer fits in 12 bits.
    c.discriminator = 0x1000;
    EXPECT_EQ(MakeCommissionableService(c, s), CHIP_ERROR_INVALID_ARGUMENT);

    OperationalNodeParams o;
    o.compressedFabricId = 0x87E1B004E235A130;
    o.nodeId = 0x8FC7772401CD0696;
    // Reuses s, which still holds the commissionable service; the builder clears it first, so
    // nothing of that remains.
    ASSERT_EQ(MakeOperationalService(o, s), CHIP_NO_ERROR);
    EXPECT_STREQ(s.instance, "87E1B004E235A130-8FC7772401CD0696");
    EXPECT_STREQ(s.subtypes[0], "_I87E1B004E235A130");
}

}  // namespace
