#pragma once
// The "install_updates" command: one installer operation chosen from the parameters (update one
// package, install several, or upgrade everything), reported as one command log.

#include <string>

#include "client/client.hpp"
#include "config/config.hpp"
#include "platform/error.hpp"
#include "platform/json.hpp"

namespace ostvane::agent {

Status handleInstallUpdates(client::Client& apiClient, config::Config& cfg, const std::string& commandID,
                            const json::AnyMap& params);

}  // namespace ostvane::agent
