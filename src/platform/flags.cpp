/*
 * Parses command-line flags into variables that the caller registered beforehand, and writes the
 * help text from the same registrations. Registering stores a pointer and resets its variable;
 * parsing then assigns through the pointer, argument by argument, until the first one that is no
 * flag. Flags accepted before an error keep their new values, so callers must look at the outcome
 * first.
 */
#include "platform/flags.hpp"

#include <fmt/format.h>

#include <optional>
#include <string_view>

#include "platform/text.hpp"

namespace ostvane {
namespace {

// The words a boolean flag takes after "=": 1, t, T, TRUE, true, True and their false twins.
std::optional<bool> parseBool(std::string_view s) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (s == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (s == f) return false;
  }
  return std::nullopt;
}

}  // namespace

// The target must outlive every later parse. Adding a name again replaces its entry, and the
// earlier target is no longer written.
void FlagSet::addBool(std::string name, bool* target, std::string usage) {
  *target = false;
  flags_[std::move(name)] = Flag{.boolTarget = target, .usage = std::move(usage)};
}

void FlagSet::addString(std::string name, std::string* target, std::string usage) {
  target->clear();
  flags_[std::move(name)] = Flag{.stringTarget = target, .usage = std::move(usage)};
}

FlagSet::Parsed FlagSet::parse(std::span<const std::string> args) {
  Parsed parsed;
  // Every syntax error leaves through here, so the usage text follows its message.
  const auto failure = [&](std::string line) {
    parsed.outcome = Outcome::error;
    parsed.message = line + "\n" + usage();
    return parsed;
  };
  std::size_t next = 0;
  while (next < args.size()) {
    const std::string& arg = args[next];
    if (arg.size() < 2 || arg[0] != '-') break;  // a non-flag, or a lone "-", stops parsing
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {  // "--" stops parsing and is dropped
        ++next;
        parsed.afterDoubleDash = true;
        break;
      }
    }
    std::string name = arg.substr(dashes);
    // Refuses forms such as "---x" and "-=x", which leave no usable name.
    if (name.empty() || name[0] == '-' || name[0] == '=') return failure("bad flag syntax: " + arg);
    ++next;
    std::optional<std::string> value;
    // Splits at the first equals sign: "-o=a=b" gives name "o" and value "a=b". "-o=" gives an
    // empty value, which still counts as given.
    if (const std::size_t equals = name.find('=', 1); equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.resize(equals);
    }

    const auto flag = flags_.find(name);
    if (flag == flags_.end()) {
      // Tested only after the lookup, so a registered "help" or "h" takes precedence.
      if (name == "help" || name == "h") {
        parsed.outcome = Outcome::help;
        parsed.message = usage();
        return parsed;
      }
      return failure("flag provided but not defined: -" + name);
    }
    if (bool* target = flag->second.boolTarget) {
      // A boolean never takes the next argument as its value.
      const std::optional<bool> b = value ? parseBool(*value) : true;
      if (!b) {
        return failure(fmt::format("invalid boolean value {} for -{}: parse error", text::quote(*value), name));
      }
      *target = *b;
    } else {
      // The next argument is taken whatever it looks like: "-o -v" sets o to "-v" and does not
      // read -v as a flag.
      if (!value && next < args.size()) value = args[next++];
      if (!value) return failure("flag needs an argument: -" + name);
      *flag->second.stringTarget = *value;
    }
  }
  // next already stands past a dropped "--" but still on a non-flag, so that argument comes first
  // in rest.
  parsed.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(next), args.end());
  return parsed;
}

std::string FlagSet::usage() const {
  std::string out = program_.empty() ? "Usage:\n" : "Usage of " + program_ + ":\n";
  for (const auto& [name, flag] : flags_) {
    // A `word` in back quotes names the value; otherwise the kind does (none for booleans).
    std::string help = flag.usage;
    std::string valueName = flag.boolTarget ? "" : "string";
    // "write to `file`" gives the value name "file" and the help "write to file". A quote without
    // a partner leaves both as they were.
    if (const std::size_t open = help.find('`'); open != std::string::npos) {
      if (const std::size_t close = help.find('`', open + 1); close != std::string::npos) {
        valueName = help.substr(open + 1, close - open - 1);
        help = help.substr(0, open) + valueName + help.substr(close + 1);
      }
    }
    // A one-letter name makes this four characters long, the length the tab test below relies on.
    std::string entry = "  -" + name;
    if (!valueName.empty()) entry += " " + valueName;
    // One-letter booleans keep their help on the same line.
    entry += entry.size() <= 4 ? "\t" : "\n    \t";
    for (char c : help) {
      entry += c;
      // Further lines of the help are indented to line up under the first.
      if (c == '\n') entry += "    \t";
    }
    out += entry + "\n";
  }
  return out;
}

}  // namespace ostvane
