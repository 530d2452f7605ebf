/**
 * @file fail_safe_context.cpp
 * Fail-safe timers: the armed period, and a cap on how long re-arming may
 * keep it armed in all.
 */
#include "server/fail_safe_context.h"

namespace chip::app {

void FailSafeContext::Init(System::Layer* layer, Delegate* delegate) {
    mLayer = layer;
    mDelegate = delegate;
    Reset();
}

void FailSafeContext::Reset() {
    mArmed = false;
    mFabricIndex = kUndefinedFabricIndex;
    mAddNocInvoked = mUpdateNocInvoked = mAddTrustedRootInvoked = mCsrForUpdateNoc = false;
    mBreadcrumb = 0;
}

CHIP_ERROR FailSafeContext::ArmFailSafe(FabricIndex accessingFabric, uint16_t seconds) {
    if(mLayer == nullptr) return CHIP_ERROR_INCORRECT_STATE;
    // Whoever armed it keeps it: a PASE commissioner (no fabric yet) or the fabric that armed it.
    if(mArmed && mFabricIndex != accessingFabric) return CHIP_ERROR_INCORRECT_STATE;
    if(seconds == 0) {
        if(mArmed) ForceFailSafeTimerExpiry();
        return CHIP_NO_ERROR;
    }
    if(!mArmed) {
        mArmed = true;
        mFabricIndex = accessingFabric;
        // Re-arming extends the period, but never past this from the first arming.
        CHIP_ERROR err = mLayer->StartTimer((uint64_t)kMaxCumulativeFailSafeSeconds * 1000, OnMaxTimer, this);
        if(err != CHIP_NO_ERROR) {
            Reset();
            return err;
        }
    }
    return mLayer->StartTimer((uint64_t)seconds * 1000, OnTimer, this);
}

void FailSafeContext::DisarmFailSafe() {
    if(mLayer != nullptr) {
        mLayer->CancelTimer(OnTimer, this);
        mLayer->CancelTimer(OnMaxTimer, this);
    }
    Reset();
}

void FailSafeContext::ForceFailSafeTimerExpiry() {
    if(mArmed) Expire();
}

void FailSafeContext::Expire() {
    FabricIndex fabric = mFabricIndex;
    bool addNoc = mAddNocInvoked, updateNoc = mUpdateNocInvoked;
    DisarmFailSafe();
    if(mDelegate != nullptr) mDelegate->OnFailSafeTimerExpired(fabric, addNoc, updateNoc);
}

void FailSafeContext::OnTimer(System::Layer*, void* appState) { static_cast<FailSafeContext*>(appState)->Expire(); }
void FailSafeContext::OnMaxTimer(System::Layer*, void* appState) { static_cast<FailSafeContext*>(appState)->Expire(); }

}  // namespace chip::app
