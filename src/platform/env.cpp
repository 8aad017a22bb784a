#include "platform/env.hpp"

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <span>
#include <string_view>

#include "platform/os_error.hpp"

extern char** environ;

namespace ostvane::env {
namespace {

// Read once by the configuration and sent at registration only: apt, dnf, sudo and the
// inventory programs never see it, and so cannot pass it on or record it.
constexpr std::string_view kWithheldFromChildren[] = {"OSTVANE_REGISTRATION_TOKEN"};

// The proxy variables a configured proxy replaces, in both letter cases: one left over from the
// agent's own environment would win over the configured one in some programs.
constexpr std::string_view kProxyVariables[] = {"http_proxy", "https_proxy", "no_proxy",
                                                "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY"};

// Every child starts with these in place of any of the agent's own: no package manager (nor
// dpkg, debconf, needrestart or apt-listchanges below it) stops to ask a question that nobody
// is there to answer, and every program writes its messages, headings and numbers as the agent
// reads them (apt's "dpkg was interrupted", df's "1.5G"), whatever language the host speaks.
constexpr std::string_view kChildSettings[] = {"DEBIAN_FRONTEND=noninteractive", "NEEDRESTART_MODE=a",
                                               "APT_LISTCHANGES_FRONTEND=none", "LC_ALL=C.UTF-8"};

// Translations chosen by this one outlive LC_ALL in gettext: left out, so C.UTF-8's English holds.
constexpr std::string_view kLanguageList = "LANGUAGE";

// The name of a "name=value" entry; an entry without "=" has none and is passed on as it is.
std::string_view nameOf(std::string_view entry) {
  const std::size_t equals = entry.find('=');
  return equals == std::string_view::npos ? std::string_view() : entry.substr(0, equals);
}

bool listed(std::string_view name, std::span<const std::string_view> names) {
  return std::ranges::find(names, name) != names.end();
}

bool listedSetting(std::string_view name, std::span<const std::string_view> settings) {
  return std::ranges::any_of(settings, [name](std::string_view setting) { return nameOf(setting) == name; });
}

// "name=value" entries of the configured proxy; absent until setChildProxy.
std::optional<std::vector<std::string>>& childProxyEntries() {
  static std::optional<std::vector<std::string>> entries;
  return entries;
}

// Whether the agent's own entry reaches a child: not a secret, not LANGUAGE, and not one that a
// setting of the agent's replaces.
bool passedOn(const char* entry) {
  const std::string_view name = nameOf(entry);
  if (name.empty()) return true;
  if (listed(name, kWithheldFromChildren) || listedSetting(name, kChildSettings) || name == kLanguageList) return false;
  return !(childProxyEntries() && listed(name, kProxyVariables));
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

void setChildProxy(std::optional<ChildProxy> proxy) {
  if (!proxy) {
    childProxyEntries().reset();
    return;
  }
  std::vector<std::string> entries;
  if (!proxy->http.empty()) entries.push_back("http_proxy=" + proxy->http);
  if (!proxy->https.empty()) entries.push_back("https_proxy=" + proxy->https);
  if (!proxy->noProxy.empty()) entries.push_back("no_proxy=" + proxy->noProxy);
  childProxyEntries() = std::move(entries);
}

std::vector<char*> childEnvironment() {
  std::vector<char*> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (passedOn(*entry)) entries.push_back(*entry);
  }
  for (std::string_view setting : kChildSettings) entries.push_back(const_cast<char*>(setting.data()));
  if (auto& proxy = childProxyEntries()) {
    for (std::string& entry : *proxy) entries.push_back(entry.data());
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
