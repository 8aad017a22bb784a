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

// The environment every child process starts with: this process's own, less the variables
// that carry the agent's secrets (the registration token), which no host program needs. The
// entries point into the environment and are meant for the spawn at hand; nullptr ends the list.
std::vector<char*> childEnvironment();

Result<std::string> hostname();

}  // namespace ostvane::env
