/**
 * @file control_commands.cpp
 * Parsing and running the control socket's commands.
 */
#include "control_commands.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "world_commands.h"

namespace sim::device {

using sim::air::printable;

namespace {

// Bounds for the encoder command; steps may be negative, so this one applies on both sides of
// zero.
constexpr long kMaxSteps = 10000;
constexpr long kDefaultStepMs = 4;
constexpr long kMaxStepMs = 1000;

// Words are separated by any run of whitespace, so leading, trailing and doubled blanks vanish. A
// line of nothing but blanks gives an empty vector, which run() relies on to skip it.
std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string w;
    while(in >> w) words.push_back(w);
    return words;
}

/* Strict decimal integer: optional sign, digits only, within [min, max]. */
bool parse_long(const std::string& text, long min, long max, long* value) {
    // Twelve characters leave ample room for the largest accepted value with its sign, and keep
    // absurdly long input away from the conversion.
    if(text.empty() || text.size() > 12) return false;
    size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
    // A sign with no digit after it, such as "-", is not a number.
    if(i == text.size()) return false;
    // strtol would skip leading blanks and stop quietly at the first other character, reading
    // "12ms" as 12. Checking each character first makes such words an error.
    for(size_t k = i; k < text.size(); k++) {
        if(text[k] < '0' || text[k] > '9') return false;
    }
    // strtol reports overflow through errno but does not clear it on success, so a value left by
    // an earlier call would look like a failure.
    errno = 0;
    long v = std::strtol(text.c_str(), nullptr, 10);
    // On failure *value is left untouched, as on the earlier returns.
    if(errno != 0 || v < min || v > max) return false;
    *value = v;
    return true;
}

/* Sends one answer line; the command was this row's. */
bool answer(const ControlCommands::Reply& reply, const std::string& line) {
    reply(line);
    // True tells run() that the line has been dealt with, even when the answer is an error, so it
    // does not go on to the radio world's commands.
    return true;
}

}  // namespace

// Works on whatever pieces the stream arrives in: partial_ keeps an unfinished line between calls.
// Feeding "key ok pr" calls nothing, and a following "ess\n" then yields "key ok press".
void LineSplitter::feed(const uint8_t* data, size_t size, const std::function<void(const std::string&)>& line,
                        const std::function<void()>& too_long) {
    for(size_t i = 0; i < size; i++) {
        const char c = static_cast<char>(data[i]);
        if(c == '\n') {
            if(!discarding_) {
                // One CR at most is removed, and just at the end of the line; a CR elsewhere stays
                // in the text.
                if(!partial_.empty() && partial_.back() == '\r') partial_.pop_back();
                line(partial_);
            }
            // The LF ends a discarded line as well as a delivered one, so the next character
            // starts afresh in both cases.
            partial_.clear();
            discarding_ = false;
        } else if(!discarding_) {
            partial_ += c;
            if(partial_.size() > kMaxLine + 1) {  // one extra for a CR before the LF
                partial_.clear();
                // From here to the next LF characters are ignored, which bounds the memory a
                // client can use and makes too_long fire once per line.
                discarding_ = true;
                too_long();
            }
        }
    }
}

// The callback captures this, so the object must stay alive and in place for as long as the board
// may report light changes. It goes through light_watchers_, which watch() fills and unwatch() and
// forget() empty.
ControlCommands::ControlCommands(board::Board& board) : board_(board) {
    board_.on_light_change([this](board::Rgb rgb) {
        const std::string line = light_line(rgb);
        for(const auto& [client, reply] : light_watchers_) reply(line);
    });
}

std::string ControlCommands::light_line(board::Rgb rgb) {
    return "light " + std::to_string(rgb.r) + " " + std::to_string(rgb.g) + " " + std::to_string(rgb.b);
}

// Erasing a client that was not watching does nothing, so this may be called for every client that
// leaves.
void ControlCommands::forget(uint64_t client) { light_watchers_.erase(client); }

/* The board's own commands, one row each; new commands join the table. A row answers false when the
 * words are not its use, and the line goes on to the radio world's commands. */
const std::vector<ControlCommands::Row>& ControlCommands::rows() {
    // Built on the first call and shared by all instances, which works because the rows hold
    // member function pointers and no object. help() prints the rows in this order.
    static const std::vector<Row> table = {
        {"key", "key ok|back|start press|release", &ControlCommands::key},
        {"switch", "switch tovi|status|off|apps|settings", &ControlCommands::switch_position},
        {"encoder", "encoder <signed steps> [<ms per step, 1-1000, default 4>]", &ControlCommands::encoder},
        {"light", "light                 -> light R G B", &ControlCommands::light},
        {"watch", "watch light           -> ok, then light R G B now and on every change", &ControlCommands::watch},
        {"unwatch", "unwatch light", &ControlCommands::unwatch},
        {"help", "help", &ControlCommands::help},
    };
    return table;
}

// Tries the board's table first, then the radio world, and reports an unknown command when neither
// takes the line.
void ControlCommands::run(uint64_t client, const std::string& line, const Reply& reply) {
    const std::vector<std::string> w = split(line);
    if(w.empty()) return;  // blank lines are not commands
    for(const Row& row : rows()) {
        // A matching word is not enough: the handler must also return true. "light" is answered
        // here, while "light x" makes light() return false and the whole line goes to
        // run_world_command().
        if(w[0] == row.word && (this->*row.run)(client, w, reply)) return;
    }
    if(!sim::air::run_world_command(line, reply)) reply("error unknown command '" + printable(w[0]) + "' (try help)");
}

bool ControlCommands::help(uint64_t, const Words& w, const Reply& reply) {
    if(w.size() != 1) return false;
    // The list has no fixed length, so the closing "ok" is what shows a client that it is
    // complete.
    for(const Row& row : rows()) reply(row.usage);
    for(const std::string& text : sim::air::world_command_help()) reply(text);
    reply("ok");
    return true;
}

bool ControlCommands::key(uint64_t, const Words& w, const Reply& reply) {
    static const std::map<std::string, board::Key> keys = {
        {"ok", board::Key::Ok}, {"back", board::Key::Back}, {"start", board::Key::Start}};
    // Unlike light() or watch(), a wrong word count here is answered as an error and not passed
    // on, so "key" can't double as a world command.
    if(w.size() != 3) return answer(reply, "error usage: key ok|back|start press|release");
    auto key = keys.find(w[1]);
    if(key == keys.end()) return answer(reply, "error unknown key '" + printable(w[1]) + "'");
    if(w[2] == "press") {
        board_.press_key(key->second);
    } else if(w[2] == "release") {
        board_.release_key(key->second);
    } else {
        return answer(reply, "error unknown action '" + printable(w[2]) + "' (press or release)");
    }
    reply("ok");
    return true;
}

bool ControlCommands::switch_position(uint64_t, const Words& w, const Reply& reply) {
    static const std::map<std::string, board::Position> positions = {{"tovi", board::Position::Tovi},
                                                                     {"status", board::Position::Status},
                                                                     {"off", board::Position::Off},
                                                                     {"apps", board::Position::Apps},
                                                                     {"settings", board::Position::Settings}};
    if(w.size() != 2) return answer(reply, "error usage: switch tovi|status|off|apps|settings");
    auto position = positions.find(w[1]);
    if(position == positions.end()) return answer(reply, "error unknown position '" + printable(w[1]) + "'");
    board_.set_switch(position->second);
    reply("ok");
    return true;
}

bool ControlCommands::encoder(uint64_t, const Words& w, const Reply& reply) {
    // ms keeps its default when the third word is absent, because parse_long() is then not called.
    long steps = 0, ms = kDefaultStepMs;
    if(w.size() < 2 || w.size() > 3) return answer(reply, "error usage: encoder <signed steps> [<ms per step>]");
    if(!parse_long(w[1], -kMaxSteps, kMaxSteps, &steps)) {
        return answer(reply, "error steps must be an integer from -10000 to 10000");
    }
    // Both numbers are checked before the board is touched, so a bad time per step turns nothing.
    if(w.size() == 3 && !parse_long(w[2], 1, kMaxStepMs, &ms)) {
        return answer(reply, "error ms per step must be an integer from 1 to 1000");
    }
    // Milliseconds become nanoseconds: the default 4 gives 4000000. The widening comes before the
    // multiplication, and the step limit makes the cast to int lossless.
    board_.turn_encoder(static_cast<int>(steps), static_cast<uint64_t>(ms) * 1000000u);
    reply("ok");
    return true;
}

bool ControlCommands::light(uint64_t, const Words& w, const Reply& reply) {
    if(w.size() != 1) return false;
    reply(light_line(board_.light()));
    return true;
}

bool ControlCommands::watch(uint64_t client, const Words& w, const Reply& reply) {
    if(w.size() != 2 || w[1] != "light") return false;
    // The stored copy of the reply outlives this command and serves later changes, until unwatch()
    // or forget() removes it. Watching twice replaces the entry, so a change still gives the
    // client one line.
    light_watchers_[client] = reply;
    reply("ok");
    // Sent after "ok" so the client has a starting value and need not wait for the first change.
    reply(light_line(board_.light()));
    return true;
}

bool ControlCommands::unwatch(uint64_t client, const Words& w, const Reply& reply) {
    if(w.size() != 2 || w[1] != "light") return false;
    // Answers "ok" even when the client was not watching.
    light_watchers_.erase(client);
    reply("ok");
    return true;
}

}  // namespace sim::device
