// Fuzz target: any datagram on the mDNS port, read as a DNS message (every
// question and record, with the names inside their data) and answered by a
// responder that holds the node's services.
#include <stdint.h>

#include "dnssd/dns_message.h"
#include "dnssd/matter_dnssd.h"
#include "dnssd/mdns_responder.h"
#include "testing/fuzz_target.h"

using namespace chip;
using namespace chip::Dnssd;

// Built on the first call and shared by all later inputs, so set-up is paid for once and whatever
// state the responder keeps lasts from one input to the next.
static MdnsResponder& Responder() {
    static MdnsResponder responder;
    static bool ready = false;
    if(!ready) {
        const uint8_t address[1][16] = {{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0xaa, 0xbb, 0xff, 0xfe, 0xcc, 0xdd, 0xee}};
        responder.SetHost("02AABBCCDDEE", address, 1);
        ServiceAdvertisement s;
        CommissionableNodeParams c;
        c.instanceId = 0x0123456789ABCDEF;
        c.discriminator = 3840;
        MakeCommissionableService(c, s);
        responder.AddOrUpdateService(s);
        OperationalNodeParams o;
        o.compressedFabricId = 0xA1B2C3D4E5F60718;
        o.nodeId = 0x42;
        MakeOperationalService(o, s);
        responder.AddOrUpdateService(s);
        // Set only after both services are registered, so that every caller gets the filled
        // responder.
        ready = true;
    }
    return responder;
}

// The reader and the responder each get the raw input, so bytes that the reader's Init refuses
// still reach Answer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DnsReader r;
    if(r.Init(data, size) == CHIP_NO_ERROR) {
        DnsQuestion q;
        // Questions come before records in a message, so they are read first. Both loops end at
        // the first status other than success.
        while(r.NextQuestion(q) == CHIP_NO_ERROR) {}
        DnsRecord rec;
        char name[kMaxNameLength + 1];
        uint16_t port;
        // PTR and SRV reading is tried on each record whatever its type, so that data of the wrong
        // shape reaches those parsers too.
        while(r.NextRecord(rec) == CHIP_NO_ERROR) {
            (void)r.ReadPtr(rec, name, sizeof(name));
            (void)r.ReadSrv(rec, port, name, sizeof(name));
            // Starts at zero for each record, and NextTxtEntry carries it from entry to entry.
            size_t offset = 0;
            CharSpan entry;
            while(NextTxtEntry(rec.data, offset, entry)) {}
        }
    }
    uint8_t out[1232];
    size_t n = Responder().Answer(data, size, out, sizeof(out));
    // What we answer must itself read back cleanly.
    if(n > 0 && r.Init(out, n) == CHIP_NO_ERROR) {
        DnsRecord rec;
        while(r.NextRecord(rec) == CHIP_NO_ERROR) {}
    }
    return 0;
}

void MatterFuzzSeeds(void (*add)(const uint8_t*, size_t)) {
    // After the 12-byte header, which announces two questions, the first asks for the PTR records
    // of _matterc._udp.local.
    static const uint8_t kQuery[] = {0,   0,   0,   0,   0,   2,   0,   0,    0,  0,   0,   0,    8,
                                     '_', 'm', 'a', 't', 't', 'e', 'r', 'c',  4,  '_', 'u', 'd',  'p',
                                     5,   'l', 'o', 'c', 'a', 'l', 0,   0,    12, 0,   1,   4,    '_',
                                     'C', 'M', 4,   '_', 's', 'u', 'b', 0xC0, 12, 0,   255, 0x80, 1};
    // Two answers that exercise name compression. The PTR record for "a" holds "b" plus a pointer
    // to offset 12, giving b.a. The SRV record's owner name points to offset 25, inside the first
    // record's data, and its target points back to 12; the port bytes 0x15a4 are 5540.
    static const uint8_t kResponse[] = {0, 0, 0x84, 0, 0,   0,   0, 2, 0, 0,   0,    0,    1,    'a',  0, 0,  12,
                                        0, 1, 0,    0, 0,   120, 0, 4, 1, 'b', 0xC0, 12,   0xC0, 25,   0, 33, 0x80,
                                        1, 0, 0,    0, 120, 0,   8, 0, 0, 0,   0,    0x15, 0xa4, 0xC0, 12};
    add(kQuery, sizeof(kQuery));
    add(kResponse, sizeof(kResponse));
}
