#include "platform/env.hpp"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "platform/os_error.hpp"

extern char** environ;

namespace ostvane::env {
namespace {

// Read once by the configuration and sent at registration only: apt, dnf, sudo and the
// inventory programs never see it, and so cannot pass it on or record it.
constexpr std::string_view kWithheldFromChildren[] = {"OSTVANE_REGISTRATION_TOKEN"};

bool withheld(std::string_view entry) {
  for (std::string_view name : kWithheldFromChildren) {
    if (entry.starts_with(name) && entry.size() > name.size() && entry[name.size()] == '=') return true;
  }
  return false;
}

}  // namespace

std::string get(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

std::optional<std::string> lookup(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::vector<char*> childEnvironment() {
  std::vector<char*> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (!withheld(*entry)) entries.push_back(*entry);
  }
  entries.push_back(nullptr);
  return entries;
}

Result<std::string> hostname() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return fail("hostname: " + os::errnoText(errno));
  return std::string(name);
}

}  // namespace ostvane::env
