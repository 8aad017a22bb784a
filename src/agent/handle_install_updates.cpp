#include "agent/handle_install_updates.hpp"

#include <vector>

#include "agent/install_command.hpp"
#include "agent/system_info_report.hpp"
#include "display/details.hpp"
#include "installer/installer.hpp"
#include "platform/log.hpp"
#include "platform/text.hpp"

namespace ostvane::agent {

namespace {

// Keys that describe the command rather than name a package. "update_id" is the server's
// tracking UUID; handing it to the package manager as a name would fail the whole installation.
bool namesPackage(const std::string& key) { return key != "package_type" && key != "update_id"; }

// Every other non-empty string value, in key order so that the command line is reproducible.
std::vector<std::string> gatheredNames(const json::AnyMap& params) {
  std::vector<std::string> names;
  if (!params) return names;
  for (const auto& [key, value] : *params) {
    if (!namesPackage(key) || !value.isString()) continue;
    std::string name = value.asString();
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

}  // namespace

Status handleInstallUpdates(CommandContext& context, const client::Command& command) {
  const json::AnyMap& params = command.Params;
  log::line("Installing updates...");
  const std::string packageType = stringParam(params, "package_type");
  const std::string packageName = stringParam(params, "package_name");
  if (packageType.empty()) return fail("package_type parameter is required");
  auto made = availableInstaller(packageType, context);
  if (!made) return made.error();
  installer::Installer& chosen = **made;

  installer::Outcome outcome;
  std::string action;
  const std::vector<std::string> names =
      params && params->size() > 1 ? gatheredNames(params) : std::vector<std::string>{};
  const json::Any* updateID = findParam(params, "update_id");
  if (!packageName.empty()) {
    log::printf("Updating package: %s (type: %s)", packageName, packageType);
    outcome = chosen.UpdatePackage(packageName);
    action = "update";
  } else if (!names.empty()) {
    log::printf("Installing multiple packages: %s (type: %s)", text::formatList(names), packageType);
    outcome = chosen.InstallMultiple(names);
    action = "install_multiple";
  } else if (updateID != nullptr) {
    // A command about one update that names no package must not upgrade every package.
    return fail("no package named for update " + display::plainValue(*updateID));
  } else {
    log::printf("Upgrading all packages (type: %s)", packageType);
    outcome = chosen.Upgrade();
    action = "upgrade";
  }

  Status reported = reportInstallation(context, command.ID, action, outcome, {});
  // An installation may have made a reboot necessary: the server learns of it now rather than
  // at the next hourly report.
  if (reported && outcome.result.Success) {
    if (auto sent = reportSystemInfo(context.env, context.apiClient, context.cfg); !sent) {
      log::printf("Failed to report system info: %s\n", sent.error().message());
    }
  }
  return reported;
}

}  // namespace ostvane::agent
