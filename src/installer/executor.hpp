#pragma once
// The gate through which package-manager commands run as root: an allow-list of base commands
// and subcommands, the rules of each tool, an audit line on the terminal, and sudo started
// from an argument vector with the output captured.

#include <map>
#include <string>
#include <vector>

#include "installer/installer.hpp"
#include "platform/error.hpp"
#include "platform/output.hpp"

namespace ostvane::installer {

// Base command -> the first arguments (subcommands) allowed after it. Read-only.
extern const std::map<std::string, std::vector<std::string>> AllowedCommands;

Status validateCommand(const std::string& baseCommand, const std::vector<std::string>& args);
Status validateAPTCommand(const std::vector<std::string>& args);
Status validateDNFCommand(const std::vector<std::string>& args);
Status validateDockerCommand(const std::vector<std::string>& args);
Status validateDpkgCommand(const std::vector<std::string>& args);

class SecureCommandExecutor {
 public:
  // The audit line of every command that runs goes to terminal.
  explicit SecureCommandExecutor(OutputSink& terminal) : terminal_(&terminal) {}

  // Refusals run and print nothing; a failed run keeps the child's output in Stdout and returns
  // the run error unwrapped.
  Outcome ExecuteCommand(const std::string& baseCommand, const std::vector<std::string>& args) const;

 private:
  OutputSink* terminal_;
};

}  // namespace ostvane::installer
