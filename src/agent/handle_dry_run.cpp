/*
 * Handles the two commands of a confirmed installation, each of which reads its package type and
 * name, obtains an installer and turns the installer's outcome into reports for the server. A dry
 * run that ends without an error sends its dependency report before its command log, and if that
 * report cannot be sent it returns the error without a log. The confirmed installation leaves its
 * reporting to reportInstallation. Nothing is kept between the two commands: the dependencies to
 * install arrive as a parameter of the second one.
 */
#include "agent/handle_dry_run.hpp"

#include <vector>

#include "agent/install_command.hpp"
#include "installer/installer.hpp"
#include "platform/log.hpp"
#include "platform/text.hpp"

namespace ostvane::agent {

namespace {

// The string elements of the "dependencies" array in order, empty ones included.
std::vector<std::string> confirmedDependencies(const json::AnyMap& params) {
  // A missing key or a value that is not an array gives an empty list, which sends
  // handleConfirmDependencies down its path without dependencies. Elements of other types are
  // skipped: ["a", 3, "b"] gives a and b.
  std::vector<std::string> dependencies;
  const json::Any* value = findParam(params, "dependencies");
  if (value == nullptr || !value->isArray()) return dependencies;
  for (const json::Any& element : value->items()) {
    if (element.isString()) dependencies.push_back(element.asString());
  }
  return dependencies;
}

}  // namespace

Status handleDryRunUpdate(CommandContext& context, const client::Command& command) {
  const json::AnyMap& params = command.Params;
  log::line("Performing dry run update...");
  const std::string packageType = stringParam(params, "package_type");
  const std::string packageName = stringParam(params, "package_name");
  // Checked before an installer is made; this early return sends no command log, so the caller
  // gets only the error.
  if (packageType.empty() || packageName.empty()) {
    return fail("package_type and package_name parameters are required");
  }
  auto made = availableInstaller(packageType, context);
  if (!made) return made.error();

  log::printf("Dry running package: %s (type: %s)", packageName, packageType);
  installer::Outcome outcome = (*made)->DryRun(packageName);
  if (outcome.failed()) {
    // The installer's own figures are not used: the server sees the error itself.
    auto report = logReportOf(command.ID, "dry_run", "failed", installer::InstallResult{});
    report.Stderr = "Dry run error: " + outcome.error().message();
    // The report was built from an empty result, so the exit code has to be set by hand.
    report.ExitCode = 1;
    sendCommandLog(context, report, "Failed to report dry run failure: %s\n");
    return wrap("dry run failed", outcome.error());
  }

  const installer::InstallResult& result = outcome.result;
  // An absent list becomes empty here for the texts below; the dependency report is given the
  // value as the installer left it.
  const std::vector<std::string> dependencies = result.Dependencies.value_or(std::vector<std::string>{});
  client::DependencyReport dependencyReport;
  dependencyReport.PackageName = packageName;
  dependencyReport.PackageType = packageType;
  dependencyReport.Dependencies = result.Dependencies;
  // A missing or non-string update ID is sent back empty: the dry run has already run.
  dependencyReport.UpdateID = stringParam(params, "update_id");
  dependencyReport.DryRunResult = result;
  // The flag is set on the report's copy, whatever the installer put there.
  dependencyReport.DryRunResult->IsDryRun = true;
  if (auto sent = sendReport(context, dependencyReport); !sent) {
    log::printf(log::Level::warning, "Failed to report dependencies: %s\n", sent.error().message());
    return wrap("failed to report dependencies", sent.error());
  }

  auto report = logReportOf(command.ID, "dry_run", "success", result);
  if (!dependencies.empty()) report.Stdout += "\nDependencies found: " + text::formatList(dependencies);
  sendCommandLog(context, report, "Failed to report dry run success: %s\n");
  if (result.Success) {
    log::printf("✓ Dry run completed successfully in %d seconds\n", result.DurationSeconds);
    if (!dependencies.empty()) {
      log::printf("  Dependencies found: %s\n", text::formatList(dependencies));
    } else {
      log::line("  No additional dependencies found\n");
    }
  } else {
    log::printf(log::Level::error, "✗ Dry run failed after %d seconds\n", result.DurationSeconds);
    log::printf(log::Level::error, "  Error: %s\n", result.ErrorMessage);
  }
  return ok();
}

Status handleConfirmDependencies(CommandContext& context, const client::Command& command) {
  const json::AnyMap& params = command.Params;
  log::line("Installing update with confirmed dependencies...");
  const std::string packageType = stringParam(params, "package_type");
  const std::string packageName = stringParam(params, "package_name");
  const std::vector<std::string> dependencies = confirmedDependencies(params);
  if (packageType.empty() || packageName.empty()) {
    return fail("package_type and package_name parameters are required");
  }
  auto made = availableInstaller(packageType, context);
  if (!made) return made.error();

  installer::Outcome outcome;
  std::string action;
  if (!dependencies.empty()) {
    log::printf("Installing package with dependencies: %s (dependencies: %s)", packageName,
                text::formatList(dependencies));
    // The requested package goes first and the dependencies follow in the order received: app with
    // liba and libb is passed as app, liba, libb in one call.
    std::vector<std::string> names{packageName};
    names.insert(names.end(), dependencies.begin(), dependencies.end());
    outcome = (*made)->InstallMultiple(names);
    action = "install_with_dependencies";
  } else {
    log::printf("Installing package: %s (no dependencies)", packageName);
    outcome = (*made)->UpdatePackage(packageName);
    action = "upgrade";
  }

  // The suffix brings its own leading newline and stays empty without dependencies, so that the
  // reported output then gains no extra line.
  const std::string included =
      dependencies.empty() ? "" : "\nDependencies included: " + text::formatList(dependencies);
  return reportInstallation(context, command.ID, action, outcome,
                            {.kind = " with dependencies", .stdoutSuffix = included});
}

}  // namespace ostvane::agent
