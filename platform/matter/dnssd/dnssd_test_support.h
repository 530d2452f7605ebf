/**
 * @file dnssd_test_support.h
 * Test helpers: hex to bytes, and a DNS message as a list of records.
 */
#pragma once

#include <string>
#include <vector>

#include "dnssd/dns_message.h"

namespace dnssd_test {

// Each pass turns two characters into one byte, so "0a1f" gives 0x0a and 0x1f. An odd last digit
// is dropped because i + 1 must stay inside the string, and a pair with no hex digit, such as
// "zz", makes std::stoul throw.
inline std::vector<uint8_t> FromHex(const std::string& hex) {
    std::vector<uint8_t> out;
    for(size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back((uint8_t)std::stoul(hex.substr(i, 2), nullptr, 16));
    return out;
}

struct Rec {
    std::string name;
    uint16_t type;
    chip::Dnssd::Section section;
    uint32_t ttl;
    std::string value;  // PTR target, "port target" of SRV, TXT entries joined by '|', AAAA in hex
};

// The walk ends at the first record that cannot be read, so the list holds what came before it,
// and a message that Init refuses gives an empty list. If ReadPtr or ReadSrv fails, value stays
// empty but the record is still listed.
inline std::vector<Rec> Records(const std::vector<uint8_t>& msg) {
    using namespace chip::Dnssd;
    std::vector<Rec> out;
    DnsReader r;
    if(r.Init(msg.data(), msg.size()) != CHIP_NO_ERROR) return out;
    DnsRecord rec;
    while(r.NextRecord(rec) == CHIP_NO_ERROR) {
        Rec x{rec.name, rec.type, rec.section, rec.ttl, ""};
        char name[kMaxNameLength + 1];
        uint16_t port = 0;
        if(rec.type == RecordType::kPtr && r.ReadPtr(rec, name, sizeof(name)) == CHIP_NO_ERROR) x.value = name;
        if(rec.type == RecordType::kSrv && r.ReadSrv(rec, port, name, sizeof(name)) == CHIP_NO_ERROR)
            x.value = std::to_string(port) + " " + name;
        if(rec.type == RecordType::kAaaa) {
            static const char kDigits[] = "0123456789abcdef";
            for(uint8_t b : rec.data) x.value += std::string{kDigits[b >> 4], kDigits[b & 0xF]};
        }
        if(rec.type == RecordType::kTxt) {
            size_t off = 0;
            chip::CharSpan e;
            while(NextTxtEntry(rec.data, off, e))
                x.value += (x.value.empty() ? "" : "|") + std::string(e.data(), e.size());
        }
        out.push_back(x);
    }
    return out;
}

}  // namespace dnssd_test
