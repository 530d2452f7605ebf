/**
 * @file message_counter.cpp
 * Duplicate detection over a sliding window. On encrypted sessions counters
 * are compared as plain numbers; on rolling ones as distances modulo 2^32.
 */
#include "transport/message_counter.h"

namespace chip {

CHIP_ERROR LocalMessageCounter::Advance(uint32_t& value, bool mayRollOver) {
    if(mExhausted) return CHIP_ERROR_INCORRECT_STATE;
    value = mValue++;
    if(mValue == 0 && !mayRollOver) mExhausted = true;
    return CHIP_NO_ERROR;
}

CHIP_ERROR PeerMessageCounter::Verify(uint32_t counter) const {
    if(!mSynced) return CHIP_NO_ERROR;
    if(mMode == Mode::kEncryptedUnicast) {
        if(counter > mMax) return CHIP_NO_ERROR;
        uint32_t behind = mMax - counter;
        if(behind == 0 || behind > kMessageCounterWindowSize) return CHIP_ERROR_DUPLICATE_MESSAGE_RECEIVED;
        return (mWindow & (1u << (behind - 1))) ? CHIP_ERROR_DUPLICATE_MESSAGE_RECEIVED : CHIP_NO_ERROR;
    }
    uint32_t ahead = counter - mMax;
    if(ahead != 0 && ahead < 0x80000000u) return CHIP_NO_ERROR;
    uint32_t behind = mMax - counter;
    if(behind == 0) return CHIP_ERROR_DUPLICATE_MESSAGE_RECEIVED;
    // Far behind: the peer restarted its counter; take the message as new.
    if(behind > kMessageCounterWindowSize) return CHIP_NO_ERROR;
    return (mWindow & (1u << (behind - 1))) ? CHIP_ERROR_DUPLICATE_MESSAGE_RECEIVED : CHIP_NO_ERROR;
}

void PeerMessageCounter::Commit(uint32_t counter) {
    if(!mSynced) {
        mSynced = true;
        mMax = counter;
        mWindow = 0;
        return;
    }
    bool newer = mMode == Mode::kEncryptedUnicast ? counter > mMax : (uint32_t)(counter - mMax) - 1 < 0x7FFFFFFFu;
    uint32_t behind = mMax - counter;
    if(!newer && behind >= 1 && behind <= kMessageCounterWindowSize) {
        mWindow |= 1u << (behind - 1);
        return;
    }
    if(newer) {
        uint32_t shift = counter - mMax;
        // The old maximum becomes the newest entry of the window.
        mWindow = shift >= kMessageCounterWindowSize ? (shift == kMessageCounterWindowSize ? 1u << 31 : 0)
                                                     : (mWindow << shift) | (1u << (shift - 1));
    } else {
        mWindow = 0;  // a rolling counter that restarted far behind
    }
    mMax = counter;
}

CHIP_ERROR PeerMessageCounter::VerifyOrCommit(uint32_t counter) {
    CHIP_ERROR err = Verify(counter);
    if(err == CHIP_NO_ERROR) Commit(counter);
    return err;
}

}  // namespace chip
