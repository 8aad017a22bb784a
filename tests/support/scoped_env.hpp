#pragma once
// Sets or unsets one environment variable for the life of the object, then restores it.

#include <optional>
#include <string>

namespace ostvane::testing {

class ScopedEnv {
 public:
  // value std::nullopt unsets the variable.
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// None of the machine's own proxy or trust-store variables, in either letter case, for as long
// as it lives: what a test of connections sees is what the test sets.
struct WithoutMachineNetworkSettings {
  ScopedEnv httpProxy{"HTTP_PROXY", std::nullopt};
  ScopedEnv httpProxyLower{"http_proxy", std::nullopt};
  ScopedEnv httpsProxy{"HTTPS_PROXY", std::nullopt};
  ScopedEnv httpsProxyLower{"https_proxy", std::nullopt};
  ScopedEnv noProxy{"NO_PROXY", std::nullopt};
  ScopedEnv noProxyLower{"no_proxy", std::nullopt};
  ScopedEnv allProxy{"ALL_PROXY", std::nullopt};
  ScopedEnv allProxyLower{"all_proxy", std::nullopt};
  ScopedEnv certFile{"SSL_CERT_FILE", std::nullopt};
  ScopedEnv certDir{"SSL_CERT_DIR", std::nullopt};
};

}  // namespace ostvane::testing
