/**
 * @file message_counter.h
 * Message counters: the sender's monotonically increasing counter and the
 * receiver's record of a peer's counters (the highest seen and a 32-message
 * window behind it) that finds duplicates and replays.
 */
#pragma once

#include <stdint.h>

#include "support/chip_error.h"

namespace chip {

constexpr uint32_t kMessageCounterWindowSize = 32;

/* A sender's counter. Sessions start at a random value of at most 2^28 so that
 * a restarted node does not repeat counters a peer still remembers. */
class LocalMessageCounter {
public:
    void Init(uint32_t randomStart) { InitAt((randomStart & 0x0FFFFFFF) + 1); }
    /* Continues from a known value (a counter restored from storage). */
    void InitAt(uint32_t value) {
        mValue = value;
        mExhausted = false;
    }
    /* The value for the next message; CHIP_ERROR_INCORRECT_STATE once a session's counter is spent. */
    CHIP_ERROR Advance(uint32_t& value, bool mayRollOver);
    uint32_t Peek() const { return mValue; }

private:
    uint32_t mValue = 1;
    bool mExhausted = false;
};

/* What a receiver knows of one peer's counters. */
class PeerMessageCounter {
public:
    enum class Mode : uint8_t {
        kEncryptedUnicast,  // never rolls over: anything behind the window is a replay
        kRolling,           // unsecured and group traffic: counters wrap; far behind means the peer restarted
    };

    PeerMessageCounter() = default;
    explicit PeerMessageCounter(Mode mode) : mMode(mode) {}
    void Reset() { mSynced = false; }

    /* CHIP_NO_ERROR if `counter` is new, CHIP_ERROR_DUPLICATE_MESSAGE_RECEIVED if it was seen
     * (or, on an encrypted session, is too old to tell). Does not record it. */
    CHIP_ERROR Verify(uint32_t counter) const;
    /* Records a counter that Verify accepted (after the message proved authentic). */
    void Commit(uint32_t counter);
    /* Verify, then Commit if it was new. */
    CHIP_ERROR VerifyOrCommit(uint32_t counter);

private:
    Mode mMode = Mode::kEncryptedUnicast;
    bool mSynced = false;
    uint32_t mMax = 0;
    uint32_t mWindow = 0;  // bit i set: counter mMax - 1 - i was seen
};

}  // namespace chip
