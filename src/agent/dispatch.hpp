#pragma once
// Running one server command: its type, compared exactly, chooses the handler; a handler's
// error is logged with the line of its type and the loop goes on with the next command.

#include <memory>

#include "agent/environment.hpp"
#include "client/client.hpp"
#include "client/records.hpp"
#include "config/config.hpp"
#include "scanner/apt.hpp"
#include "scanner/dnf.hpp"
#include "scanner/docker.hpp"

namespace ostvane::agent {

// The scanners the loop makes once and hands to every scan command.
struct Scanners {
  scanner::APTScanner apt;
  scanner::DNFScanner dnf;
  std::unique_ptr<scanner::DockerScanner> docker;  // null when the engine could not be set up
};

// What every handler is given.
struct CommandContext {
  Environment& env;
  client::Client& apiClient;
  config::Config& cfg;
  Scanners& scanners;
};

void dispatchCommand(CommandContext& context, const client::Command& command);

}  // namespace ostvane::agent
