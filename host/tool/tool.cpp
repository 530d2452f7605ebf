/*
 * Runs one command line from arguments to exit status. The arguments are parsed twice: first for
 * the global options and the command's name, then the words after the name against that command's
 * own options. Only then is the context built and the command run, and exceptions thrown on the
 * way become a message and a status.
 */
#include "tool.h"

#include <exception>

#include "args.h"
#include "commands.h"
#include "context.h"
#include "hostlink/board.h"
#include "hostlink/control_client.h"

namespace tovi_host {

int run_tool(const std::vector<std::string>& args, ToolIo io) {
  std::string where = "tovi-host";
  const Command* command = nullptr;
  try {
    ParsedArgs global = parse_args(args, {{"board-dir", true}}, true);
    if (global.positional.empty()) {
      if (global.help) {
        print_usage(io.out);
        return 0;
      }
      throw UsageError("no command given");
    }
    const std::string& name = global.positional[0];
    command = find_command(name);
    if (!command) throw UsageError("unknown command '" + name + "'");
    where += ": " + name;
    ParsedArgs local = parse_args({global.positional.begin() + 1, global.positional.end()}, command->options);
    // Help is answered before a Context exists, from the command's registration alone.
    if (global.help || local.help) {
      print_command_help(io.out, *command);
      return 0;
    }
    // A --board-dir after the command name wins over one before it; the built-in default comes
    // last.
    std::string board_dir =
        local.value("board-dir").value_or(global.value("board-dir").value_or(hostlink::kDefaultBoardDir));
    Context ctx(board_dir, io);
    int status = command->run(ctx, local);
    io.out.flush();
    return status;
  } catch (const UsageError& e) {
    io.err << where << ": " << e.what() << "\n"
           << "Try 'tovi-host " << (command ? std::string(command->name) + " " : std::string()) << "--help'.\n";
    return 2;
  } catch (const hostlink::ControlError& e) {
    // Output already produced is pushed out ahead of the error message.
    io.out.flush();
    io.err << where << ": the device refused: " << e.what() << "\n";
    return 1;
  } catch (const std::exception& e) {
    io.out.flush();
    io.err << where << ": " << e.what() << "\n";
    return 1;
  }
}

}  // namespace tovi_host
