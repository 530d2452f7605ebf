/**
 * @file mdns_responder.cpp
 * Query matching and response building. Every asked-for record goes in the
 * answer section; what a resolver needs next (SRV, TXT and addresses of a
 * service it found) goes in the additional section, each record once.
 */
#include "dnssd/mdns_responder.h"

#include <stdio.h>
#include <string.h>

#include "dnssd/dns_message.h"

namespace chip::Dnssd {

namespace {

const char kServicesEnumeration[] = "_services._dns-sd._udp.local";
constexpr uint32_t kEnumerationTtlSeconds = 4500;  // shared records change rarely

bool Asks(uint16_t questionType, uint16_t recordType) {
    return questionType == recordType || questionType == RecordType::kAny;
}

/* Joins texts into `out`; false if it does not fit. */
bool Join(char* out, size_t size, const char* a, const char* b, const char* c = "", const char* d = "") {
    // snprintf returns the length the whole text needs, so a result equal to size already means
    // that the last character was cut to fit the terminator.
    int n = snprintf(out, size, "%s%s%s%s", a, b, c, d);
    return n > 0 && (size_t)n < size;
}

}  // namespace

// Scratch space that FillNames refills for one service at a time. Only the first subtypeCount
// entries of subtypes belong to the current service; the rest may be unset or left from the
// service before.
struct MdnsResponder::Names {
    char type[kMaxNameLength + 1];      // _matterc._udp.local
    char instance[kMaxNameLength + 1];  // <instance>._matterc._udp.local
    char subtypes[kMaxSubtypes][kMaxNameLength + 1];
    char host[kMaxNameLength + 1];
};

CHIP_ERROR MdnsResponder::SetHost(const char* name, const uint8_t (*addresses)[16], size_t count) {
    if(strlen(name) >= sizeof(mHost)) return CHIP_ERROR_INVALID_ARGUMENT;
    CHIP_ERROR err = SetHostAddresses(addresses, count);
    // Copied only once the addresses are accepted, so a refused call leaves both the name and the
    // addresses as they were.
    if(err == CHIP_NO_ERROR) strcpy(mHost, name);
    return err;
}

CHIP_ERROR MdnsResponder::SetHostAddresses(const uint8_t (*addresses)[16], size_t count) {
    if(count > kMaxAddresses) return CHIP_ERROR_INVALID_ARGUMENT;
    // With a count of zero the pointer may be null, which memcpy does not allow; the call then
    // just empties the list.
    if(count > 0) memcpy(mAddresses, addresses, count * 16);
    mAddressCount = count;
    return CHIP_NO_ERROR;
}

// The result points into mServices. RemoveService shifts the entries, so a pointer kept across it
// may show a different service.
const ServiceAdvertisement* MdnsResponder::FindService(const char* instance, const char* service) const {
    for(size_t i = 0; i < mServiceCount; i++) {
        if(NameEquals(mServices[i].instance, instance) && NameEquals(mServices[i].service, service))
            return &mServices[i];
    }
    return nullptr;
}

CHIP_ERROR MdnsResponder::AddOrUpdateService(const ServiceAdvertisement& service) {
    // FillNames and Answer use these counts as loop bounds over fixed arrays, so a larger count
    // must not be stored.
    if(service.subtypeCount > kMaxSubtypes || service.txtCount > kMaxTxtEntries) return CHIP_ERROR_INVALID_ARGUMENT;
    ServiceAdvertisement* slot = const_cast<ServiceAdvertisement*>(FindService(service.instance, service.service));
    if(slot == nullptr) {
        // Only a new service needs a free slot: with all eight taken, a known one can still be
        // updated.
        if(mServiceCount == kMaxServices) return CHIP_ERROR_NO_MEMORY;
        slot = &mServices[mServiceCount++];
    }
    *slot = service;
    return CHIP_NO_ERROR;
}

bool MdnsResponder::RemoveService(const char* instance, const char* service) {
    const ServiceAdvertisement* found = FindService(instance, service);
    if(found == nullptr) return false;
    size_t i = (size_t)(found - mServices);
    // Closes the gap and keeps the order: removing index 0 of 3 moves two entries down, removing
    // the last one moves none.
    memmove(&mServices[i], &mServices[i + 1], (mServiceCount - i - 1) * sizeof(mServices[0]));
    mServiceCount--;
    return true;
}

// The type comes first because the instance and subtype names are built from n.type. The longest
// instance name the fields allow is 63 + 1 + 23 + 6 = 93 characters.
void MdnsResponder::FillNames(const ServiceAdvertisement& s, Names& n) const {
    Join(n.type, sizeof(n.type), s.service, ".local");
    Join(n.instance, sizeof(n.instance), s.instance, ".", n.type);
    for(size_t i = 0; i < s.subtypeCount; i++)
        Join(n.subtypes[i], sizeof(n.subtypes[i]), s.subtypes[i], "._sub.", n.type);
    Join(n.host, sizeof(n.host), mHost, ".local");
}

// Works in two passes: the first marks what the questions ask for, the second writes it. The split
// is needed because a record may go in the additional section only if no question, even a later
// one, puts it among the answers. Marks also merge repeated questions, so asking twice for the
// same PTR writes it once.
size_t MdnsResponder::Answer(const uint8_t* query, size_t size, uint8_t* out, size_t outSize) const {
    DnsReader reader;
    if(reader.Init(query, size) != CHIP_NO_ERROR || reader.Header().IsResponse()) return 0;
    // What goes in the answer section, per service, and what resolvers will want next.
    enum : uint8_t { kPtr = 1, kSrv = 2, kTxt = 4, kSubtypePtr = 8 };
    uint8_t answers[kMaxServices] = {};
    // One bit per subtype: index 2 sets the value 4. A byte holds eight, so kMaxSubtypes must not
    // grow past that.
    uint8_t subtypeAnswers[kMaxServices] = {};
    bool wanted[kMaxServices] = {};
    bool typeEnumeration[kMaxServices] = {};
    bool addressAnswer = false;
    Names names;
    DnsQuestion q;
    while(reader.NextQuestion(q) == CHIP_NO_ERROR) {
        if(q.klass != kClassIn && q.klass != 255) continue;
        for(size_t i = 0; i < mServiceCount; i++) {
            FillNames(mServices[i], names);
            // This leaves wanted alone, so listing the service types brings no SRV, TXT or address
            // records along.
            if(Asks(q.type, RecordType::kPtr) && NameEquals(q.name, kServicesEnumeration)) typeEnumeration[i] = true;
            if(Asks(q.type, RecordType::kPtr) && NameEquals(q.name, names.type)) {
                answers[i] |= kPtr;
                wanted[i] = true;
            }
            for(size_t k = 0; k < mServices[i].subtypeCount; k++) {
                if(Asks(q.type, RecordType::kPtr) && NameEquals(q.name, names.subtypes[k])) {
                    subtypeAnswers[i] |= (uint8_t)(1u << k);
                    wanted[i] = true;
                }
            }
            if(NameEquals(q.name, names.instance)) {
                if(Asks(q.type, RecordType::kSrv)) answers[i] |= kSrv;
                if(Asks(q.type, RecordType::kTxt)) answers[i] |= kTxt;
                // A question of another type for this name, such as AAAA, sets neither bit and so
                // asks for no additional records.
                if(answers[i] & (kSrv | kTxt)) wanted[i] = true;
            }
        }
        char host[kMaxNameLength + 1];
        Join(host, sizeof(host), mHost, ".local");
        // Without a host name, host is just ".local", which must not be answered as if it were
        // this node.
        if(mHost[0] != '\0' && Asks(q.type, RecordType::kAaaa) && NameEquals(q.name, host)) addressAnswer = true;
    }

    DnsWriter w;
    w.Init(out, outSize, 0, kFlagResponse);
    bool any = false, addressesWanted = false;
    // Several services share a type: the enumeration names it once.
    for(size_t i = 0; i < mServiceCount; i++) {
        if(!typeEnumeration[i]) continue;
        bool repeated = false;
        // Looks back at the earlier services only, so the first of each type is written: with
        // three fabrics, the second and third "_matter._tcp" are skipped.
        for(size_t j = 0; j < i; j++)
            repeated |= typeEnumeration[j] && NameEquals(mServices[j].service, mServices[i].service);
        if(repeated) continue;
        FillNames(mServices[i], names);
        any |= w.AddPtr(Section::kAnswer, kServicesEnumeration, kEnumerationTtlSeconds, names.type) == CHIP_NO_ERROR;
    }
    for(size_t i = 0; i < mServiceCount; i++) {
        const ServiceAdvertisement& s = mServices[i];
        FillNames(s, names);
        if(answers[i] & kPtr)
            any |= w.AddPtr(Section::kAnswer, names.type, kDefaultTtlSeconds, names.instance) == CHIP_NO_ERROR;
        for(size_t k = 0; k < s.subtypeCount; k++) {
            if(subtypeAnswers[i] & (1u << k))
                any |=
                    w.AddPtr(Section::kAnswer, names.subtypes[k], kDefaultTtlSeconds, names.instance) == CHIP_NO_ERROR;
        }
        if(answers[i] & kSrv)
            any |= w.AddSrv(Section::kAnswer, names.instance, kDefaultTtlSeconds, s.port, names.host) == CHIP_NO_ERROR;
        const char* txt[kMaxTxtEntries];
        // AddTxt takes an array of pointers; these lead straight into the stored service, which
        // does not change during the call.
        for(size_t k = 0; k < s.txtCount; k++) txt[k] = s.txt[k];
        if(answers[i] & kTxt)
            any |= w.AddTxt(Section::kAnswer, names.instance, kDefaultTtlSeconds, txt, s.txtCount) == CHIP_NO_ERROR;
        // Gathered over all services because they share one host: its addresses are added once,
        // after the loop below, not once per service.
        addressesWanted |= wanted[i];
    }
    if(addressAnswer) {
        char host[kMaxNameLength + 1];
        Join(host, sizeof(host), mHost, ".local");
        for(size_t a = 0; a < mAddressCount; a++)
            any |= w.AddAaaa(Section::kAnswer, host, kDefaultTtlSeconds, mAddresses[a]) == CHIP_NO_ERROR;
    }
    // True only if some answer was really written. Otherwise the caller gets 0 and has no message
    // to send, even when a question matched but its record did not fit.
    if(!any) return 0;
    // Additional records: best effort, a full buffer just leaves them out.
    for(size_t i = 0; i < mServiceCount; i++) {
        if(!wanted[i]) continue;
        const ServiceAdvertisement& s = mServices[i];
        FillNames(s, names);
        // For an SRV question on the instance name, SRV is already an answer, so only TXT and the
        // addresses follow here.
        if(!(answers[i] & kSrv)) w.AddSrv(Section::kAdditional, names.instance, kDefaultTtlSeconds, s.port, names.host);
        const char* txt[kMaxTxtEntries];
        for(size_t k = 0; k < s.txtCount; k++) txt[k] = s.txt[k];
        if(!(answers[i] & kTxt)) w.AddTxt(Section::kAdditional, names.instance, kDefaultTtlSeconds, txt, s.txtCount);
    }
    if(addressesWanted && !addressAnswer && mHost[0] != '\0') {
        char host[kMaxNameLength + 1];
        Join(host, sizeof(host), mHost, ".local");
        for(size_t a = 0; a < mAddressCount; a++)
            w.AddAaaa(Section::kAdditional, host, kDefaultTtlSeconds, mAddresses[a]);
    }
    return w.Length();
}

// Takes the records from s and the host from this object, so s need not be registered and a
// goodbye can also be built after RemoveService. Unlike Answer it is all or nothing: the first
// record that fails stops the rest and the result is 0. Three subtypes and two addresses make 1 +
// 3 + 1 + 1 + 2 = 8 records, or 6 for a goodbye.
size_t MdnsResponder::Announce(const ServiceAdvertisement& s, bool goodbye, uint8_t* out, size_t outSize) const {
    Names names;
    FillNames(s, names);
    uint32_t ttl = goodbye ? 0 : kDefaultTtlSeconds;
    DnsWriter w;
    w.Init(out, outSize, 0, kFlagResponse);
    const char* txt[kMaxTxtEntries];
    for(size_t k = 0; k < s.txtCount; k++) txt[k] = s.txt[k];
    CHIP_ERROR err = w.AddPtr(Section::kAnswer, names.type, ttl, names.instance);
    for(size_t k = 0; k < s.subtypeCount && err == CHIP_NO_ERROR; k++)
        err = w.AddPtr(Section::kAnswer, names.subtypes[k], ttl, names.instance);
    if(err == CHIP_NO_ERROR) err = w.AddSrv(Section::kAnswer, names.instance, ttl, s.port, names.host);
    if(err == CHIP_NO_ERROR) err = w.AddTxt(Section::kAnswer, names.instance, ttl, txt, s.txtCount);
    // A goodbye keeps the host's addresses: other services still use them.
    for(size_t a = 0; a < mAddressCount && err == CHIP_NO_ERROR && !goodbye; a++)
        err = w.AddAaaa(Section::kAnswer, names.host, ttl, mAddresses[a]);
    return err == CHIP_NO_ERROR ? w.Length() : 0;
}

}  // namespace chip::Dnssd
