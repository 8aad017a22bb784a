#pragma once
// The command line: the flags in their order of definition with their help texts, and the
// values handed to configuration loading.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "platform/flags.hpp"

namespace ostvane::agent {

// One field per flag; a flag not given is false or the empty string.
struct CommandLine {
  bool Register = false;
  bool Scan = false;
  bool Status = false;
  bool ListUpdates = false;
  bool Version = false;
  std::string Server;
  std::string Token;
  std::string ProxyHTTP;
  std::string ProxyHTTPS;
  std::string ProxyNo;
  std::string LogLevel;
  std::string Config;
  std::string Tags;
  std::string Organization;
  std::string Name;
  bool InsecureTLS = false;
  std::string Export;
};

// Defines every flag on the set, bound to the fields of values (which must outlive the set).
void defineFlags(FlagSet& flags, CommandLine& values);

// The flags parsed; a word before "--" is refused like an undefined flag ("unexpected
// argument: <word>", the usage, exit status 2), since the agent takes no arguments and a
// mistyped mode must not start the check-in loop.
FlagSet::Parsed parseCommandLine(FlagSet& flags, std::span<const std::string> args);

// No list for an empty text; otherwise every comma splits and each piece is trimmed, empty
// pieces kept ("a, b,," gives "a", "b", "", "").
std::optional<std::vector<std::string>> splitTags(const std::string& text);

// The values exactly as given, except the tags, split.
config::CLIFlags makeCLIFlags(const CommandLine& values);

}  // namespace ostvane::agent
