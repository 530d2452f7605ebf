/**
 * @file pairing_test_support.h
 * Test support of the handshake tests: what a delegate saw, and an unsolicited
 * handler that hands every new secure-channel exchange to one session.
 */
#pragma once

#include "messaging/exchange_manager.h"
#include "secure_channel/pairing_session.h"

namespace pairing_test {

struct Outcome : chip::SessionEstablishmentDelegate {
    int established = 0, errors = 0;
    chip::SessionHandle session;
    void OnSessionEstablished(chip::SessionHandle s) override {
        established++;
        session = s;
    }
    void OnSessionEstablishmentError(CHIP_ERROR) override { errors++; }
};

struct Responder : chip::Messaging::UnsolicitedMessageHandler {
    chip::Messaging::ExchangeDelegate* session = nullptr;
    CHIP_ERROR OnUnsolicitedMessageReceived(const chip::PayloadHeader&, chip::SessionHandle,
                                            chip::Messaging::ExchangeDelegate*& d) override {
        d = session;
        return CHIP_NO_ERROR;
    }
};

}  // namespace pairing_test
