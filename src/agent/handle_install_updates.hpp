#pragma once
// The "install_updates" command: one installer operation chosen from the parameters (update one
// package, install several, or upgrade everything), reported as one command log.

#include "agent/command_context.hpp"
#include "client/records.hpp"
#include "platform/error.hpp"

namespace ostvane::agent {

Status handleInstallUpdates(CommandContext& context, const client::Command& command);

}  // namespace ostvane::agent
