#include "platform/env.hpp"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/os_error.hpp"

namespace ostvane::env {

std::string get(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

std::optional<std::string> lookup(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

Result<std::string> hostname() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return fail("hostname: " + os::errnoText(errno));
  return std::string(name);
}

}  // namespace ostvane::env
