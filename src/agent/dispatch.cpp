/*
 * Finds the handler whose table entry equals the command's type and runs it on the caller's
 * thread. A failed status ends here as a log line, since nothing is returned to the caller.
 */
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

// errorFormat must hold exactly one %s, which takes the handler's error message.
struct Route {
  std::string_view type;
  CommandHandler handler;
  const char* errorFormat;
};

// Each type appears once; the search stops at the first match, so a second entry would never run.
constexpr std::array kRoutes{
    Route{"scan_updates", handleScanUpdates, "Error scanning updates: %s\n"},
    Route{"dry_run_update", handleDryRunUpdate, "Error dry running update: %s\n"},
    Route{"install_updates", handleInstallUpdates, "Error installing updates: %s\n"},
    Route{"enable_heartbeat", handleEnableHeartbeat, "[Heartbeat] Error enabling heartbeat: %s\n"},
    Route{"disable_heartbeat", handleDisableHeartbeat, "[Heartbeat] Error disabling heartbeat: %s\n"},
    Route{"confirm_dependencies", handleConfirmDependencies, "Error confirming dependencies: %s\n"},
};

}  // namespace

void dispatchCommand(CommandContext& context, const client::Command& command) {
  // Answered before the table is searched, so no handler runs and no error is logged.
  if (command.Type == "collect_specs") {
    log::line("Spec collection not yet implemented");
    return;
  }
  for (const Route& route : kRoutes) {
    if (route.type != command.Type) continue;
    if (auto status = route.handler(context, command); !status) {
      log::printf(log::Level::error, route.errorFormat, status.error().message());
    }
    // Leaves after a failure too, so the unknown-type line is reached only when no route matched.
    return;
  }
  log::printf("Unknown command type: %s\n", command.Type);
}

}  // namespace ostvane::agent
