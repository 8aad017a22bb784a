/*
 * A single install or an upgrade ends in a fixed error here, while a batch calls the single
 * install once per name and folds the outcomes into one result. A failed name never stops the
 * batch: it shows in the result's flags and texts, not as an error.
 */
#include "installer/winget.hpp"

#include <fmt/printf.h>

#include "installer/steps.hpp"
#include "platform/text.hpp"

namespace ostvane::installer {

Outcome WingetInstaller::installPackage(const std::string& /*packageName*/, installer::DryRun /*dryRun*/) {
  return {InstallResult{}, Error("winget is not available on this system")};
}

Outcome WingetInstaller::Upgrade() { return {InstallResult{}, Error("winget is not available on this system")}; }

Outcome WingetInstaller::InstallMultiple(const std::vector<std::string>& packageNames) {
  if (packageNames.empty()) return noPackagesSpecified();
  const auto start = Stopwatch::now();
  InstallResult result;
  result.Success = true;
  result.Action = "install_multiple";
  // Set before the loop, whose push_back goes through it; when nothing installs it stays an empty
  // list.
  result.PackagesInstalled = std::vector<std::string>{};
  std::string failures;
  std::vector<std::string> outputs;
  std::vector<std::string> errorOutputs;
  for (const auto& name : packageNames) {
    Outcome single = installPackage(name, DryRun::no);
    if (single.failed()) {
      result.Success = false;
      failures += fmt::sprintf("Failed to install %s: %s\n", name, single.error().message());
    } else if (single.result.Success) {
      result.PackagesInstalled->push_back(name);
      if (!single.result.Stdout.empty()) outputs.push_back(name + ": " + single.result.Stdout);
    } else {
      result.Success = false;
      if (!single.result.Stderr.empty()) {
        errorOutputs.push_back(name + ": " + single.result.Stderr);
      }
    }
  }
  result.Stdout = text::join(outputs, "\n");
  // Each line of failures already ends in a newline, so the joined texts can follow directly. For
  // names a and b this gives two failure lines and exit code 1.
  result.Stderr = failures + text::join(errorOutputs, "\n");
  result.DurationSeconds = secondsSince(start);
  result.ExitCode = result.Success ? 0 : 1;
  return succeeded(std::move(result));
}

}  // namespace ostvane::installer
