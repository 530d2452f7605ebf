// The virtual device's outside interfaces, short of the sockets themselves:
// control command lines, intercom message framing, and the intercom bridge's
// credit flow control and sync line.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "board_test_support.h"
#include "control_commands.h"
#include "intercom_bridge.h"

using namespace board_test;
using sim::board::Key;
using sim::board::Position;
using sim::device::ControlCommands;
using sim::device::IntercomBridge;
using sim::device::LineSplitter;
namespace wire = sim::device::intercom_wire;

namespace {

std::vector<uint8_t> bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

}  // namespace

TEST(DeviceLines, SplitsOnLineEndsAndRefusesOverlongLines) {
    // One splitter takes all the chunks, so a line begun in one feed ends in a later one: "key ok
    // pr" and "ess" become one command.
    LineSplitter splitter;
    std::vector<std::string> lines;
    int too_long = 0;
    auto feed = [&](const std::string& s) {
        splitter.feed(
            reinterpret_cast<const uint8_t*>(s.data()), s.size(),
            [&](const std::string& line) { lines.push_back(line); }, [&] { too_long++; });
    };
    feed("light\nkey ok pr");
    // The carriage return is stripped with the line end, and the second newline yields an empty
    // line, which is reported rather than skipped.
    feed("ess\r\n\n");
    // These 300 characters and the next 300 belong to one line without a newline between them, so
    // they count as a single overlong line. Splitting resumes after its newline, and "help" comes
    // through.
    feed(std::string(300, 'x'));
    feed(std::string(300, 'y') + "\nhelp\n");
    // Exactly 256 characters are still accepted; the carriage return doesn't count towards the
    // limit.
    feed(std::string(256, 'z') + "\r\n");
    EXPECT_EQ(lines, (std::vector<std::string>{"light", "key ok press", "", "help", std::string(256, 'z')}));
    EXPECT_EQ(too_long, 1);
}

TEST(DeviceControl, CommandsAnswerAndActOnTheBoard) {
    auto& board = boot(sim::board::Options{.initial_switch = Position::Tovi});
    ControlCommands commands(board);
    struct Case {
        std::string line;
        std::vector<std::string> replies;
        std::function<bool()> effect;
    };
    // The rows run in order on one board, so state carries over: Ok stays pressed until its
    // release row, and the refused "switch sideways" must leave the position at Settings from the
    // row before. The rows also cover repeated spaces, a blank line that gets no reply, values
    // just past the limits, and a control character that is echoed as '?'.
    const Case cases[] = {
        {"key ok press", {"ok"}, [&] { return board.key_pressed(Key::Ok); }},
        {"key  back   press", {"ok"}, [&] { return board.key_pressed(Key::Back); }},
        {"key ok release", {"ok"}, [&] { return !board.key_pressed(Key::Ok); }},
        {"key start hold",
         {"error unknown action 'hold' (press or release)"},
         [&] { return !board.key_pressed(Key::Start); }},
        {"key menu press", {"error unknown key 'menu'"}, nullptr},
        {"key ok", {"error usage: key ok|back|start press|release"}, nullptr},
        {"switch settings", {"ok"}, [&] { return board.switch_position() == Position::Settings; }},
        {"switch sideways",
         {"error unknown position 'sideways'"},
         [&] { return board.switch_position() == Position::Settings; }},
        {"encoder -3", {"ok"}, nullptr},
        {"encoder 2 10", {"ok"}, nullptr},
        {"encoder 1.5", {"error steps must be an integer from -10000 to 10000"}, nullptr},
        {"encoder 10001", {"error steps must be an integer from -10000 to 10000"}, nullptr},
        {"encoder 1 0", {"error ms per step must be an integer from 1 to 1000"}, nullptr},
        {"encoder", {"error usage: encoder <signed steps> [<ms per step>]"}, nullptr},
        {"light", {"light 0 0 0"}, nullptr},
        {"   ", {}, nullptr},
        {"reboot now", {"error unknown command 'reboot' (try help)"}, nullptr},
        {std::string("\x1b[2Jx"), {"error unknown command '?[2Jx' (try help)"}, nullptr},
    };
    for(const Case& c : cases) {
        std::vector<std::string> replies;
        commands.run(1, c.line, [&](const std::string& r) { replies.push_back(r); });
        EXPECT_EQ(replies, c.replies) << c.line;
        // A row with nullptr holds an empty function, which tests false: only its replies are
        // checked.
        if(c.effect) {
            EXPECT_TRUE(c.effect()) << c.line;
        }
    }
    // The help text itself may change freely; the test asks only for a closing "ok".
    std::vector<std::string> help;
    commands.run(1, "help", [&](const std::string& r) { help.push_back(r); });
    ASSERT_FALSE(help.empty());
    EXPECT_EQ(help.back(), "ok");
}

TEST(DeviceControl, WatchersSeeEveryLightChange) {
    auto& board = boot();
    ControlCommands commands(board);
    std::vector<std::string> a, b;
    // The first argument identifies the client. Watching answers "ok" and then the current light,
    // so a new watcher needn't wait for a change.
    commands.run(1, "watch light", [&](const std::string& r) { a.push_back(r); });
    commands.run(2, "watch light", [&](const std::string& r) { b.push_back(r); });
    EXPECT_EQ(a, (std::vector<std::string>{"ok", "light 0 0 0"}));
    // Light the red channel the way a driver would.
    set_reg(CHIP_MCPWM_BASE + CHIP_MCPWM_POLARITY, CHIP_MCPWM_POLARITY_HIGH_SIDE);
    for(uint32_t offset : {CHIP_MCPWM_OVERRIDE0, CHIP_MCPWM_OVERRIDE1, CHIP_MCPWM_OVERRIDE2}) {
        set_reg(CHIP_MCPWM_BASE + offset, 0);
    }
    // With this period, duties of 64 and 128 are reported as light values 64 and 128. The setup
    // writes themselves announce nothing, since the duty is still 0 and the light stays dark.
    set_reg(CHIP_MCPWM_BASE + CHIP_MCPWM_PERIOD(0), 256);
    set_reg(CHIP_MCPWM_BASE + CHIP_MCPWM_RUN_SET, 1);
    set_reg(CHIP_GPIO_CONFIG(CHIP_HP_GPIO_BASE, 7), 10u << CHIP_GPIO_CONFIG_MODE_SHIFT);
    // Client 2 stops before the first duty change, so its list ends with the "ok" for this
    // command.
    commands.run(2, "unwatch light", [&](const std::string& r) { b.push_back(r); });
    set_reg(CHIP_MCPWM_BASE + CHIP_MCPWM_DUTY(0), 64);
    set_reg(CHIP_MCPWM_BASE + CHIP_MCPWM_DUTY(0), 128);
    // Forgetting a client drops its watch without a reply; the return to duty 0 below therefore
    // doesn't show up in its list.
    commands.forget(1);
    set_reg(CHIP_MCPWM_BASE + CHIP_MCPWM_DUTY(0), 0);
    EXPECT_EQ(a, (std::vector<std::string>{"ok", "light 0 0 0", "light 64 0 0", "light 128 0 0"}));
    EXPECT_EQ(b, (std::vector<std::string>{"ok", "light 0 0 0", "ok"}));
}

TEST(DeviceIntercomWire, DecodesMessagesAcrossChunksAndRefusesMalformedOnes) {
    struct Case {
        std::vector<uint8_t> stream;
        size_t messages;
        bool ok;
        std::string error;
    };
    std::vector<uint8_t> data = wire::encode(wire::kData, bytes("hello").data(), 5);
    std::vector<uint8_t> two = data;
    const std::vector<uint8_t> credit = wire::encode_credit(0x01020304);
    two.insert(two.end(), credit.begin(), credit.end());
    // A message is a type byte, a 16-bit length with the low byte first, then the payload. Length
    // bytes 0x00 0x10 give 4096, the largest data message allowed; 0x01 0x10 in the table below
    // give 4097, refused from the header alone.
    std::vector<uint8_t> big(3 + 4096, 0);
    big[0] = 'D';
    big[2] = 0x10;
    const Case cases[] = {
        {two, 2, true, ""},
        {{'D', 5, 0, 'h', 'e'}, 0, true, ""},  // incomplete: waits for the rest
        {big, 1, true, ""},
        {{'D', 0x01, 0x10}, 0, false, "data message of 4097 bytes (1 to 4096 allowed)"},
        {{'D', 0, 0}, 0, false, "data message of 0 bytes (1 to 4096 allowed)"},
        {{'C', 2, 0, 1, 2}, 0, false, "credit message of 2 bytes (4 expected)"},
        {{'S', 1, 0, 2}, 0, false, "sync message with value 2 (0 or 1 expected)"},
        {{'S', 2, 0, 0, 0}, 0, false, "sync message of 2 bytes (1 expected)"},
        {{'X', 0, 0}, 0, false, "unknown message type 0x58"},
    };
    for(const Case& c : cases) {
        wire::Decoder decoder;
        std::vector<wire::Message> out;
        std::string error;
        bool ok = true;
        // The && stops feeding after the first refusal, so `error` keeps the message of the byte
        // that caused it.
        for(uint8_t b : c.stream) ok = ok && decoder.feed(&b, 1, &out, &error);  // byte by byte: chunking is arbitrary
        EXPECT_EQ(ok, c.ok) << c.error;
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(out.size(), c.messages) << c.error;
    }
    wire::Decoder decoder;
    std::vector<wire::Message> out;
    std::string error;
    // The same two messages in a single chunk: one call has to deliver both.
    ASSERT_TRUE(decoder.feed(two.data(), two.size(), &out, &error));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].payload, bytes("hello"));
    // Credit travels low byte first, so 0x01020304 arrives as 4, 3, 2, 1.
    EXPECT_EQ(out[1].payload, (std::vector<uint8_t>{4, 3, 2, 1}));
}

namespace {

/* A host client of the bridge that records what the device sends it. */
struct Host {
    // Kept between sink calls, so a message split over two of them is still put together.
    wire::Decoder decoder;
    std::vector<wire::Message> received;
    // The returned sink holds a pointer to this Host, which must stay in place for as long as the
    // bridge may call it.
    IntercomBridge::Sink sink() {
        return [this](const std::vector<uint8_t>& b) {
            std::string error;
            ASSERT_TRUE(decoder.feed(b.data(), b.size(), &received, &error)) << error;
        };
    }
    // Adds up all grants received so far; bytes the host has sent since are not subtracted.
    uint64_t credit() const {
        uint64_t total = 0;
        for(const auto& m : received) {
            if(m.type == wire::kCredit)
                total += m.payload[0] | m.payload[1] << 8 | m.payload[2] << 16 | m.payload[3] << 24;
        }
        return total;
    }
    std::string data() const {
        std::string s;
        for(const auto& m : received) {
            if(m.type == wire::kData) s.append(m.payload.begin(), m.payload.end());
        }
        return s;
    }
    std::vector<int> syncs() const {
        std::vector<int> s;
        for(const auto& m : received) {
            if(m.type == wire::kSync) s.push_back(m.payload[0]);
        }
        return s;
    }
};

wire::Message msg(uint8_t type, std::vector<uint8_t> payload) { return wire::Message{type, std::move(payload)}; }
wire::Message credit_msg(uint32_t n) {
    return msg(wire::kCredit, {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                               static_cast<uint8_t>(n >> 24)});
}

// Ten bits at 11.25 Mbaud take 888.9 ns.
constexpr uint64_t kCharNs = 889;  // one character at 11.25 Mbaud, rounded up

}  // namespace

TEST(DeviceIntercom, HostBytesWithinCreditReachTheUartAndCreditReturns) {
    auto& board = boot();
    uart_setup(CHIP_USART0_BASE, 11250000, CHIP_UART_LCR_8N1, CHIP_UART_MCR_AUTO_FLOW);
    IntercomBridge bridge(board, 4096);
    Host host;
    bridge.connect(host.sink());
    // Connecting sends two messages at once: the level of the sync line and the first credit,
    // equal to the buffer size given to the bridge.
    ASSERT_EQ(host.received.size(), 2u);
    EXPECT_EQ(host.syncs(), std::vector<int>{1});
    EXPECT_EQ(host.credit(), 4096u);

    std::vector<uint8_t> data(4097);
    for(size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i);
    // Split in two because a data message carries at most 4096 bytes. The first part uses 4000 of
    // the credit and leaves 96 for the 97 bytes that follow.
    bridge.message(msg(wire::kData, std::vector<uint8_t>(data.begin(), data.begin() + 4000)));
    bridge.message(msg(wire::kData, std::vector<uint8_t>(data.begin() + 4000, data.end())));
    EXPECT_EQ(bridge.refused_bytes(), 1u);  // one byte beyond the credit granted
    // Nobody reads the UART: the FIFO fills, the rest waits, no new credit.
    run_to(100 * kCharNs);
    // A hundred character times would be enough for far more than 16 bytes. Automatic flow control
    // stops the sender at a full FIFO, and the remaining 4080 bytes stay queued on the board.
    EXPECT_EQ(chip().usart0.rx_level(), 16u);
    EXPECT_EQ(board.host_pending(), 4096u - 16u);
    EXPECT_EQ(host.credit(), 4096u);
    // Reading makes room; credit comes back in batches, never beyond the buffer.
    std::vector<uint8_t> read;
    // Each pass empties the FIFO and then lets eight character times go by, so the queue drains in
    // small steps and credit can be checked along the way.
    while(read.size() < 4096) {
        while((reg(CHIP_USART0_BASE + CHIP_UART_USR) & CHIP_UART_USR_RFNE) != 0) {
            read.push_back(static_cast<uint8_t>(reg(CHIP_USART0_BASE + CHIP_UART_RBR)));
        }
        run_to(sim::now_ns() + 8 * kCharNs);
        // Credit beyond the first 4096 may cover only bytes that have left the host's queue: those
        // read here plus at most 16 in the FIFO.
        EXPECT_LE(host.credit() - (4096u + 0u), read.size() + 16u);
    }
    EXPECT_EQ(read, std::vector<uint8_t>(data.begin(), data.begin() + 4096));
    // Once all the bytes are read, the whole buffer has been granted a second time.
    EXPECT_EQ(host.credit(), 4096u + 4096u);
}

TEST(DeviceIntercom, DeviceBytesWaitForHostCredit) {
    auto& board = boot();
    uart_setup(CHIP_USART0_BASE, 11250000, CHIP_UART_LCR_8N1, CHIP_UART_MCR_AUTO_FLOW);
    IntercomBridge bridge(board);
    Host host;
    bridge.connect(host.sink());
    for(char c : std::string("abcde")) set_reg(CHIP_USART0_BASE + CHIP_UART_THR, static_cast<uint8_t>(c));
    run_to(100 * kUs);
    EXPECT_EQ(host.data(), "");  // no credit yet: the device's transmitter is held
    EXPECT_EQ(reg(CHIP_USART0_BASE + CHIP_UART_MSR) & CHIP_UART_MSR_CTS, 0u);
    bridge.message(credit_msg(3));
    // Three credits release three characters; "d" and "e" stay in the transmit FIFO until more
    // credit arrives.
    run_to(200 * kUs);
    EXPECT_EQ(host.data(), "abc");
    EXPECT_EQ(chip().usart0.tx_level(), 2u);
    bridge.message(credit_msg(100));
    run_to(300 * kUs);
    EXPECT_EQ(host.data(), "abcde");
    // Held bytes count as waiting, not as dropped.
    EXPECT_EQ(bridge.dropped_bytes(), 0u);
}

TEST(DeviceIntercom, SyncLineBothWaysAndDisconnect) {
    auto& board = boot();
    uart_setup(CHIP_USART0_BASE, 11250000, CHIP_UART_LCR_8N1, CHIP_UART_MCR_AUTO_FLOW);
    IntercomBridge bridge(board);
    Host host;
    bridge.connect(host.sink());
    bridge.message(msg(wire::kSync, {0}));
    EXPECT_FALSE(board.sync_line_level());
    bridge.message(msg(wire::kSync, {1}));
    EXPECT_TRUE(board.sync_line_level());
    // The device pulses the line low (open drain).
    set_reg(CHIP_GPIO_BIT_LOAD(CHIP_ULP_GPIO_BASE, 1), 0);
    // Direction 0 makes the pin an output, pulling the line low with the latch cleared above; the
    // next write releases it.
    set_reg(CHIP_GPIO_CONFIG(CHIP_ULP_GPIO_BASE, 1), 0);
    set_reg(CHIP_GPIO_CONFIG(CHIP_ULP_GPIO_BASE, 1), CHIP_GPIO_CONFIG_DIRECTION);
    // The leading 1 comes from connecting, the 0 and 1 from the device's pulse. The host's own
    // changes above are not echoed back to it.
    EXPECT_EQ(host.syncs(), (std::vector<int>{1, 0, 1}));

    // A host that goes away releases the line and drops what it had queued;
    // the device's bytes then fall off the open line instead of holding it.
    bridge.message(msg(wire::kSync, {0}));
    bridge.message(msg(wire::kData, bytes("queued")));
    bridge.disconnect();
    EXPECT_TRUE(board.sync_line_level());
    run_to(100 * kUs);
    EXPECT_EQ(chip().usart0.rx_level(), 1u);  // only the character already on the wire
    EXPECT_EQ(reg(CHIP_USART0_BASE + CHIP_UART_RBR), static_cast<uint32_t>('q'));
    // With no host there is no credit to wait for: the character is sent and counted as dropped.
    set_reg(CHIP_USART0_BASE + CHIP_UART_THR, 'x');
    run_to(200 * kUs);
    EXPECT_EQ(bridge.dropped_bytes(), 1u);

    // A new host starts afresh.
    Host second;
    bridge.connect(second.sink());
    EXPECT_EQ(second.syncs(), std::vector<int>{1});
    // The new host gets the full default buffer as credit; what the first host had queued doesn't
    // reduce it.
    EXPECT_EQ(second.credit(), 8192u);
}

TEST(DeviceIntercom, DeviceBytesBeforeASyncChangeReachTheHostBeforeIt) {
    auto& board = boot();
    uart_setup(CHIP_USART0_BASE, 11250000, CHIP_UART_LCR_8N1, CHIP_UART_MCR_AUTO_FLOW);
    IntercomBridge bridge(board);
    Host host;
    bridge.connect(host.sink());
    bridge.message(credit_msg(100));
    // Removes the sync and credit messages sent on connecting, so the indexes below start at the
    // first data message.
    host.received.clear();
    for(char c : std::string("0123456789")) set_reg(CHIP_USART0_BASE + CHIP_UART_THR, static_cast<uint8_t>(c));
    // The device pulls the sync line low while its fourth character is on the wire.
    at(3 * kCharNs + 100, [] {
        set_reg(CHIP_GPIO_BIT_LOAD(CHIP_ULP_GPIO_BASE, 1), 0);
        set_reg(CHIP_GPIO_CONFIG(CHIP_ULP_GPIO_BASE, 1), 0);
    });
    run_to(100 * kUs);
    ASSERT_EQ(host.received.size(), 3u);
    // At 3 * 889 + 100 = 2767 ns three characters are complete. The bridge gathers bytes into
    // larger messages, so it must send "012" before the sync message; the fourth character, still
    // on the wire, goes into the message after it.
    EXPECT_EQ(host.received[0].payload, bytes("012"));
    EXPECT_EQ(host.received[1].type, wire::kSync);
    EXPECT_EQ(host.received[2].payload, bytes("3456789"));
}
