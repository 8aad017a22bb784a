#pragma once
// Environment variables, the environment children start with, and the host name.

#include <optional>
#include <string>
#include <vector>

#include "platform/error.hpp"

namespace ostvane::env {

// The variable's value; empty when unset.
std::string get(const char* name);
// std::nullopt when unset (an empty value is still a value).
std::optional<std::string> lookup(const char* name);

// The proxy the configuration gives the package managers. Empty texts: that variable is left out.
struct ChildProxy {
  std::string http;     // http_proxy, credentials included
  std::string https;    // https_proxy, credentials included
  std::string noProxy;  // no_proxy
};

// Set once at start, before any thread or child: from then on children get exactly these proxy
// variables (http_proxy, https_proxy, no_proxy) in place of any of the agent's own, in either
// letter case. None (or never called): children keep the agent's.
void setChildProxy(std::optional<ChildProxy> proxy);

// The environment every child process starts with: this process's own, less the variables
// that carry the agent's secrets (the registration token), which no host program needs, and
// less LANGUAGE, with the configuration's proxy when one was set, and with
// DEBIAN_FRONTEND=noninteractive, NEEDRESTART_MODE=a, APT_LISTCHANGES_FRONTEND=none and
// LC_ALL=C.UTF-8 in place of any of the agent's own. The entries point into the environment (or
// into the stored proxy) and are meant for the spawn at hand; nullptr ends the list.
std::vector<char*> childEnvironment();

Result<std::string> hostname();

}  // namespace ostvane::env
