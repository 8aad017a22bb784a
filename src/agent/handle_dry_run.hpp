#pragma once
// The two-step installation of an update: "dry_run_update" simulates the installation and
// reports what it would bring in; "confirm_dependencies" installs the package together with
// the dependencies a person has confirmed.

#include "agent/command_context.hpp"
#include "client/records.hpp"
#include "platform/error.hpp"

namespace ostvane::agent {

Status handleDryRunUpdate(CommandContext& context, const client::Command& command);
Status handleConfirmDependencies(CommandContext& context, const client::Command& command);

}  // namespace ostvane::agent
