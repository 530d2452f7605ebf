// The table of tovi-host commands. A command is one row: its name, usage,
// help text, options and the function that runs it. To add one (the remote
// shell on channel 4, status light presets on channel 3, decoded input
// events on channel 0), write its function in a file of its own and add its
// row in commands.cpp; `--help`, `help <command>` and the error handling
// come with the row.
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
};

const std::vector<Command>& command_table();
const Command* find_command(const std::string& name);

// Options every command takes.
std::vector<OptionSpec> with_common_options(std::vector<OptionSpec> options);

void print_command_help(std::ostream& out, const Command& c);
void print_usage(std::ostream& out);

// The commands (cmd_*.cpp).
int cmd_sync(Context& ctx, const ParsedArgs& args);
int cmd_send(Context& ctx, const ParsedArgs& args);
int cmd_recv(Context& ctx, const ParsedArgs& args);
int cmd_log(Context& ctx, const ParsedArgs& args);
int cmd_key(Context& ctx, const ParsedArgs& args);
int cmd_switch(Context& ctx, const ParsedArgs& args);
int cmd_encoder(Context& ctx, const ParsedArgs& args);
int cmd_light(Context& ctx, const ParsedArgs& args);
int cmd_console(Context& ctx, const ParsedArgs& args);
int cmd_help(Context& ctx, const ParsedArgs& args);
int cmd_shell(Context& ctx, const ParsedArgs& args);  // shell_mode.cpp

// Shared by the commands and the console.
inline constexpr auto kDefaultSyncTimeout = std::chrono::seconds(5);
inline constexpr auto kControlTimeout = std::chrono::seconds(2);
std::string light_text(const hostlink::Rgb& rgb, bool swatch);

}  // namespace tovi_host
