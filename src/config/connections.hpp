#pragma once
// What the configuration's proxy, tls and network records make of each connection the agent
// opens: the management server's client, the registry client and the package managers.

#include <optional>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "platform/env.hpp"
#include "platform/http.hpp"

namespace ostvane::config {

struct Connections {
  // The management server: the proxy, the whole tls record and network.timeout as the limit
  // of each request.
  http::TransportOptions server;
  // Container registries: the proxy alone; their certificates are always verified against the
  // system store.
  http::TransportOptions registry;
  // apt-get and dnf: the proxy as their own variables; none without proxy.enabled.
  std::optional<env::ChildProxy> children;
  // One line for each setting that is not applied, and one while verification is off: shown at
  // every start, since validation does not refuse them (a file that loaded before still loads).
  std::vector<std::string> warnings;
};

Connections connectionSettings(const Config& cfg);

}  // namespace ostvane::config
