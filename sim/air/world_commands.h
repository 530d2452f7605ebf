/**
 * @file world_commands.h
 * The radio world's commands (`ap add ...`, `link drop`, `nwp fail ...`,
 * `mbr ...`): one table, extended by each area with rows of its own. The
 * control socket, `tovi-device --world FILE` and tests run the same lines.
 * Each command answers with lines: `ok`, `error <reason>`, or its value.
 *
 * Runs on the simulation's thread.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sim::air {

using Words = std::vector<std::string>;
using Reply = std::function<void(const std::string& line)>;

struct WorldCommand {
    const char* word;  /**< the first word of its lines */
    const char* usage; /**< one help line per use, '\n'-separated */
    std::function<void(const Words& words, const Reply& reply)> run;
};

/** Splits a line into words at blanks; "double quotes" keep blanks in a word and \" \\ escape.
 * false on an unterminated quote. */
bool split_words(const std::string& line, Words* words);
/** Strict integer: decimal or 0x hexadecimal, optional minus, within [min, max]. */
bool parse_integer(const std::string& text, int64_t min, int64_t max, int64_t* value);
/** A client's word echoed back: control characters replaced, shortened. */
std::string printable(const std::string& text);

/** Runs `line` if its first word is a world command (true), else leaves it (false). */
bool run_world_command(const std::string& line, const Reply& reply);
/** Runs a line and collects its answer (for tests and world files). */
std::vector<std::string> world(const std::string& line);
/** The usage lines of every world command. */
std::vector<std::string> world_command_help();

/** Runs every line of a world file ('#' starts a comment); false with `error` at the first refusal. */
bool run_world_file(const std::string& path, std::string* error);

/* Each area's rows (one line per area in world_commands.cpp). */
void add_air_world_commands(std::vector<WorldCommand>& table);
void add_nwp_world_commands(std::vector<WorldCommand>& table);

}  // namespace sim::air
