/*
 * Sorts a command line into options, flags and positional arguments in one pass from left to
 * right, and checks numbers and argument counts for the commands. The commands then read the
 * result through ParsedArgs. Mistakes in the input are thrown as UsageError with a text for the
 * user.
 */
#include "args.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace tovi_host {

namespace {

bool looks_like_option(const std::string& a) {
  // An empty argument and a lone "-" count as positional.
  if (a.size() < 2 || a[0] != '-') return false;
  return !std::isdigit(static_cast<unsigned char>(a[1]));  // "-3" is a number
}

}  // namespace

std::vector<std::string> ParsedArgs::values_of(const std::string& name) const {
  auto it = all_values.find(name);
  return it == all_values.end() ? std::vector<std::string>{} : it->second;
}

std::optional<std::string> ParsedArgs::value(const std::string& name) const {
  auto it = values.find(name);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

ParsedArgs parse_args(const std::vector<std::string>& args, const std::vector<OptionSpec>& options,
                      bool stop_at_positional) {
  ParsedArgs out;
  bool options_done = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (options_done || !looks_like_option(a)) {
      if (stop_at_positional) {
        // Keeps this argument and the rest untouched, so the options among them can be parsed
        // later against another list.
        out.positional.assign(args.begin() + static_cast<long>(i), args.end());
        return out;
      }
      out.positional.push_back(a);
      continue;
    }
    if (a == "--") {
      options_done = true;
      continue;
    }
    if (a == "--help" || a == "-h") {
      out.help = true;
      continue;
    }
    // A one-letter option may be written with one dash: "-c LINE".
    bool short_form = a.size() == 2 && a[1] != '-';
    // Refuses one dash with several letters, such as "-abc".
    if (!short_form && a.rfind("--", 0) != 0) throw UsageError("unknown option '" + a + "'");
    std::string name = a.substr(short_form ? 1 : 2);
    std::optional<std::string> inline_value;
    // Splits at the first '=' only: "--join=a=b" gives the name "join" and the value "a=b".
    if (auto eq = name.find('='); eq != std::string::npos) {
      inline_value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const OptionSpec* option = nullptr;
    for (const auto& o : options) {
      if (o.name == name) option = &o;
    }
    if (!option) throw UsageError("unknown option '--" + name + "'");
    if (!option->takes_value) {
      if (inline_value) throw UsageError("option '--" + name + "' takes no value");
      out.flags.insert(name);
      continue;
    }
    if (inline_value) {
      out.values[name] = *inline_value;
      out.all_values[name].push_back(*inline_value);
    } else if (i + 1 < args.size()) {
      // The next argument is taken whatever it looks like, so "--passphrase-file -" works; the
      // increment keeps it from being parsed again.
      out.values[name] = args[++i];
      out.all_values[name].push_back(args[i]);
    } else {
      throw UsageError("option '--" + name + "' needs a value");
    }
  }
  return out;
}

long parse_integer(const std::string& text, long min, long max, const std::string& what) {
  auto fail = [&] {
    return UsageError("invalid " + what + " '" + text + "' (expected " + std::to_string(min) + " to " +
                      std::to_string(max) + ")");
  };
  // strtol would skip leading blanks, so they are refused first.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) throw fail();
  // strtol sets errno on overflow but does not clear it on success.
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  // "12x" stops at the 'x' and "abc" at its start, so neither leaves end at the terminating zero.
  if (errno != 0 || *end != '\0' || v < min || v > max) throw fail();
  return v;
}

void expect_positional(const ParsedArgs& args, size_t min, size_t max, const std::string& usage) {
  if (args.positional.size() < min) throw UsageError("missing arguments; usage: " + usage);
  // Names the first surplus argument: with max 1 and three arguments, that is positional[1].
  if (args.positional.size() > max) {
    throw UsageError("unexpected argument '" + args.positional[max] + "'; usage: " + usage);
  }
}

}  // namespace tovi_host
