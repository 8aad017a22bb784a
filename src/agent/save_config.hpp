#pragma once
// Saving the configuration from the agent core: the directory of the file is created first
// (0755) when it is missing, so that a host that loaded its configuration from elsewhere never
// loses an identity the server has already issued.

#include <string>

#include "config/config.hpp"
#include "platform/error.hpp"

namespace ostvane::agent {

Status saveConfig(const config::Config& cfg, const std::string& path);

}  // namespace ostvane::agent
