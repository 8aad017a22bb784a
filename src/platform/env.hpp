#pragma once
// Environment variables and the host name.

#include <optional>
#include <string>

#include "platform/error.hpp"

namespace ostvane::env {

// The variable's value; empty when unset.
std::string get(const char* name);
// std::nullopt when unset (an empty value is still a value).
std::optional<std::string> lookup(const char* name);

Result<std::string> hostname();

}  // namespace ostvane::env
