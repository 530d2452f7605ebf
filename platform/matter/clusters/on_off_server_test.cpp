/*
 * Runs the On/Off server against an in-memory attribute store and checks both the resulting value
 * and how often a change was reported. The first test sends a chain of commands in which each step
 * starts from the state the last one left. The second applies the start-up setting to a fresh
 * store per case. The server is a single shared instance, so each test attaches its own store and
 * detaches it at the end.
 */
#include <gtest/gtest.h>

#include <vector>

#include "clusters/on_off_server.h"

namespace {

using namespace chip;
using namespace chip::app;
using namespace chip::app::Clusters::OnOff;
using Protocols::InteractionModel::Status;

/* Endpoint 1's attributes; every write that changes a value is recorded, as the store reports it. */
struct Store : AttributeAccess {
    bool onOff = false, sceneControl = true, startUpNull = false;
    uint8_t startUp = 0;
    uint16_t onTime = 0, offWaitTime = 0;
    std::vector<bool> reported;
    // Rejecting other endpoints here is enough for these tests, because the server reads the value
    // before it writes anything.
    CHIP_ERROR GetOnOff(EndpointId e, bool& v) override {
        if(e != 1) return CHIP_ERROR_INVALID_ARGUMENT;
        v = onOff;
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR SetOnOff(EndpointId, bool v) override {
        // Compared before the assignment below, so a redundant write leaves no record.
        if(v != onOff) reported.push_back(v);
        onOff = v;
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR GetStartUpOnOff(EndpointId, bool& isNull, uint8_t& v) override {
        isNull = startUpNull;
        v = startUp;
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR SetGlobalSceneControl(EndpointId, bool v) override {
        sceneControl = v;
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR GetOnTime(EndpointId, uint16_t& v) override {
        v = onTime;
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR SetOnTime(EndpointId, uint16_t v) override {
        onTime = v;
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR SetOffWaitTime(EndpointId, uint16_t v) override {
        offWaitTime = v;
        return CHIP_NO_ERROR;
    }
};

TEST(OnOffServerTest, CommandsChangeTheValueOnlyWhenItDiffers) {
    Store store;
    OnOffServer& server = OnOffServer::Instance();
    server.SetAttributeAccess(&store);
    // The expected reports are a running total, not a count per step: the second On leaves it at
    // 1, and the Toggle after it brings it to 2.
    struct Step {
        CommandId command;
        bool value;
        size_t reports;
    } steps[] = {
        {Commands::Off, false, 0},  // already off: nothing is reported
        {Commands::On, true, 1},
        {Commands::On, true, 1},
        {Commands::Toggle, false, 2},
        {Commands::Toggle, true, 3},
        {Commands::OffWithEffect, false, 4},
        {Commands::OnWithRecallGlobalScene, true, 5},
    };
    for(const auto& s : steps) {
        EXPECT_EQ(server.HandleCommand(1, s.command), Status::Success) << (int)s.command;
        EXPECT_EQ(store.onOff, s.value) << (int)s.command;
        EXPECT_EQ(store.reported.size(), s.reports) << (int)s.command;
    }
    // OffWithEffect cleared the flag in the step before last, so it is true here only because the
    // final command set it again.
    EXPECT_TRUE(store.sceneControl) << "turning on restores global scene control";
    EXPECT_EQ(server.HandleCommand(1, Commands::OnWithTimedOff), Status::UnsupportedCommand);
    EXPECT_EQ(server.HandleCommand(1, 0x07), Status::UnsupportedCommand);
    // The store knows just endpoint 1, so its read error must come back as UnsupportedEndpoint.
    EXPECT_EQ(server.setOnOffValue(2, Commands::On, false), Status::UnsupportedEndpoint);
    bool value = false;
    EXPECT_EQ(server.getOnOffValue(1, &value), Status::Success);
    EXPECT_TRUE(value);
    // The instance outlives the local store and would otherwise keep a dangling pointer.
    server.SetAttributeAccess(nullptr);
}

TEST(OnOffServerTest, StartUpOnOffDecidesThePowerUpState) {
    struct Case {
        bool isNull;
        uint8_t mode;
        // Null is tried from both on and off, as keeping the old value can't be told from forcing
        // one with a single case. Modes 3 and 0xFF, not marked null, must also keep it.
        bool before, after;
    } cases[] = {
        {false, 0, true, false}, {false, 1, false, true}, {false, 2, false, true}, {false, 2, true, false},
        {true, 0, true, true},   {true, 0, false, false}, {false, 3, true, true},  {false, 0xFF, false, false},
    };
    for(const auto& c : cases) {
        // A new store per case keeps one result from becoming the next starting value. The
        // server's pointer is replaced before it is used again.
        Store store;
        store.startUpNull = c.isNull;
        store.startUp = c.mode;
        store.onOff = c.before;
        OnOffServer::Instance().SetAttributeAccess(&store);
        ASSERT_EQ(OnOffServer::Instance().ApplyStartUpOnOff(1), CHIP_NO_ERROR);
        EXPECT_EQ(store.onOff, c.after) << "mode " << (int)c.mode << (c.isNull ? " null" : "") << " from " << c.before;
    }
    OnOffServer::Instance().SetAttributeAccess(nullptr);
}

}  // namespace
