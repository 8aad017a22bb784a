#pragma once
// The two-step installation of an update: "dry_run_update" simulates the installation and
// reports what it would bring in; "confirm_dependencies" installs the package together with
// the dependencies a person has confirmed.

#include <string>

#include "client/client.hpp"
#include "config/config.hpp"
#include "platform/error.hpp"
#include "platform/json.hpp"

namespace ostvane::agent {

Status handleDryRunUpdate(client::Client& apiClient, config::Config& cfg, const std::string& commandID,
                          const json::AnyMap& params);

Status handleConfirmDependencies(client::Client& apiClient, config::Config& cfg,
                                 const std::string& commandID, const json::AnyMap& params);

}  // namespace ostvane::agent
