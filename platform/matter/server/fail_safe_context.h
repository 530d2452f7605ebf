/**
 * @file fail_safe_context.h
 * The fail-safe of commissioning: armed by a commissioner for a while, it
 * guards every change made under it (trusted root, NOC, network settings);
 * CommissioningComplete disarms it and keeps the changes, expiry undoes them.
 * One fabric at a time holds it. Runs on the stack's thread.
 */
#pragma once

#include <stdint.h>

#include "support/chip_error.h"
#include "system/system_layer.h"
#include "transport/session_manager.h"

namespace chip::app {

class FailSafeContext {
public:
    /* Told when the fail-safe runs out: undo what was added under it. */
    class Delegate {
    public:
        virtual void OnFailSafeTimerExpired(FabricIndex fabricIndex, bool addNocInvoked, bool updateNocInvoked) = 0;

    protected:
        ~Delegate() = default;
    };

    static constexpr uint16_t kMaxCumulativeFailSafeSeconds = 900;

    void Init(System::Layer* layer, Delegate* delegate);
    /* Arms (or re-arms) for `seconds`, held by `accessingFabric` (0 for a PASE commissioner).
     * Zero seconds disarms as if it expired. A fail-safe that another fabric holds refuses:
     * CHIP_ERROR_INCORRECT_STATE. */
    CHIP_ERROR ArmFailSafe(FabricIndex accessingFabric, uint16_t seconds);
    /* CommissioningComplete: keep the changes. */
    void DisarmFailSafe();
    /* Forces expiry now (the commissioning window closed, the fabric left). */
    void ForceFailSafeTimerExpiry();

    bool IsFailSafeArmed() const { return mArmed; }
    bool IsFailSafeArmed(FabricIndex fabric) const { return mArmed && mFabricIndex == fabric; }
    FabricIndex GetFabricIndex() const { return mFabricIndex; }
    /* Changes made under the fail-safe, which decide what expiry undoes and what may follow. */
    void SetAddNocCommandInvoked(FabricIndex fabric) {
        mAddNocInvoked = true;
        mFabricIndex = fabric;
    }
    void SetUpdateNocCommandInvoked() { mUpdateNocInvoked = true; }
    void SetAddTrustedRootCertInvoked() { mAddTrustedRootInvoked = true; }
    void SetCsrRequestForUpdateNoc(bool forUpdate) { mCsrForUpdateNoc = forUpdate; }
    bool AddNocCommandHasBeenInvoked() const { return mAddNocInvoked; }
    bool UpdateNocCommandHasBeenInvoked() const { return mUpdateNocInvoked; }
    bool AddTrustedRootCertHasBeenInvoked() const { return mAddTrustedRootInvoked; }
    bool IsCsrRequestForUpdateNoc() const { return mCsrForUpdateNoc; }
    uint64_t Breadcrumb() const { return mBreadcrumb; }
    void SetBreadcrumb(uint64_t value) { mBreadcrumb = value; }

private:
    static void OnTimer(System::Layer* layer, void* appState);
    static void OnMaxTimer(System::Layer* layer, void* appState);
    void Expire();
    void Reset();

    System::Layer* mLayer = nullptr;
    Delegate* mDelegate = nullptr;
    bool mArmed = false;
    FabricIndex mFabricIndex = kUndefinedFabricIndex;
    bool mAddNocInvoked = false, mUpdateNocInvoked = false, mAddTrustedRootInvoked = false, mCsrForUpdateNoc = false;
    uint64_t mBreadcrumb = 0;
};

}  // namespace chip::app
