#pragma once
// What the install, dry-run and confirm-dependencies handlers share: reading their parameters,
// finding a usable installer, and the command log they send.

#include <memory>
#include <string>
#include <string_view>

#include "agent/command_context.hpp"
#include "client/records.hpp"
#include "installer/installer.hpp"
#include "platform/error.hpp"
#include "platform/json.hpp"

namespace ostvane::agent {

// The parameter's value, or null when the key is missing.
const json::Any* findParam(const json::AnyMap& params, std::string_view key);
// The parameter as a string; a missing key or a value of another JSON type counts as empty.
std::string stringParam(const json::AnyMap& params, std::string_view key);

// The factory's installer for the type, when it can work on this host:
// "failed to create installer for package type %s: %w", "%s installer is not available on this system".
// It prints on the context's terminal and follows its configuration.
Result<std::unique_ptr<installer::Installer>> availableInstaller(const std::string& packageType,
                                                                 const CommandContext& context);

// A command log carrying the outputs, exit code and duration of an installer's result.
client::LogReport logReportOf(const std::string& commandID, std::string action, std::string result,
                              const installer::InstallResult& installed);

// How an installation is told in the log: "✓ Installation%s completed successfully in %d seconds"
// or "✗ Installation%s failed after %d seconds", with this text in place of the first %s.
struct InstallationWording {
  std::string kind;           // "" or " with dependencies"
  std::string stdoutSuffix;   // appended to the success report's stdout after the packages
};

// Reports an installer operation's outcome as the command log and returns the command's error:
// a failure is sent with the handler's action word and comes back as "installation failed: %w";
// a success is sent with the installer's own action word and "\nPackages installed: %v".
Status reportInstallation(CommandContext& context, const std::string& commandID, const std::string& action, const installer::Outcome& outcome,
                          const InstallationWording& wording);

}  // namespace ostvane::agent
