/**
 * @file dnssd_server.h
 * The node's DNS-SD advertising as state and messages: the commissionable
 * service while a window is open (a fresh random instance each time), one
 * operational service per fabric, the host's addresses. Announcements go out
 * when a service starts or the addresses change, goodbyes when a service ends;
 * queries are answered. Messages are handed to a sender (the mDNS socket on
 * the chip). Runs on the stack's thread.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "dnssd/matter_dnssd.h"
#include "dnssd/mdns_responder.h"

namespace chip::Dnssd {

class MessageSender {
public:
    /* A message for the mDNS group (announcement, goodbye or answer). */
    virtual void SendMulticast(const uint8_t* data, size_t length) = 0;

protected:
    ~MessageSender() = default;
};

class DnssdServer {
public:
    void Init(MessageSender* sender, const uint8_t mac[6]);
    /* The host's IPv6 addresses changed (or were first known): every service is announced again. */
    void SetAddresses(const uint8_t (*addresses)[16], size_t count);
    /* `params.instanceId` is drawn here, anew for each window. */
    CHIP_ERROR StartCommissionableAdvertising(CommissionableNodeParams params);
    void StopCommissionableAdvertising();
    CHIP_ERROR AdvertiseOperational(const OperationalNodeParams& params);
    void StopOperational(uint64_t compressedFabricId, uint64_t nodeId);
    /* A datagram received on the mDNS port. */
    void HandleQuery(const uint8_t* data, size_t length);
    const MdnsResponder& Responder() const { return mResponder; }
    bool IsCommissionableAdvertised() const { return mCommissionable; }

private:
    void Announce(const ServiceAdvertisement& service, bool goodbye);

    MessageSender* mSender = nullptr;
    MdnsResponder mResponder;
    ServiceAdvertisement mCurrentCommissionable;
    bool mCommissionable = false;
    uint8_t mBuffer[1232];
};

}  // namespace chip::Dnssd
