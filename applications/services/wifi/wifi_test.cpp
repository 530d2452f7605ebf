// The Wi-Fi service on channel 1, whole system in virtual time: the host's
// requests against the NWP model and access points of the air.
#include "wifi.h"

#include <gtest/gtest.h>

#include "intercom_wire_wifi_vectors.h"
#include "wifi_backend_util.h"
#include "wifi_test_support.h"

using namespace wifi_test;

namespace {

/* ---- Translations ---- */

TEST(WifiBackendUtil, StatusAndScannedSecurityTables) {
    // The neighbours of the known codes are included on purpose: 0x000F and 0x0013 frame the run
    // 0x0010 to 0x0012, and 0x10004 follows 0x10003. All of them must fall back to the general
    // error instead of a nearby meaning.
    const std::pair<sl_status_t, WifiStatus> statuses[] = {
        {0x0000, WifiStatusOk},
        {0x0001, WifiStatusError},
        {0x000F, WifiStatusError},
        {0x0010, WifiStatusFailedToInitialize},
        {0x0011, WifiStatusNotInitialized},
        {0x0012, WifiStatusAlreadyInitialized},
        {0x0013, WifiStatusError},
        {0x10002, WifiStatusAlreadyConnected},
        {0x10003, WifiStatusAccessPointNotFound},
        {0x10021, WifiStatusNotValidForThisCommand},
        {0x10004, WifiStatusError},
        {0xFFFFFFFF, WifiStatusError},
    };
    for(const auto& [sdk, wire] : statuses) EXPECT_EQ(wifi_decode_sl_status(sdk), wire) << std::hex << sdk;

    // The wire's 4, 5, 6 are the SDK's 6, 7, 8; the enterprise modes and unknown codes are Unsupported.
    const uint8_t wire_of_sdk[] = {0, 1, 2, 3, 7, 7, 4, 5, 6, 7, 7, 7, 7};
    for(uint8_t code = 0; code < sizeof(wire_of_sdk); code++) {
        EXPECT_EQ(wifi_decode_scanned_security_mode(code), wire_of_sdk[code]) << int(code);
    }
    EXPECT_EQ(wifi_decode_scanned_security_mode(0xFF), WifiSecurityModeUnsupported);
    // Every mode that can be encoded must survive the way there and back. Unsupported is left out,
    // since it has no SDK mode.
    for(uint8_t mode = 0; mode < WifiSecurityModeUnsupported; mode++) {
        EXPECT_EQ(wifi_decode_security_mode(wifi_encode_security_mode(WifiSecurityMode(mode))), mode);
    }
}

/* ---- The wire's known answers ---- */

Bytes vector_bytes(const IntercomWireWifiVector& v) {
    Bytes b(v.size);
    intercom_wire_wifi_vector_bytes(&v, b.data());
    return b;
}

class WifiWire : public WifiSystem {};

TEST_F(WifiWire, AnswersTheVectorsRequestsWithTheVectorsResponses) {
    // These settings are part of the expected bytes: the scan results and the link information in
    // the vectors depend on the names, signal strengths and channel given here.
    power_up_ready(
        {"ap add Home security wpa2 passphrase \"correct horse\" rssi -61 channel 11", "ap add Cafe rssi -70"});
    struct Exchange {
        const IntercomWireWifiVector* request;  // null: a request of type 9
        const IntercomWireWifiVector* response;
    };
    // The order matters: the same GetInfo request is answered as down before the Connect and as up
    // after it. The Connect has no response vector, so only its status is checked.
    const Exchange exchanges[] = {
        {&INTERCOM_WIRE_WIFI_GET_INFO, &INTERCOM_WIRE_WIFI_INFO_DOWN},
        {&INTERCOM_WIRE_WIFI_SCAN, &INTERCOM_WIRE_WIFI_SCAN_RESULTS},
        {&INTERCOM_WIRE_WIFI_GET_HW_ADDRESS, &INTERCOM_WIRE_WIFI_HW_ADDRESS},
        {nullptr, &INTERCOM_WIRE_WIFI_REFUSED_TYPE},
        {&INTERCOM_WIRE_WIFI_CONNECT_HOME, nullptr},
        {&INTERCOM_WIRE_WIFI_GET_INFO, &INTERCOM_WIRE_WIFI_INFO_UP},
    };
    for(const Exchange& e : exchanges) {
        // No enumerator has the value 9, so the cast produces a request of the right size whose
        // type alone is refused.
        Bytes request = e.request != nullptr ? vector_bytes(*e.request) : bytes_of(request_of(WifiRequestType(9)));
        Answer answer = send_raw(request);
        const uint8_t* got = reinterpret_cast<const uint8_t*>(&answer.response);
        if(e.response == nullptr) {
            EXPECT_EQ(answer.response.status, WifiStatusOk);
            continue;
        }
        // Compares the whole response, including the bytes its type does not use, so leftovers of
        // an earlier answer would show.
        EXPECT_EQ(Bytes(got, got + sizeof(WifiResponse)), vector_bytes(*e.response)) << e.response->name;
    }
}

/* ---- Connect ---- */

struct ConnectCase {
    const char* what;
    WifiRequest request;
    WifiStatus status;
    // For a success this is the join alone; the wait for the address is added where the answer is
    // checked.
    uint64_t duration_ns;  // the answer's time, from the request
};

class WifiConnect : public WifiSystem {};

TEST_F(WifiConnect, JoinsOrFailsAfterThreeAttemptsInTheirTimes) {
    // A failed attempt waits 250 ms, the third too.
    const uint64_t retries = 3 * 250 * kMs;
    // The wrong passphrase is the right one without its last letter. Both failing rows take three
    // attempts and three pauses: 750 ms on top of three times the duration of one failed attempt.
    const ConnectCase cases[] = {
        {"open", connect_request("Cafe"), WifiStatusOk, timing::kJoinNs},
        {"WPA2", connect_request("Home", WifiSecurityModeWpa2, "correct horse"), WifiStatusOk, timing::kJoinNs},
        {"WPA2, wrong passphrase", connect_request("Home", WifiSecurityModeWpa2, "correct hors"), WifiStatusError,
         3 * timing::kJoinRefusedNs + retries},
        {"absent", connect_request("Nowhere"), WifiStatusAccessPointNotFound, 3 * timing::kJoinNotFoundNs + retries},
    };
    power_up_ready({"ap add Cafe", "ap add Home security wpa2 passphrase \"correct horse\""});
    for(const ConnectCase& c : cases) {
        Answer answer = send(c.request);
        EXPECT_EQ(answer.response.type, WifiRequestTypeConnect) << c.what;
        EXPECT_EQ(answer.response.status, c.status) << c.what;
        // A success also waits for the link-local address: lwIP's duplicate address detection takes one
        // or two of its 1-second timer periods. Failures take the join's times and the retry pauses.
        const double at_ms = double(answer.at_ns) / kMs, join_ms = double(c.duration_ns) / kMs;
        if(c.status == WifiStatusOk) {
            // The lower limit shows that the answer really waited for an address; the upper one
            // leaves two timer periods and 100 ms.
            EXPECT_GE(at_ms, join_ms + 1000) << c.what;
            EXPECT_LE(at_ms, join_ms + 2100) << c.what;
        } else {
            EXPECT_NEAR(at_ms, join_ms, 20) << c.what;
        }
        // Without leaving, the next case would be answered AlreadyConnected and never try its
        // join.
        if(c.status == WifiStatusOk) {
            EXPECT_EQ(ask(WifiRequestTypeDisconnect).status, WifiStatusOk);
        }
    }
    // The log prints the SDK status in hexadecimal. 0x10008 has no wire status of its own and
    // reaches the host as the general error, while 0x10003 becomes AccessPointNotFound.
    EXPECT_TRUE(kite_test::log_contains("Failed to bring Wifi interface UP: 10008"));
    EXPECT_TRUE(kite_test::log_contains("Failed to bring Wifi interface UP: 10003"));
    EXPECT_TRUE(kite_test::log_contains("IPv6 link-local addr: FE80::54:4FFF:FE56:4901"));  // lwIP's text
}

TEST_F(WifiConnect, WhileUpAnswersAlreadyConnectedWithoutTouchingTheProfile) {
    power_up_ready({"ap add Cafe", "ap add Other"});
    join_open("Cafe");
    Answer again = send(connect_request("Other"));
    EXPECT_EQ(again.response.status, WifiStatusAlreadyConnected);
    // Far less than a single join takes, so no attempt was made.
    EXPECT_LT(again.at_ns, 50 * kMs);
    EXPECT_TRUE(kite_test::log_contains("Wifi already connected"));
    WifiResponse info = ask(WifiRequestTypeGetInfo);
    // The link still belongs to the first network, although the refused request named another that
    // is also on the air.
    EXPECT_STREQ(info.info.ssid, "Cafe");
    EXPECT_EQ(sim::nwp::Nwp::get().armed_faults().size(), 0u);
}

TEST_F(WifiConnect, AFailedProfileOrCredentialStepStopsTheJoin) {
    struct Case {
        const char* fault;
        WifiRequest request;
        const char* log;
    };
    // The two steps that come before the join, each made to fail once. The SDK status 0x21 has no
    // wire status of its own, hence the general error.
    const Case cases[] = {
        {"nwp fail sl_net_set_profile 0x21", connect_request("Home", WifiSecurityModeWpa2, "pw"),
         "Failed to set Wifi profile: 21"},
        {"nwp fail sl_net_set_credential 0x21", connect_request("Home", WifiSecurityModeWpa2, "pw"),
         "Failed to set Wifi passphrase: 21"},
    };
    power_up_ready({"ap add Home security wpa2 passphrase pw"});
    for(const Case& c : cases) {
        // Arms the fault for the running system; it is armed again in each round because it must
        // hit this Connect only.
        ASSERT_EQ(sim::air::world(c.fault), std::vector<std::string>{"ok"});
        Answer answer = send(c.request);
        EXPECT_EQ(answer.response.status, WifiStatusError) << c.fault;
        // Even one failed attempt would add its 250 ms pause.
        EXPECT_LT(answer.at_ns, 50 * kMs) << "no join was tried: " << c.fault;
        EXPECT_TRUE(kite_test::log_contains(c.log)) << c.fault;
        EXPECT_EQ(ask(WifiRequestTypeGetInfo).info.state, WifiStateDown);
    }
    // The same request succeeds once no fault is armed, so the failed steps left nothing behind
    // that blocks a later join.
    EXPECT_EQ(send(connect_request("Home", WifiSecurityModeWpa2, "pw")).response.status, WifiStatusOk);
}

/* ---- Disconnect and the hub ---- */

class WifiHub : public WifiSystem {};

TEST_F(WifiHub, TheHubHearsEachChangeOnceAndALostLinkStillEndsDown) {
    power_up_ready({"ap add Cafe"});
    EXPECT_EQ(ask(WifiRequestTypeDisconnect).status, WifiStatusError);  // never joined: the leave fails
    // The state was Down before and stays so; a failed leave without a change is not published.
    EXPECT_TRUE(hub_messages().empty());
    join_open("Cafe");
    // Asked while up: answered, but not a change, so it must add no message to the list checked at
    // the end.
    EXPECT_EQ(send(connect_request("Cafe")).response.status, WifiStatusAlreadyConnected);
    EXPECT_EQ(ask(WifiRequestTypeDisconnect).status, WifiStatusOk);
    join_open("Cafe");

    // The access point goes away: the leave fails (the station is not joined any more), yet the
    // interface is down, and so is the state: the next Connect joins again.
    ASSERT_EQ(sim::air::world("link drop"), std::vector<std::string>{"ok"});
    // The station has lost its access point, but the service's state still says up, so it asks the
    // SDK for the link and passes on the failure.
    EXPECT_EQ(ask(WifiRequestTypeGetInfo).status, WifiStatusError);
    EXPECT_TRUE(kite_test::log_contains("Failed to get Wifi wireless info: 10004"));
    // The status reports the failed leave, while the state goes to Down all the same, as the next
    // GetInfo shows.
    EXPECT_EQ(ask(WifiRequestTypeDisconnect).status, WifiStatusError);
    EXPECT_TRUE(kite_test::log_contains("Failed to bring Wifi interface DOWN: 10004"));
    EXPECT_EQ(ask(WifiRequestTypeGetInfo).info.state, WifiStateDown);
    join_open("Cafe");

    // Join, leave, join, the leave that failed after the lost link, and the last join. The early
    // Disconnect and the second Connect add nothing.
    const std::vector<WifiState> expected = {WifiStateUp, WifiStateDown, WifiStateUp, WifiStateDown, WifiStateUp};
    // Stops here on a wrong count, because the loop reads both lists by the same index.
    ASSERT_EQ(hub_messages().size(), expected.size());
    for(size_t i = 0; i < expected.size(); i++) {
        EXPECT_EQ(hub_messages()[i].state, expected[i]) << i;
        EXPECT_EQ(hub_messages()[i].pointer, hub_messages()[0].pointer) << "always the service's state byte";
    }
}

/* ---- Scan ---- */

class WifiScan : public WifiSystem {};

TEST_F(WifiScan, ReportsAtMost28AndTheirFields) {
    struct Case {
        int access_points;
        uint8_t count;
    };
    // No access point, a few, and two more than one answer holds: of 30 only 28 are reported.
    for(const Case c : {Case{0, 0}, Case{3, 3}, Case{30, 28}}) {
        SCOPED_TRACE(c.access_points);
        for(int i = 0; i < c.access_points; i++) {
            // Each access point is 1 dB weaker than the one before, so the order of creation is
            // also the order of strength that the checks below rely on.
            ASSERT_EQ(sim::air::world("ap add n" + std::to_string(c.access_points) + "_" + std::to_string(i) +
                                      " security wpa3 passphrase x rssi -" + std::to_string(30 + i)),
                      std::vector<std::string>{"ok"});
        }
        // Power-up happens once, in the round without access points, so this case must stay first;
        // later rounds add theirs to the running system.
        if(c.access_points == 0) power_up_ready();
        Answer scan = send(request_of(WifiRequestTypeScan));
        EXPECT_EQ(scan.response.type, WifiRequestTypeScan);
        EXPECT_EQ(scan.response.status, WifiStatusOk);
        EXPECT_EQ(scan.response.scan_results.count, c.count);
        // The time of a scan does not depend on how many access points are found.
        EXPECT_NEAR(double(scan.at_ns) / kMs, double(timing::kScanNs) / kMs, 10);
        for(uint8_t i = 0; i < c.count; i++) {
            const WifiScanResult& r = scan.response.scan_results.data[i];
            // The round's number is part of the name, so an entry left from an earlier round would
            // be noticed.
            EXPECT_EQ(std::string(r.ssid), "n" + std::to_string(c.access_points) + "_" + std::to_string(i));
            EXPECT_EQ(r.security_mode, WifiSecurityModeWpa3);  // the SDK's 7
            // A scan result carries the strength without its sign: -30 dBm is reported as 30.
            // GetInfo, in contrast, reports a negative value.
            EXPECT_EQ(r.rssi, 30 + i);
        }
        // Clears the air so that the next round counts only its own access points.
        for(int i = 0; i < c.access_points; i++) {
            sim::air::Air::get().remove_ap("n" + std::to_string(c.access_points) + "_" + std::to_string(i));
        }
    }
}

TEST_F(WifiScan, OddSecurityIsUnsupportedAndFailuresAreStillAnswered) {
    // An enterprise mode the table knows but the wire does not have, a code outside the table, and
    // a mode that does translate. The first two must not stop the system, since they come from the
    // air.
    power_up_ready({"ap add Enterprise security wpa2-enterprise passphrase x", "ap add Weird security 200 passphrase x",
                    "ap add Mixed security wpa-wpa2 passphrase x"});
    WifiResponse scan = send(request_of(WifiRequestTypeScan)).response;
    // Stops here on a wrong count, before the three entries are read.
    ASSERT_EQ(scan.scan_results.count, 3);
    EXPECT_EQ(scan.scan_results.data[0].security_mode, WifiSecurityModeUnsupported);
    EXPECT_EQ(scan.scan_results.data[1].security_mode, WifiSecurityModeUnsupported);
    EXPECT_EQ(scan.scan_results.data[2].security_mode, WifiSecurityModeWpaWpa2Mixed);

    // Here the scan starts and then ends with an error, so the answer comes through the
    // scan-complete path; the next fault makes the start itself fail.
    ASSERT_EQ(sim::air::world("nwp fail scan-result 0x1"), std::vector<std::string>{"ok"});
    Answer failed = send(request_of(WifiRequestTypeScan));
    EXPECT_EQ(failed.response.status, WifiStatusError);
    EXPECT_EQ(failed.response.scan_results.count, 0);  // the results were flushed with the last answer

    ASSERT_EQ(sim::air::world("nwp fail sl_wifi_start_scan 0x10021"), std::vector<std::string>{"ok"});
    Answer refused = send(request_of(WifiRequestTypeScan));
    EXPECT_EQ(refused.response.status, WifiStatusNotValidForThisCommand);
    // Answered at once: a scan that never started gives no completion to wait for.
    EXPECT_LT(refused.at_ns, 20 * kMs);
    EXPECT_EQ(refused.response.scan_results.count, 0) << "not the count of an earlier answer";
    EXPECT_TRUE(kite_test::log_contains("Failed to start Wifi scan: 10021"));

    // An answer after a Scan shows nothing of it.
    WifiResponse info = ask(WifiRequestTypeGetInfo);
    EXPECT_EQ(info.status, WifiStatusOk);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&info);
    // Bytes 0 and 1 are type and status. Everything after them must be zero while the interface is
    // down, including the places where the scan results were.
    for(size_t i = 2; i < sizeof(info); i++) ASSERT_EQ(bytes[i], 0) << "byte " << i;
}

/* ---- GetInfo, GetHwAddress ---- */

class WifiLinkInfo : public WifiSystem {};

TEST_F(WifiLinkInfo, ReportsTheLinkAndTheStoredIpSettings) {
    power_up_ready({"ap add Home security wpa2 passphrase pw rssi -61 channel 11"});
    // The request stores static IPv4 settings, and an IPv6 address is filled in as well although
    // the type is V4, to show below that it is not reported.
    WifiRequest request = connect_request("Home", WifiSecurityModeWpa2, "pw", WifiIpManagementStatic, WifiIpTypeV4);
    WifiIpConfig& ip = request.connect_request.ip;
    const uint8_t address[4] = {192, 168, 1, 20}, gateway[4] = {192, 168, 1, 1}, mask[4] = {255, 255, 255, 0};
    std::memcpy(ip.ip4.address, address, 4);
    std::memcpy(ip.ip4.gateway, gateway, 4);
    std::memcpy(ip.ip4.mask, mask, 4);
    std::memset(ip.ip6.global, 0x20, 16);
    ASSERT_EQ(send(request).response.status, WifiStatusOk);

    WifiResponse info = ask(WifiRequestTypeGetInfo);
    EXPECT_EQ(info.type, WifiRequestTypeGetInfo);
    EXPECT_EQ(info.status, WifiStatusOk);
    EXPECT_STREQ(info.info.ssid, "Home");
    EXPECT_EQ(info.info.rssi, -61);
    EXPECT_EQ(info.info.channel, 11);
    EXPECT_EQ(info.info.security_mode, WifiSecurityModeWpa2);
    // Taken octet by octet from first to last, so a reversed address would fail.
    EXPECT_EQ(sim::air::mac_text({info.info.bssid.octet[0], info.info.bssid.octet[1], info.info.bssid.octet[2],
                                  info.info.bssid.octet[3], info.info.bssid.octet[4], info.info.bssid.octet[5]}),
              "02:a1:00:00:00:01");
    EXPECT_EQ(info.info.state, WifiStateUp);
    EXPECT_EQ(info.info.ip_config.mgmt, WifiIpManagementStatic);
    EXPECT_EQ(info.info.ip_config.type, WifiIpTypeV4);
    EXPECT_EQ(std::memcmp(info.info.ip_config.ip4.address, address, 4), 0);
    // Only the address in use is reported.
    const uint8_t zero[16] = {};
    EXPECT_EQ(std::memcmp(info.info.ip_config.ip4.gateway, zero, 4), 0);
    EXPECT_EQ(std::memcmp(info.info.ip_config.ip6.global, zero, 16), 0);

    // Needed before the second Connect, which would otherwise be answered AlreadyConnected and
    // leave the old settings in place.
    ASSERT_EQ(ask(WifiRequestTypeDisconnect).status, WifiStatusOk);
    request = connect_request("Home", WifiSecurityModeWpa2, "pw", WifiIpManagementDynamic, WifiIpTypeV6);
    // Filled in again, this time with the matching type, so that only the dynamic management can
    // be the reason for the zeros below.
    std::memset(request.connect_request.ip.ip6.global, 0x20, 16);
    ASSERT_EQ(send(request).response.status, WifiStatusOk);
    info = ask(WifiRequestTypeGetInfo);
    EXPECT_EQ(info.info.ip_config.mgmt, WifiIpManagementDynamic);
    EXPECT_EQ(info.info.ip_config.type, WifiIpTypeV6);
    EXPECT_EQ(std::memcmp(info.info.ip_config.ip6.global, zero, 16), 0) << "dynamic: nothing was stored";
}

TEST_F(WifiLinkInfo, GetHwAddressAnswersTheStationMac) {
    // A MAC other than the usual one, set before the start, so the answer must come from the radio
    // and not from a constant.
    power_up_ready({"nwp mac 0c:ef:01:02:03:04"});
    WifiResponse mac = ask(WifiRequestTypeGetHwAddress);
    EXPECT_EQ(mac.type, WifiRequestTypeGetHwAddress);
    EXPECT_EQ(mac.status, WifiStatusOk);
    const uint8_t expected[6] = {0x0c, 0xef, 0x01, 0x02, 0x03, 0x04};
    EXPECT_EQ(std::memcmp(mac.hw_address.octet, expected, 6), 0);
    // The second request fails although the first succeeded, so the address is asked for each time
    // and not kept from the first answer.
    ASSERT_EQ(sim::air::world("nwp fail sl_wifi_get_mac_address 0x4"), std::vector<std::string>{"ok"});
    EXPECT_EQ(ask(WifiRequestTypeGetHwAddress).status, WifiStatusError);
    EXPECT_TRUE(kite_test::log_contains("Failed to get MAC address: 4"));
}

/* ---- Start ---- */

class WifiStart : public WifiSystem {};

TEST_F(WifiStart, AFailedStartStillCreatesTheRecordAndRequestsAnswerNotInitialized) {
    // Makes the initialisation fail; the SDK's 0x10 shows in the log as hexadecimal 10.
    power_up_ready({"nwp fail sl_wifi_init 0x10"});
    EXPECT_TRUE(kite_test::log_contains("Failed to initialise Wifi: 10"));
    // Each kind of request gets the same status instead of silence, so the host can tell a failed
    // radio from a lost link.
    EXPECT_EQ(ask(WifiRequestTypeScan).status, WifiStatusNotInitialized);
    EXPECT_EQ(ask(WifiRequestTypeGetHwAddress).status, WifiStatusNotInitialized);
    EXPECT_EQ(send(connect_request("Cafe")).response.status, WifiStatusNotInitialized);
}

/* ---- Bad input ---- */

class WifiBadInput : public WifiSystem {};

TEST_F(WifiBadInput, IsRefusedWithNotValidTypeEchoedAndNothingStored) {
    // Starts from a valid Connect and applies one change, so each refusal below has a single
    // cause.
    auto with = [](std::function<void(WifiRequest*)> change) {
        WifiRequest request = connect_request("Cafe");
        change(&request);
        return bytes_of(request);
    };
    struct Case {
        const char* what;
        Bytes payload;
        uint8_t type;
    };
    // `type` is what the answer must echo: the first payload byte, even when the size is wrong.
    // The 167 bytes of value 3 are therefore answered with type 3, and the single byte 9 with type
    // 9.
    const Case cases[] = {
        {"short", Bytes(167, 3), 3},
        {"long", Bytes(169, 4), 4},
        {"one byte", Bytes{9}, 9},
        {"type 5", bytes_of(request_of(WifiRequestType(5))), 5},
        {"type 255", bytes_of(request_of(WifiRequestType(255))), 255},
        {"SSID of 33", with([](WifiRequest* r) { std::memset(r->connect_request.credentials.ssid, 'a', 33); }), 1},
        {"SSID of 34", with([](WifiRequest* r) { std::memset(r->connect_request.credentials.ssid, 'a', 34); }), 1},
        {"passphrase of 64", with([](WifiRequest* r) {
             // A mode that uses a passphrase; the 64 characters below then fill the field and
             // leave no room for a NUL.
             r->connect_request.credentials.security_mode = WifiSecurityModeWpa2;
             std::memset(r->connect_request.credentials.passphrase, 'p', 64);
         }),
         1},
        {"security 8", with([](WifiRequest* r) { r->connect_request.credentials.security_mode = 8; }), 1},
        {"security Unsupported",
         with([](WifiRequest* r) { r->connect_request.credentials.security_mode = WifiSecurityModeUnsupported; }), 1},
        {"mgmt 2", with([](WifiRequest* r) { r->connect_request.ip.mgmt = 2; }), 1},
        {"type 2", with([](WifiRequest* r) { r->connect_request.ip.type = 2; }), 1},
    };
    // The second name makes a truncated SSID visible: if the 33 characters were cut to 32, the
    // join would succeed.
    power_up_ready({"ap add Cafe", "ap add aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"});  // the 32 a's a cut SSID would join
    for(const Case& c : cases) {
        Answer answer = send_raw(c.payload);
        EXPECT_EQ(answer.response.status, WifiStatusNotValidForThisCommand) << c.what;
        EXPECT_EQ(answer.response.type, c.type) << c.what;
        // Too short for a join or a scan, so the refusal comes before any work with the radio.
        EXPECT_LT(answer.at_ns, 20 * kMs) << c.what;
    }
    EXPECT_TRUE(kite_test::log_contains("Refused a Wifi request of 167 bytes (168 expected)"));
    EXPECT_TRUE(kite_test::log_contains("Refused a Wifi request of type 255"));
    EXPECT_TRUE(kite_test::log_contains("Refused a Connect request: SSID over 32 characters"));
    EXPECT_TRUE(kite_test::log_contains("Refused a Connect request: passphrase over 63 characters"));
    // None of the refused Connects changed the state, and the check below shows that none was
    // published.
    EXPECT_EQ(ask(WifiRequestTypeGetInfo).info.state, WifiStateDown);
    EXPECT_TRUE(hub_messages().empty());
    // A 32-character SSID with its NUL is fine.
    Bytes ok = with([](WifiRequest* r) { std::memset(r->connect_request.credentials.ssid, 'a', 32); });
    EXPECT_EQ(send_raw(ok).response.status, WifiStatusOk);
    EXPECT_STREQ(ask(WifiRequestTypeGetInfo).info.ssid, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
}

/* ---- Serving in order ---- */

class WifiOrder : public WifiSystem {};

TEST_F(WifiOrder, RequestsWaitForAScanAndAtMostFourWait) {
    power_up_ready({"ap add Cafe"});
    size_t before = channel_frames(IntercomChannelWifi).size();
    // Sent back to back: the second request arrives while the scan runs and must be answered after
    // it, not in between.
    host().send(IntercomChannelWifi, bytes_of(request_of(WifiRequestTypeScan)));
    host().send(IntercomChannelWifi, bytes_of(request_of(WifiRequestTypeGetHwAddress)));
    ASSERT_TRUE(reached([&] { return channel_frames(IntercomChannelWifi).size() == before + 2; }));
    WifiResponse first, second;
    std::memcpy(&first, channel_frames(IntercomChannelWifi)[before].data(), sizeof(first));
    std::memcpy(&second, channel_frames(IntercomChannelWifi)[before + 1].data(), sizeof(second));
    EXPECT_EQ(first.type, WifiRequestTypeScan);
    // The one access point is there, so the answer carries the finished scan and was not sent
    // early because of the waiting request.
    EXPECT_EQ(first.scan_results.count, 1);
    EXPECT_EQ(second.type, WifiRequestTypeGetHwAddress);
    EXPECT_EQ(second.status, WifiStatusOk);

    // A Connect runs for seconds; four requests wait behind it, a fifth is dropped.
    before = channel_frames(IntercomChannelWifi).size();
    host().send(IntercomChannelWifi, bytes_of(connect_request("Cafe")));
    // The Connect is being served and no longer takes a place in the queue, so four of these five
    // fit.
    for(int i = 0; i < 5; i++) host().send(IntercomChannelWifi, bytes_of(request_of(WifiRequestTypeGetHwAddress)));
    // One answer to the Connect and four to the waiting requests.
    ASSERT_TRUE(reached([&] { return channel_frames(IntercomChannelWifi).size() == before + 5; }));
    // Time for a sixth answer to appear; the count below must still be five.
    run_ms(500);
    std::vector<Bytes> frames = channel_frames(IntercomChannelWifi);
    ASSERT_EQ(frames.size(), before + 5);
    // Byte 0 of each response is its type, which is enough to check the order.
    EXPECT_EQ(frames[before][0], WifiRequestTypeConnect);
    for(size_t i = 1; i < 5; i++) EXPECT_EQ(frames[before + i][0], WifiRequestTypeGetHwAddress);
    // The dropped request gets no answer at all; only the log tells of it.
    EXPECT_TRUE(kite_test::log_contains("Dropped a Wifi request: 4 wait already"));
}

}  // namespace
