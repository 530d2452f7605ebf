/**
 * @file control_commands.h
 * The control socket's commands: a person's hands and eyes on the board (keys,
 * switch, encoder, light). One text line in, one answer out ("ok", "error
 * <reason>" or the value asked for). Runs on the simulation's thread.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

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
    board::Board& board_;
    std::map<uint64_t, Reply> light_watchers_;
};

}  // namespace sim::device
