#include "agent/install_command.hpp"

#include <fmt/printf.h>

namespace ostvane::agent {

const json::Any* findParam(const json::AnyMap& params, std::string_view key) {
  if (!params) return nullptr;
  auto found = params->find(std::string(key));
  return found == params->end() ? nullptr : &found->second;
}

std::string stringParam(const json::AnyMap& params, std::string_view key) {
  const json::Any* value = findParam(params, key);
  return value != nullptr && value->is_string() ? value->get<std::string>() : "";
}

Result<std::unique_ptr<installer::Installer>> availableInstaller(const std::string& packageType) {
  auto made = installer::InstallerFactory(packageType);
  if (!made) {
    return Error(fmt::sprintf("failed to create installer for package type %s: %s", packageType,
                              made.error().message()),
                 made.error());
  }
  if (!(*made)->IsAvailable()) {
    return fail(fmt::sprintf("%s installer is not available on this system", packageType));
  }
  return std::move(*made);
}

client::LogReport logReportOf(const std::string& commandID, std::string action, std::string result,
                              const std::optional<installer::InstallResult>& installed) {
  client::LogReport report;
  report.CommandID = commandID;
  report.Action = std::move(action);
  report.Result = std::move(result);
  if (installed) {
    report.Stdout = installed->Stdout;
    report.Stderr = installed->Stderr;
    report.ExitCode = installed->ExitCode;
    report.DurationSeconds = installed->DurationSeconds;
  }
  return report;
}

}  // namespace ostvane::agent
