/*
 * Serves the install handlers at both ends of a command: findParam and stringParam read the
 * parameters and availableInstaller makes the installer, and after the operation
 * reportInstallation builds the command log with logReportOf and sends it. The handlers return
 * reportInstallation's status as their own, so an installation error is both sent to the server
 * and returned.
 */
#include "agent/install_command.hpp"

#include <fmt/printf.h>

#include "platform/log.hpp"
#include "platform/text.hpp"

namespace ostvane::agent {

// The pointer leads into params itself, so it must not be used after the map is gone or the entry
// erased.
const json::Any* findParam(const json::AnyMap& params, std::string_view key) {
  if (!params) return nullptr;
  auto found = params->find(std::string(key));
  return found == params->end() ? nullptr : &found->second;
}

std::string stringParam(const json::AnyMap& params, std::string_view key) {
  const json::Any* value = findParam(params, key);
  return value != nullptr && value->isString() ? value->asString() : "";
}

Result<std::unique_ptr<installer::Installer>> availableInstaller(const std::string& packageType,
                                                                 const CommandContext& context) {
  // Read from the configuration at each call, so a changed timeout applies from the next installer
  // on.
  const installer::InstallerSettings settings{.aptLockTimeoutSeconds = context.cfg.APTLockTimeoutSeconds()};
  auto made = installer::InstallerFactory(packageType, context.terminal, settings);
  if (!made) {
    return Error(fmt::sprintf("failed to create installer for package type %s: %s", packageType,
                              made.error().message()),
                 made.error());
  }
  if (!(*made)->IsAvailable()) {
    return fail(fmt::sprintf("%s installer is not available on this system", packageType));
  }
  // Ownership passes to the caller; a unique_ptr cannot be copied out of the result.
  return std::move(*made);
}

client::LogReport logReportOf(const std::string& commandID, std::string action, std::string result,
                              const installer::InstallResult& installed) {
  return client::LogReport{
      .CommandID = commandID,
      .Action = std::move(action),
      .Result = std::move(result),
      .Stdout = installed.Stdout,
      .Stderr = installed.Stderr,
      .ExitCode = installed.ExitCode,
      .DurationSeconds = installed.DurationSeconds,
  };
}

Status reportInstallation(CommandContext& context, const std::string& commandID, const std::string& action, const installer::Outcome& outcome,
                          const InstallationWording& wording) {
  // The failed outcome's result is still sent, so whatever output and exit code it holds go into
  // the log.
  if (outcome.failed()) {
    sendCommandLog(context, logReportOf(commandID, action, "failed", outcome.result),
                   "Failed to report installation failure: %s\n");
    return wrap("installation failed", outcome.error());
  }

  const installer::InstallResult& installed = outcome.result;
  const std::vector<std::string> packages = installed.PackagesInstalled.value_or(std::vector<std::string>{});
  auto report = logReportOf(commandID, installed.Action, "success", installed);
  if (!packages.empty()) report.Stdout += "\nPackages installed: " + text::formatList(packages);
  // No separator is added here: a caller with a suffix starts it with a newline.
  report.Stdout += wording.stdoutSuffix;
  sendCommandLog(context, report, "Failed to report installation success: %s\n");
  // Success picks only the lines logged here; without an error the command returns ok either way.
  if (installed.Success) {
    log::printf("✓ Installation%s completed successfully in %d seconds\n", wording.kind, installed.DurationSeconds);
    if (!packages.empty()) log::printf("  Packages installed: %s\n", text::formatList(packages));
  } else {
    log::printf(log::Level::error, "✗ Installation%s failed after %d seconds\n", wording.kind, installed.DurationSeconds);
    log::printf(log::Level::error, "  Error: %s\n", installed.ErrorMessage);
  }
  return ok();
}

}  // namespace ostvane::agent
