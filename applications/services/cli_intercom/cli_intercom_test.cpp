// The remote shell on channel 4, with the intercom service on the simulated
// board and a small host model on the other end of the wire, in virtual time.
#include "cli_intercom.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_q7.h"
#include "cli_registry.h"
#include "intercom.h"
#include "intercom_test_support.h"
#include "intercom_wire_cli_vectors.h"
#include "kite_hal.h"
#include "kite_kernel.h"
#include "kite_log.h"
#include "kite_record.h"
#include "kite_test_support.h"
#include "kite_thread.h"
#include "sim/board.h"
#include "version.h"

using intercom_test::Host;
using intercom_test::HostFrame;

namespace {

constexpr uint8_t kChannel = IntercomChannelCli;
const std::string kPrompt = "\r\n917>: ";
bool g_ready = false;  // the remote shell service listens on its channel

/** A command that neither reads nor prints for two seconds: the user's keys pile up meanwhile. */
void command_nap(PipeSide*, KiteString*, void*) { kite_delay_ms(2000); }

int32_t device_main(void*) {
    kite_log_set_level(KiteLogLevelDebug);
    kite_hal_init();
    kite_thread_start(kite_thread_alloc_ex("IntercomSrv", 2048, intercom_srv, nullptr));
    cli_on_system_start();
    cli_registry_add_command(static_cast<CliRegistry*>(kite_record_open("cli")), "nap", CliCommandFlagDefault,
                             command_nap, nullptr);
    kite_thread_start(kite_thread_alloc_ex("CliIntercomSrv", 2048, cli_intercom_srv, nullptr));
    kite_record_open("cli_intercom");
    g_ready = true;
    return 0;
}

class CliIntercomSystem : public testing::Test {
protected:
    void SetUp() override {
        kite_test::boot([] {
            kite_hal_init_early();
            kite_thread_start(kite_thread_alloc_ex("Device", 4096, device_main, nullptr));
        });
        host_ = new Host(sim::board::Board::setup());  // lives for the process, like the board
        ASSERT_TRUE(reached([this] { return host_->in_sync() && g_ready; }));
    }

    bool reached(const std::function<bool()>& done) {
        sim::RunResult result = kite_test::run_until(done, 20 * kite_test::kSecond);
        EXPECT_EQ(result, sim::RunResult::Done) << kite_test::log();
        return result == sim::RunResult::Done;
    }

    void send(std::vector<uint8_t> data) { host_->send(kChannel, data); }
    void spawn() { send({0x00}); }
    void type(const std::string& keys) {
        for(size_t at = 0; at < keys.size(); at += 63) {
            std::string piece = keys.substr(at, 63);
            std::vector<uint8_t> data{static_cast<uint8_t>(0x80 + piece.size())};
            data.insert(data.end(), piece.begin(), piece.end());
            send(data);
        }
    }

    /** Channel-4 messages from the device since the last call, checked for well-formedness. */
    void collect() {
        const std::vector<HostFrame>& frames = host_->received();
        for(; seen_ < frames.size(); seen_++) {
            const HostFrame& frame = frames[seen_];
            if(frame.channel != kChannel) continue;
            ASSERT_FALSE(frame.data.empty());
            uint8_t type = frame.data[0] >> 6;
            uint8_t length = frame.data[0] & 0x3F;
            ASSERT_EQ(frame.data.size(), 1u + length);
            if(type == 1) {
                ASSERT_EQ(length, 0);
                disconnects_++;
                output_ += "<DISCONNECT>";
            } else {
                ASSERT_EQ(type, 2);
                ASSERT_GT(length, 0);
                output_.append(frame.data.begin() + 1, frame.data.end());
                data_messages_++;
            }
        }
    }

    /** Runs until the terminal output contains `text`; returns the output up to it and drops that. */
    std::string take(const std::string& text) {
        bool ok = reached([&] {
            collect();
            return output_.find(text) != std::string::npos;
        });
        if(!ok) return "<missing: " + text + "> " + output_;
        size_t end = output_.find(text) + text.size();
        std::string head = output_.substr(0, end);
        output_.erase(0, end);
        return head;
    }

    Host* host_ = nullptr;
    size_t seen_ = 0;
    std::string output_;
    int disconnects_ = 0;
    int data_messages_ = 0;
};

/* A new shell greets first and then shows the build it runs: the version line, from the version record. */
void expect_welcome(const std::string& shown) {
    const Version* v = version_get();
    const std::string version_line = std::string("Firmware version: ") + v->git_branch + " " + v->version + " (" +
                                     v->git_hash + (v->build_is_dirty ? "-dirty" : "") + " built on " + v->build_date +
                                     ")\r\n";
    EXPECT_EQ(shown.find("\033[38;2;255;130;0m\r\n\033[97mWelcome to Tovi Hub "), 0u) << shown;
    const std::string end = "\033[0m" + version_line + kPrompt;
    ASSERT_GE(shown.size(), end.size()) << shown;
    EXPECT_EQ(shown.substr(shown.size() - end.size()), end);
}

/* The status byte is channel 4's wire form: built and split as the vectors say. */
TEST(CliIntercomWire, StatusBytesAreTheVectors) {
    for(const IntercomWireCliVector& v : INTERCOM_WIRE_CLI_VECTORS) {
        const uint8_t length = (uint8_t)(v.size - 1);
        EXPECT_EQ(cli_intercom_construct_status((CliIntercomMessageType)v.type, length), v.bytes[0]) << v.name;
        CliIntercomMessageType type;
        uint8_t parsed = 0;
        cli_intercom_parse_status(v.bytes[0], &type, &parsed);
        EXPECT_EQ(type, v.type) << v.name;
        EXPECT_EQ(parsed, length) << v.name;
        EXPECT_EQ(std::string((const char*)v.bytes + 1, length), v.payload) << v.name;
    }
}

TEST_F(CliIntercomSystem, SpawnEchoExitAndSpawnAgain) {
    spawn();
    expect_welcome(take(kPrompt));
    type("hi");
    EXPECT_EQ(take("hi"), "hi");
    type("\003exit\r");
    EXPECT_EQ(take("<DISCONNECT>"), "^C" + kPrompt + "exit\r\n<DISCONNECT>");
    EXPECT_EQ(disconnects_, 1);

    spawn();  // a fresh shell: new history, new welcome
    expect_welcome(take(kPrompt));
    type("\033[A");  // nothing to recall
    type("echo x\r");
    EXPECT_EQ(take(kPrompt), "echo x\r\nx\r\n" + kPrompt);
}

TEST_F(CliIntercomSystem, LongOutputArrivesInOrderInSmallMessages) {
    spawn();
    take(kPrompt);
    std::string text;
    for(int i = 0; i < 40; i++) text += std::to_string(i) + ",";
    int before = data_messages_;
    type("echo " + text + "\r");
    std::string shown = take(kPrompt);
    EXPECT_EQ(shown, "echo " + text + "\r\n" + text + "\r\n" + kPrompt);
    // Every message held at most 63 bytes (collect checks the framing): the reply needed several.
    EXPECT_GE(data_messages_ - before, static_cast<int>(text.size() / 63));
}

TEST_F(CliIntercomSystem, KeystrokesBeyondEveryBufferArriveWholeAndInOrder) {
    spawn();
    take(kPrompt);
    // More than the pipe and the keystroke stream hold together, typed while the shell does
    // not read: the link waits for the shell, nothing is lost or reordered.
    type("nap\r");
    take("nap\r\n");
    std::string keys;
    for(int i = 0; keys.size() < 3000; i++) keys += static_cast<char>('a' + i % 26);
    type(keys);
    EXPECT_EQ(take(keys), kPrompt + keys);
    type("\003");
    EXPECT_EQ(take(kPrompt), "^C" + kPrompt);
}

TEST_F(CliIntercomSystem, HostDisconnectClosesTheShellWithoutAnswer) {
    spawn();
    take(kPrompt);
    send({0x40});
    ASSERT_TRUE(
        reached([] { return kite_test::log_contains("ProtocolDisconnect") && kite_test::log_contains("Stopped"); }));
    spawn();
    take(kPrompt);
    type("free\r");
    EXPECT_NE(take(kPrompt).find("Free heap size: "), std::string::npos);
    EXPECT_EQ(disconnects_, 0);
}

struct RefusalCase {
    const char* name;
    bool shell_open;
    std::vector<uint8_t> data;
    const char* log_line;
};

TEST_F(CliIntercomSystem, BadAndOutOfOrderMessagesAreRefusedAndChangeNothing) {
    static const RefusalCase closed_cases[] = {
        {"type 3", false, {0xC0}, "unknown type 3"},
        {"spawn with a payload", false, {0x01, 'x'}, "Refused a Spawn with a payload"},
        {"disconnect with a payload", false, {0x41, 'x'}, "Refused a Disconnect with a payload"},
        {"size not 1 + length", false, {0x83, 'a'}, "Refused a message of 2 bytes with length 3"},
        {"spawn with a trailing byte", false, {0x00, 'x'}, "Refused a message of 2 bytes with length 0"},
        {"data without a shell", false, {0x81, 'a'}, "Refused Data: no shell is open"},
        {"disconnect without a shell", false, {0x40}, "Refused Disconnect: no shell is open"},
        {"spawn while open", true, {0x00}, "Refused Spawn: a shell is open"},
    };
    for(const RefusalCase& c : closed_cases) {
        if(c.shell_open) {
            spawn();
            take(kPrompt);
        }
        send(c.data);
        EXPECT_TRUE(reached([&] { return kite_test::log_contains(c.log_line); })) << c.name;
    }
    // The open shell is the one from before, and it still works.
    type("echo ok\r");
    EXPECT_EQ(take(kPrompt), "echo ok\r\nok\r\n" + kPrompt);
    EXPECT_EQ(output_.find("Welcome"), std::string::npos);
    EXPECT_EQ(disconnects_, 0);
    EXPECT_EQ(kite_test::log().find("ProtocolSpawn"), kite_test::log().rfind("ProtocolSpawn"));
}

TEST(CliIntercomStatus, BuildsAndSplitsStatusBytes) {
    kite_test::boot_thread([] {
        EXPECT_EQ(cli_intercom_construct_status(CliIntercomMessageTypeSpawn, 0), 0x00);
        EXPECT_EQ(cli_intercom_construct_status(CliIntercomMessageTypeDisconnect, 0), 0x40);
        EXPECT_EQ(cli_intercom_construct_status(CliIntercomMessageTypeData, 63), 0xBF);
        CliIntercomMessageType type;
        uint8_t length;
        cli_intercom_parse_status(0x82, &type, &length);
        EXPECT_EQ(type, CliIntercomMessageTypeData);
        EXPECT_EQ(length, 2);
        cli_intercom_parse_status(0xC5, &type, &length);
        EXPECT_EQ(static_cast<int>(type), 3);
        EXPECT_EQ(length, 5);
        cli_intercom_construct_status(CliIntercomMessageTypeData, 64);  // stops the system
    });
    EXPECT_EQ(kite_test::run_until([] { return false; }, kite_test::kSecond), sim::RunResult::Halted);
    EXPECT_TRUE(kite_test::log_contains("kite_check failed")) << kite_test::log();
}

}  // namespace
