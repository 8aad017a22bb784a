#pragma once
// The command-line flags, read the way operators already type them in unit files and scripts:
// "-name" or "--name";
// "-name value" or "-name=value"; a boolean alone or "=true"/"=false" (1, t, T, TRUE, true, True
// and their false twins); parsing stops at the first non-flag, a lone "-", or after "--".

#include <map>
#include <span>
#include <string>
#include <vector>

namespace ostvane {

class FlagSet {
 public:
  explicit FlagSet(std::string program) : program_(std::move(program)) {}

  // Targets must outlive the FlagSet; defaults are false and the empty string.
  void addBool(std::string name, bool* target, std::string usage);
  void addString(std::string name, std::string* target, std::string usage);

  enum class Outcome {
    ok,
    help,   // -h or -help: usage() printed to the message; exit status 0
    error,  // the error line followed by usage(); exit status 2
  };
  struct Parsed {
    Outcome outcome = Outcome::ok;
    std::string message;             // what to print on standard error (help or error)
    std::vector<std::string> rest;   // arguments after parsing stopped
    bool afterDoubleDash = false;    // rest follows a "--" rather than a non-flag
  };
  // args excludes the program name.
  Parsed parse(std::span<const std::string> args);

  // "Usage of <program>:\n" then one entry per flag in name order:
  // "  -config string\n    \tConfiguration file path\n" (boolean flags have no type word).
  std::string usage() const;

 private:
  struct Flag {
    bool* boolTarget = nullptr;
    std::string* stringTarget = nullptr;
    std::string usage;
  };
  std::string program_;
  std::map<std::string, Flag> flags_;
};

}  // namespace ostvane
