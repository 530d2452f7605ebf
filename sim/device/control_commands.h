/**
 * @file control_commands.h
 * The control socket's commands: a person's hands and eyes on the board (keys,
 * switch, encoder, light), one row each in a table, then the radio world's
 * commands (sim/air/world_commands.h). One text line in, one answer out ("ok",
 * "error <reason>" or the value asked for). Runs on the simulation's thread.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sim/board.h"

namespace sim::device {

/** Splits a client's byte stream into lines (LF or CR LF) of at most kMaxLine characters. */
class LineSplitter {
public:
    static constexpr size_t kMaxLine = 256;
    /** Calls `line` for every complete line and `too_long` once for every line that exceeds kMaxLine
     * (its text is discarded up to its line end). */
    void feed(const uint8_t* data, size_t size, const std::function<void(const std::string&)>& line,
              const std::function<void()>& too_long);

private:
    std::string partial_;
    bool discarding_ = false;
};

class ControlCommands {
public:
    /** Writes one answer line (without its line end) to a client; thread-safe. */
    using Reply = std::function<void(const std::string& line)>;
    explicit ControlCommands(board::Board& board);

    /** Runs one command line from `client` (line end already removed). */
    void run(uint64_t client, const std::string& line, const Reply& reply);
    /** The client went away: stop watching for it. */
    void forget(uint64_t client);

    static std::string light_line(board::Rgb rgb);

private:
    using Words = std::vector<std::string>;
    /** One command: its first word, its help line and what runs it (false: not this command's use). */
    struct Row {
        const char* word;
        const char* usage;
        bool (ControlCommands::*run)(uint64_t client, const Words& words, const Reply& reply);
    };
    static const std::vector<Row>& rows();

    bool help(uint64_t client, const Words& w, const Reply& reply);
    bool key(uint64_t client, const Words& w, const Reply& reply);
    bool switch_position(uint64_t client, const Words& w, const Reply& reply);
    bool encoder(uint64_t client, const Words& w, const Reply& reply);
    bool light(uint64_t client, const Words& w, const Reply& reply);
    bool watch(uint64_t client, const Words& w, const Reply& reply);
    bool unwatch(uint64_t client, const Words& w, const Reply& reply);

    board::Board& board_;
    std::map<uint64_t, Reply> light_watchers_;
};

}  // namespace sim::device
