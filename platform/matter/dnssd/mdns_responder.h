/**
 * @file mdns_responder.h
 * A minimal multicast DNS responder: the node's services (instance, type,
 * subtypes, TXT, port) and host (name, IPv6 addresses) as state, and the
 * messages that answer queries, announce a service and say goodbye. It sends
 * nothing itself: the caller owns the socket. Not thread-safe; used on the
 * stack's thread.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "support/chip_error.h"

namespace chip::Dnssd {

constexpr size_t kMaxSubtypes = 4;
constexpr size_t kMaxTxtEntries = 10;
constexpr size_t kMaxTxtEntryLength = 40;
constexpr size_t kMaxServices = 8;  // the commissionable service and one per fabric
constexpr size_t kMaxAddresses = 4;
constexpr uint32_t kDefaultTtlSeconds = 120;
constexpr uint16_t kMdnsPort = 5353;

struct ServiceAdvertisement {
    char instance[64];  // one label
    char service[24];   // "_matterc._udp"
    char subtypes[kMaxSubtypes][24];
    size_t subtypeCount;
    char txt[kMaxTxtEntries][kMaxTxtEntryLength];
    size_t txtCount;
    uint16_t port;
};

class MdnsResponder {
public:
    /* The host label (".local" is added) and its addresses; answers carry every address. */
    CHIP_ERROR SetHost(const char* name, const uint8_t (*addresses)[16], size_t count);
    CHIP_ERROR SetHostAddresses(const uint8_t (*addresses)[16], size_t count);
    /* Adds a service or replaces the one with the same instance and type. CHIP_ERROR_NO_MEMORY when full. */
    CHIP_ERROR AddOrUpdateService(const ServiceAdvertisement& service);
    bool RemoveService(const char* instance, const char* service);
    void RemoveAllServices() { mServiceCount = 0; }
    size_t ServiceCount() const { return mServiceCount; }
    const ServiceAdvertisement* ServiceAt(size_t index) const {
        return index < mServiceCount ? &mServices[index] : nullptr;
    }
    const ServiceAdvertisement* FindService(const char* instance, const char* service) const;

    /* The answer to a query, or 0 if it asks for nothing this node has (or is not a query). */
    size_t Answer(const uint8_t* query, size_t size, uint8_t* out, size_t outSize) const;
    /* An unsolicited answer with every record of `service` and the host's addresses; with
     * `goodbye` the same records with a TTL of 0, telling caches to drop them. */
    size_t Announce(const ServiceAdvertisement& service, bool goodbye, uint8_t* out, size_t outSize) const;

private:
    struct Names;
    void FillNames(const ServiceAdvertisement& service, Names& names) const;

    ServiceAdvertisement mServices[kMaxServices];
    size_t mServiceCount = 0;
    char mHost[32] = "";
    uint8_t mAddresses[kMaxAddresses][16];
    size_t mAddressCount = 0;
};

}  // namespace chip::Dnssd
