/**
 * @file dnssd_server.cpp
 * Service lifecycle over the responder.
 */
#include "dnssd/dnssd_server.h"

#include "crypto/chip_crypto.h"

namespace chip::Dnssd {

// Forgets earlier services without sending goodbyes. The host starts with no addresses;
// SetAddresses supplies them.
void DnssdServer::Init(MessageSender* sender, const uint8_t mac[6]) {
    mSender = sender;
    mResponder.RemoveAllServices();
    mCommissionable = false;
    // Two characters for each of the six MAC bytes, plus the terminator.
    char host[13];
    MakeHostName(mac, host);
    mResponder.SetHost(host, nullptr, 0);
}

// Nothing is sent when the responder produces no bytes or there is no sender. Answers use the same
// mBuffer, so the next message overwrites this one.
void DnssdServer::Announce(const ServiceAdvertisement& service, bool goodbye) {
    size_t n = mResponder.Announce(service, goodbye, mBuffer, sizeof(mBuffer));
    if(n > 0 && mSender != nullptr) mSender->SendMulticast(mBuffer, n);
}

void DnssdServer::SetAddresses(const uint8_t (*addresses)[16], size_t count) {
    // The host name stays; only its addresses change, and caches learn them from every service.
    mResponder.SetHostAddresses(addresses, count);
    for(size_t i = 0; i < mResponder.ServiceCount(); i++) Announce(*mResponder.ServiceAt(i), false);
}

CHIP_ERROR DnssdServer::StartCommissionableAdvertising(CommissionableNodeParams params) {
    // The old window gets its goodbye before the new one is built. If a later step fails, no
    // window is left open.
    if(mCommissionable) StopCommissionableAdvertising();
    // A new window, a new instance name: a commissioner cannot link two windows of one node.
    Crypto::DRBG_get_bytes((uint8_t*)&params.instanceId, sizeof(params.instanceId));
    CHIP_ERROR err = MakeCommissionableService(params, mCurrentCommissionable);
    if(err == CHIP_NO_ERROR) err = mResponder.AddOrUpdateService(mCurrentCommissionable);
    if(err != CHIP_NO_ERROR) return err;
    // Set only after the service is registered, so a failed start does not lead to a goodbye for
    // it.
    mCommissionable = true;
    Announce(mCurrentCommissionable, false);
    return CHIP_NO_ERROR;
}

void DnssdServer::StopCommissionableAdvertising() {
    if(!mCommissionable) return;
    // The goodbye goes out before the removal, while the service is still registered.
    Announce(mCurrentCommissionable, true);
    mResponder.RemoveService(mCurrentCommissionable.instance, mCurrentCommissionable.service);
    mCommissionable = false;
}

CHIP_ERROR DnssdServer::AdvertiseOperational(const OperationalNodeParams& params) {
    ServiceAdvertisement service;
    CHIP_ERROR err = MakeOperationalService(params, service);
    if(err == CHIP_NO_ERROR) err = mResponder.AddOrUpdateService(service);
    if(err == CHIP_NO_ERROR) Announce(service, false);
    return err;
}

// Rebuilds the service from the two ids only to obtain its instance and service names. The goodbye
// uses the registered entry, which also holds the parameters not passed here. An unknown pair
// sends nothing.
void DnssdServer::StopOperational(uint64_t compressedFabricId, uint64_t nodeId) {
    OperationalNodeParams params;
    params.compressedFabricId = compressedFabricId;
    params.nodeId = nodeId;
    ServiceAdvertisement service;
    if(MakeOperationalService(params, service) != CHIP_NO_ERROR) return;
    const ServiceAdvertisement* known = mResponder.FindService(service.instance, service.service);
    if(known == nullptr) return;
    // Must come before the removal, since `known` refers to the entry being removed.
    Announce(*known, true);
    mResponder.RemoveService(service.instance, service.service);
}

void DnssdServer::HandleQuery(const uint8_t* data, size_t length) {
    size_t n = mResponder.Answer(data, length, mBuffer, sizeof(mBuffer));
    if(n > 0 && mSender != nullptr) mSender->SendMulticast(mBuffer, n);
}

}  // namespace chip::Dnssd
