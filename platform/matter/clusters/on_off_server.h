/**
 * @file on_off_server.h
 * The On/Off cluster's behaviour: On, Off and Toggle (a value already held is
 * not written again, so no change is reported), the Lighting feature's
 * attributes (GlobalSceneControl, OnTime, OffWaitTime) kept consistent, and
 * the state at power-up from StartUpOnOff (off, on, toggle, or null: the
 * value before). Values live in the node's attribute store, reached through
 * an interface; runs on the stack's thread.
 */
#pragma once

#include <stdint.h>

#include "im/im_paths.h"
#include "im/im_status.h"
#include "support/chip_error.h"

namespace chip::app::Clusters::OnOff {

constexpr ClusterId Id = 0x0006;

namespace Attributes {
constexpr AttributeId OnOff = 0x0000, GlobalSceneControl = 0x4000, OnTime = 0x4001, OffWaitTime = 0x4002,
                      StartUpOnOff = 0x4003;
}

namespace Commands {
constexpr CommandId Off = 0x00, On = 0x01, Toggle = 0x02, OffWithEffect = 0x40, OnWithRecallGlobalScene = 0x41,
                    OnWithTimedOff = 0x42;
}

enum class StartUpOnOffEnum : uint8_t { kOff = 0, kOn = 1, kToggle = 2 };

/* What the server needs of the attribute store for one endpoint. A Set that changes a value
 * makes the store report the change (and persist it, for OnOff and StartUpOnOff). */
class AttributeAccess {
public:
    virtual CHIP_ERROR GetOnOff(EndpointId endpoint, bool& value) = 0;
    virtual CHIP_ERROR SetOnOff(EndpointId endpoint, bool value) = 0;
    /* `isNull` when the attribute is null (stored as 0xFF). */
    virtual CHIP_ERROR GetStartUpOnOff(EndpointId endpoint, bool& isNull, uint8_t& value) = 0;
    virtual CHIP_ERROR SetGlobalSceneControl(EndpointId endpoint, bool value) = 0;
    virtual CHIP_ERROR GetOnTime(EndpointId endpoint, uint16_t& value) = 0;
    virtual CHIP_ERROR SetOnTime(EndpointId endpoint, uint16_t value) = 0;
    virtual CHIP_ERROR SetOffWaitTime(EndpointId endpoint, uint16_t value) = 0;

protected:
    ~AttributeAccess() = default;
};

}  // namespace chip::app::Clusters::OnOff

namespace chip::app {

class OnOffServer {
public:
    static OnOffServer& Instance();
    void SetAttributeAccess(Clusters::OnOff::AttributeAccess* access) { mAccess = access; }

    /* Applies Off, On or Toggle; the attribute is written only if the value changes. */
    Protocols::InteractionModel::Status setOnOffValue(EndpointId endpoint, CommandId command,
                                                      bool initiatedByLevelChange);
    Protocols::InteractionModel::Status getOnOffValue(EndpointId endpoint, bool* value);
    /* At power-up: the value StartUpOnOff asks for, from the value kept from before. */
    CHIP_ERROR ApplyStartUpOnOff(EndpointId endpoint);
    /* The cluster's commands (no fields for Off, On, Toggle and OnWithRecallGlobalScene). */
    Protocols::InteractionModel::Status HandleCommand(EndpointId endpoint, CommandId command);

private:
    Clusters::OnOff::AttributeAccess* mAccess = nullptr;
};

}  // namespace chip::app
