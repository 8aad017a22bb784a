#pragma once
// The server's "scan_updates" command: every available scanner in turn, one command log
// summarising the scan, then one updates report when anything was found.

#include "agent/command_context.hpp"
#include "client/records.hpp"
#include "platform/error.hpp"

namespace ostvane::agent {

// A context without a Docker scanner counts it as not available.
Status handleScanUpdates(CommandContext& context, const client::Command& command);

}  // namespace ostvane::agent
