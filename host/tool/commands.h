// The tovi-host commands. A command is a row: its name, usage, help text,
// options and the function that runs it. Rows are registered in groups by the
// file that implements them, so adding a command group is one new file
// (cmd_<group>.cpp, listed in CMakeLists.txt) that ends with
//
//   const CommandRegistration kRegistration{{"Wi-Fi", 40, {{"wifi", ...}}}};
//
// `--help`, `help <command>`, the completion script and the error handling
// come with the rows.
#pragma once

#include <string>
#include <vector>

#include "args.h"
#include "context.h"

namespace tovi_host {

struct Command {
  const char* name;
  const char* usage;    // arguments after the name
  const char* summary;  // one line for the command list
  const char* details;  // shown by --help, may be empty
  std::vector<OptionSpec> options;
  int (*run)(Context& ctx, const ParsedArgs& args);
  // Words the completion offers for the first argument (key names, ...).
  std::vector<std::string> first_words = {};
};

// Commands listed together under `title`; groups appear in the help by `rank`.
struct CommandGroup {
  const char* title;
  int rank;
  std::vector<Command> commands;
};

// Adds a group to the table when the program starts (a namespace-scope object
// in the group's file).
class CommandRegistration {
 public:
  explicit CommandRegistration(CommandGroup group);
};

// Every registered group, by rank (then name); each keeps its own row order.
const std::vector<CommandGroup>& command_groups();
const Command* find_command(const std::string& name);

// Options every command takes; the registration adds them to every row.
std::vector<OptionSpec> with_common_options(std::vector<OptionSpec> options);

void print_command_help(std::ostream& out, const Command& c);
void print_usage(std::ostream& out);
// A bash completion script for the command names, their options and first words.
void print_bash_completion(std::ostream& out);

// Shared by the commands and the console.
inline constexpr auto kDefaultSyncTimeout = std::chrono::seconds(5);
inline constexpr auto kControlTimeout = std::chrono::seconds(2);
std::string light_text(const hostlink::Rgb& rgb, bool swatch);

}  // namespace tovi_host
