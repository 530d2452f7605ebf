// Command-line parsing for tovi-host: options (--name VALUE, --name=VALUE,
// flags), positional arguments, "--" to end options. An argument that looks
// like a negative number ("-3") is positional, so "encoder -3" works.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace tovi_host {

// Bad command line: reported with a hint to --help, exit status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct OptionSpec {
  std::string name;  // without the leading dashes
  bool takes_value = false;
};

struct ParsedArgs {
  std::vector<std::string> positional;
  std::map<std::string, std::string> values;                   // the last value of each option
  std::map<std::string, std::vector<std::string>> all_values;  // every value, in order
  std::set<std::string> flags;
  bool help = false;

  bool has(const std::string& name) const { return flags.count(name) || values.count(name); }
  std::optional<std::string> value(const std::string& name) const;
  // Every value given for a repeatable option, in order.
  std::vector<std::string> values_of(const std::string& name) const;
};

// --help and -h are always accepted. `stop_at_positional`: everything from
// the first positional argument on is left unparsed (global options before
// the command name).
ParsedArgs parse_args(const std::vector<std::string>& args, const std::vector<OptionSpec>& options,
                      bool stop_at_positional = false);

// Strict decimal integer in [min, max]; `what` names it in the error.
long parse_integer(const std::string& text, long min, long max, const std::string& what);

void expect_positional(const ParsedArgs& args, size_t min, size_t max, const std::string& usage);

}  // namespace tovi_host
