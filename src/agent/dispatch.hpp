#pragma once
// Running one server command: its type, compared exactly, chooses the handler; a handler's
// error is logged with the line of its type and the loop goes on with the next command.

#include "agent/command_context.hpp"
#include "client/records.hpp"

namespace ostvane::agent {

void dispatchCommand(CommandContext& context, const client::Command& command);

}  // namespace ostvane::agent
