/**
 * @file on_off_server.cpp
 * On/Off commands and start-up behaviour.
 */
#include "clusters/on_off_server.h"

namespace chip::app {

using namespace Clusters::OnOff;
using Protocols::InteractionModel::Status;

// The one instance is built on first use and has no attribute store until SetAttributeAccess is
// called; until then its operations fail.
OnOffServer& OnOffServer::Instance() {
    static OnOffServer instance;
    return instance;
}

Status OnOffServer::getOnOffValue(EndpointId endpoint, bool* value) {
    if(mAccess == nullptr || value == nullptr) return Status::Failure;
    // Any read error is reported as an unsupported endpoint.
    return mAccess->GetOnOff(endpoint, *value) == CHIP_NO_ERROR ? Status::Success : Status::UnsupportedEndpoint;
}

Status OnOffServer::setOnOffValue(EndpointId endpoint, CommandId command, bool) {
    if(mAccess == nullptr) return Status::Failure;
    bool current = false;
    // Reading first also tests the endpoint, so an unknown endpoint is reported ahead of an
    // unknown command.
    if(mAccess->GetOnOff(endpoint, current) != CHIP_NO_ERROR) return Status::UnsupportedEndpoint;
    // Any command but On and Off gets the toggled value here; the next check turns away those that
    // aren't Toggle before it is used.
    bool wanted = command == Commands::On ? true : command == Commands::Off ? false : !current;
    if(command != Commands::On && command != Commands::Off && command != Commands::Toggle)
        return Status::UnsupportedCommand;
    if(wanted == current) return Status::Success;  // nothing changes, so nothing is reported
    if(wanted) {
        // Turning on ends any delayed off; a scene recalled since counts as the current state.
        uint16_t onTime = 0;
        // A nonzero OnTime, or one that can't be read, leaves OffWaitTime as it is.
        if(mAccess->GetOnTime(endpoint, onTime) == CHIP_NO_ERROR && onTime == 0) mAccess->SetOffWaitTime(endpoint, 0);
        mAccess->SetGlobalSceneControl(endpoint, true);
    } else {
        mAccess->SetOnTime(endpoint, 0);
    }
    // Written last, so the related attributes are already set when the store reports the change.
    // Their own write results are ignored; this one decides the status.
    return mAccess->SetOnOff(endpoint, wanted) == CHIP_NO_ERROR ? Status::Success : Status::Failure;
}

CHIP_ERROR OnOffServer::ApplyStartUpOnOff(EndpointId endpoint) {
    if(mAccess == nullptr) return CHIP_ERROR_INCORRECT_STATE;
    bool isNull = true;
    uint8_t mode = 0;
    CHIP_ERROR err = mAccess->GetStartUpOnOff(endpoint, isNull, mode);
    if(err != CHIP_NO_ERROR) return err;
    if(isNull || mode > (uint8_t)StartUpOnOffEnum::kToggle) return CHIP_NO_ERROR;  // keep what was before
    bool previous = false;
    err = mAccess->GetOnOff(endpoint, previous);
    if(err != CHIP_NO_ERROR) return err;
    // Toggle from off gives true and from on gives false; mode kOff matches neither half and gives
    // false.
    bool value = mode == (uint8_t)StartUpOnOffEnum::kOn || (mode == (uint8_t)StartUpOnOffEnum::kToggle && !previous);
    return value == previous ? CHIP_NO_ERROR : mAccess->SetOnOff(endpoint, value);
}

Status OnOffServer::HandleCommand(EndpointId endpoint, CommandId command) {
    switch(command) {
        case Commands::Off:
        case Commands::On:
        case Commands::Toggle: return setOnOffValue(endpoint, command, false);
        case Commands::OffWithEffect: {
            Status status = setOnOffValue(endpoint, Commands::Off, false);
            // Also reached when the endpoint was already off, since setOnOffValue returns Success
            // without writing. It must follow that call, whose status tells whether the endpoint
            // exists.
            if(status == Status::Success && mAccess != nullptr) mAccess->SetGlobalSceneControl(endpoint, false);
            return status;
        }
        case Commands::OnWithRecallGlobalScene: return setOnOffValue(endpoint, Commands::On, false);
        default: return Status::UnsupportedCommand;
    }
}

}  // namespace chip::app
