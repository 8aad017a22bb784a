#pragma once
// Registry credentials from the Docker client configuration of the user the agent runs as,
// read-only: "auths" entries (base64 user:password, or an identity token) and credential
// helpers ("credHelpers" per registry, "credsStore" for all), run as
// `docker-credential-<helper> get` with the registry's name on standard input. No error text
// ever quotes a secret, an auth entry or what a helper printed.

#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace ostvane::scanner {

struct RegistryCredentials {
  std::string username;
  std::string password;
  std::string identityToken;  // traded at the token service for access tokens, in place of a password
};

// $DOCKER_CONFIG/config.json, else $HOME/.docker/config.json, else /root/.docker/config.json
// when running as root; empty when none applies.
std::string dockerConfigPath();

// The name the configuration and the helpers know a registry by: the public registry's
// historical URL for it, the host (with its port) for any other.
inline constexpr std::string_view kPublicRegistryServer = "https://index.docker.io/v1/";

class DockerCredentials {
 public:
  explicit DockerCredentials(std::string configPath) : configPath_(std::move(configPath)) {}

  // The credentials for the registry of that server name; nothing when the configuration has
  // none (no file, no entry, or a helper that knows none). The file is read at every call.
  Result<std::optional<RegistryCredentials>> lookup(std::string_view serverName) const;

 private:
  std::string configPath_;
};

}  // namespace ostvane::scanner
