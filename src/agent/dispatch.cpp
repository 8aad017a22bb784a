#include "agent/dispatch.hpp"

#include <array>
#include <string_view>

#include "agent/handle_dry_run.hpp"
#include "agent/handle_install_updates.hpp"
#include "agent/handle_scan_updates.hpp"
#include "agent/heartbeat.hpp"
#include "platform/log.hpp"

namespace ostvane::agent {
namespace {

using Handler = Status (*)(CommandContext&, const client::Command&);

struct Route {
  std::string_view type;
  Handler handler;
  const char* errorFormat;
};

constexpr std::array kRoutes{
    Route{"scan_updates",
          [](CommandContext& c, const client::Command& command) {
            return handleScanUpdates(c.apiClient, c.cfg, c.scanners.apt, c.scanners.dnf, c.scanners.docker.get(),
                                     command.ID, [&c] { return c.env.now(); });
          },
          "Error scanning updates: %s\n"},
    Route{"dry_run_update",
          [](CommandContext& c, const client::Command& command) {
            return handleDryRunUpdate(c.apiClient, c.cfg, command.ID, command.Params);
          },
          "Error dry running update: %s\n"},
    Route{"install_updates",
          [](CommandContext& c, const client::Command& command) {
            return handleInstallUpdates(c.apiClient, c.cfg, command.ID, command.Params);
          },
          "Error installing updates: %s\n"},
    Route{"enable_heartbeat",
          [](CommandContext& c, const client::Command& command) {
            return handleEnableHeartbeat(c.env, c.apiClient, c.cfg, command.ID, command.Params);
          },
          "[Heartbeat] Error enabling heartbeat: %s\n"},
    Route{"disable_heartbeat",
          [](CommandContext& c, const client::Command& command) {
            return handleDisableHeartbeat(c.env, c.apiClient, c.cfg, command.ID);
          },
          "[Heartbeat] Error disabling heartbeat: %s\n"},
    Route{"confirm_dependencies",
          [](CommandContext& c, const client::Command& command) {
            return handleConfirmDependencies(c.apiClient, c.cfg, command.ID, command.Params);
          },
          "Error confirming dependencies: %s\n"},
};

}  // namespace

void dispatchCommand(CommandContext& context, const client::Command& command) {
  if (command.Type == "collect_specs") {
    log::line("Spec collection not yet implemented");
    return;
  }
  for (const Route& route : kRoutes) {
    if (route.type != command.Type) continue;
    if (auto status = route.handler(context, command); !status) {
      log::printf(route.errorFormat, status.error().message());
    }
    return;
  }
  log::printf("Unknown command type: %s\n", command.Type);
}

}  // namespace ostvane::agent
