/*
 * Keeps the table of commands and produces everything derived from it: lookup by name, help texts
 * and the bash completion script. Registration objects in the command files fill one shared list
 * before main, merged by title and sorted by rank; from then on it is only read. The help and
 * completion commands are rows in that same table, so they describe themselves along with the
 * rest. Code that runs before main must not rely on the table being complete.
 */
#include "commands.h"

#include <algorithm>
#include <cctype>
#include <ostream>

#include "hostlink/board.h"
#include "lights_mode.h"

namespace tovi_host {

namespace {

// Filled while static objects are constructed, before main; read afterwards.
std::vector<CommandGroup>& registry() {
  // A static inside the function is built on the first call, so registration works whichever
  // file's objects are constructed first; that order is not fixed across files.
  static std::vector<CommandGroup> groups;
  return groups;
}

bool has_option(const std::vector<OptionSpec>& options, const std::string& name) {
  return std::any_of(options.begin(), options.end(), [&](const OptionSpec& o) { return o.name == name; });
}

}  // namespace

std::vector<OptionSpec> with_common_options(std::vector<OptionSpec> options) {
  // Skipped when the row already has the option, so applying this twice does not list it twice.
  if (!has_option(options, "board-dir")) options.push_back({"board-dir", true});
  return options;
}

// Takes the group by value and moves its rows into the table, after giving each the common
// options.
CommandRegistration::CommandRegistration(CommandGroup group) {
  for (auto& c : group.commands) c.options = with_common_options(std::move(c.options));
  auto& groups = registry();
  for (auto& g : groups) {
    // Titles are C strings, so one side is made a std::string to compare text rather than
    // pointers. Merged rows join the existing group, and the rank of the later registration is
    // ignored.
    if (std::string(g.title) == group.title) {  // one heading for the rows of several files
      for (auto& c : group.commands) g.commands.push_back(std::move(c));
      return;
    }
  }
  // Finds the first group that belongs after the new one. With ranks 0 and 40 present, rank 20
  // goes in before 40; equal ranks are ordered by title. Without a match the group goes to the
  // end.
  auto at = std::find_if(groups.begin(), groups.end(), [&](const CommandGroup& g) {
    return g.rank > group.rank || (g.rank == group.rank && std::string(g.title) > group.title);
  });
  groups.insert(at, std::move(group));
}

const std::vector<CommandGroup>& command_groups() { return registry(); }

// The pointer refers into the table itself. It holds as long as nothing more is registered, which
// is the case once main runs. An unknown name gives nullptr.
const Command* find_command(const std::string& name) {
  for (const auto& g : command_groups()) {
    for (const auto& c : g.commands) {
      if (name == c.name) return &c;
    }
  }
  return nullptr;
}

void print_command_help(std::ostream& out, const Command& c) {
  std::string summary = c.summary;
  // The cast matters because toupper is undefined for negative char values, and the test protects
  // summary[0].
  if (!summary.empty()) summary[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(summary[0])));
  out << "Usage: tovi-host [--board-dir DIR] " << c.name << (*c.usage ? " " : "") << c.usage << "\n\n"
      << summary << ".\n";
  if (*c.details) out << "\n" << c.details << "\n";
}

void print_usage(std::ostream& out) {
  out << "Usage: tovi-host [--board-dir DIR] <command> [arguments]\n\n"
         "Talks to the Tovi Hub's co-processor as its host does: over the intercom\n"
         "and the board's controls.\n\n"
         "Options:\n"
         "  --board-dir DIR  the virtual device's board directory (default "
      << hostlink::kDefaultBoardDir
      << ")\n"
         "  --help           this text; after a command, that command's help\n";
  // Measured over all groups first, so the summaries line up in one column throughout. If the
  // longest name has 10 letters, "key" is followed by 10 + 2 - 3 = 9 blanks.
  size_t width = 0;
  for (const auto& g : command_groups()) {
    for (const auto& c : g.commands) width = std::max(width, std::string(c.name).size());
  }
  for (const auto& g : command_groups()) {
    out << "\n" << g.title << ":\n";
    for (const auto& c : g.commands) {
      std::string name = c.name;
      out << "  " << name << std::string(width + 2 - name.size(), ' ') << c.summary << "\n";
    }
  }
}

void print_bash_completion(std::ostream& out) {
  std::string all_names;
  for (const auto& g : command_groups()) {
    for (const auto& c : g.commands) all_names += std::string(all_names.empty() ? "" : " ") + c.name;
  }
  std::string names = all_names;
  std::string cases;
  for (const auto& g : command_groups()) {
    for (const auto& c : g.commands) {
      std::string options;
      // One-letter options get a single dash, longer ones two.
      for (const auto& o : c.options) options += (o.name.size() == 1 ? " -" : " --") + o.name;
      std::string first;
      for (const auto& w : c.first_words) first += " " + w;
      // The argument of help is itself a command name, so the full list is used here and new
      // commands appear without editing the help row.
      if (std::string(c.name) == "help") first = " " + all_names;
      // For key this gives: key) opts='--help --board-dir'; first='ok back start' ;; The words
      // land between single quotes in the script, so none of them may contain one.
      cases += std::string("    ") + c.name + ") opts='--help" + options + "'; first='" +
               (first.empty() ? "" : first.substr(1)) + "' ;;\n";
    }
  }
  // In the script, the first word that is not an option becomes cmd, and n counts the plain words
  // after it. The value of --board-dir is stepped over so that it is not taken for the command.
  // The first words are offered only while n is 0, and "-o default" falls back to file names when
  // nothing matches.
  out << "# bash completion for tovi-host: eval \"$(tovi-host completion)\"\n"
         "_tovi_host() {\n"
         "  local cur=${COMP_WORDS[COMP_CWORD]} cmd='' i n=0 opts first\n"
         "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
         "    case ${COMP_WORDS[i]} in\n"
         "      --board-dir) ((i++)) ;;\n"
         "      -*) ;;\n"
         "      *) if [[ -z $cmd ]]; then cmd=${COMP_WORDS[i]}; else ((n++)); fi ;;\n"
         "    esac\n"
         "  done\n"
         "  if [[ -z $cmd ]]; then\n"
         "    COMPREPLY=($(compgen -W '--board-dir --help "
      << names
      << "' -- \"$cur\"))\n"
         "    return\n"
         "  fi\n"
         "  case $cmd in\n"
      << cases
      << "    *) opts='--help'; first='' ;;\n"
         "  esac\n"
         "  if [[ $cur == -* || $n -gt 0 ]]; then\n"
         "    COMPREPLY=($(compgen -W \"$opts\" -- \"$cur\"))\n"
         "  else\n"
         "    COMPREPLY=($(compgen -W \"$first $opts\" -- \"$cur\"))\n"
         "  fi\n"
         "}\n"
         "complete -o default -F _tovi_host tovi-host\n";
}

// With swatch set, the numbers are followed by four blanks on a 24-bit background of that colour
// and a reset. Callers pass whether output is a terminal, which keeps escape codes out of files
// and pipes.
std::string light_text(const hostlink::Rgb& rgb, bool swatch) {
  std::string text = std::to_string(rgb.r) + " " + std::to_string(rgb.g) + " " + std::to_string(rgb.b);
  if (swatch) {
    text += " \033[48;2;" + std::to_string(rgb.r) + ";" + std::to_string(rgb.g) + ";" + std::to_string(rgb.b) +
            "m    \033[0m";
  }
  return text;
}

namespace {

int cmd_help(Context& ctx, const ParsedArgs& args) {
  expect_positional(args, 0, 1, "help [command]");
  if (args.positional.empty()) {
    print_usage(ctx.io.out);
    return 0;
  }
  const Command* c = find_command(args.positional[0]);
  if (!c) throw UsageError("unknown command '" + args.positional[0] + "'");
  print_command_help(ctx.io.out, *c);
  return 0;
}

int cmd_completion(Context& ctx, const ParsedArgs& args) {
  expect_positional(args, 0, 0, "completion");
  print_bash_completion(ctx.io.out);
  return 0;
}

// The high rank keeps this group at the end of the list, after the groups that do something with
// the device.
const CommandRegistration kRegistration{{"Help",
                                         1000,
                                         {
                                             {"help", "[command]", "show help for a command", "", {}, cmd_help},
                                             {"completion",
                                              "",
                                              "print a bash completion script",
                                              "Completes command names, their options and first words. Load it with\n"
                                              "  eval \"$(tovi-host completion)\"\n"
                                              "or save it as /etc/bash_completion.d/tovi-host.",
                                              {},
                                              cmd_completion},
                                         }}};

}  // namespace

}  // namespace tovi_host
