/*
 * Looks up the credentials for one registry in the Docker client's configuration file. Each lookup
 * reads the file afresh and tries the helper set for that host, then the general store, then the
 * file's own auths entries. Results keep three cases apart: credentials, an empty value when none
 * are known, and an error when reading, asking or decoding fails. Host names from the caller and
 * from the file go through registryHost before they are compared.
 */
#include "scanner/docker_credentials.hpp"

#include <unistd.h>

#include <chrono>

#include <fmt/printf.h>

#include "platform/env.hpp"
#include "platform/files.hpp"
#include "platform/json.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"
#include "scanner/base64.hpp"

namespace ostvane::scanner {
namespace {

constexpr std::size_t kConfigLimit = 1 << 20;
// A helper asks a keyring or a cloud service; one that hangs must not hold up the scan.
constexpr std::chrono::seconds kHelperTimeLimit{10};

using Found = std::optional<RegistryCredentials>;

// "https://host:5000/v1/" and "host:5000" name the same registry; the public registry's
// other names are its historical one.
std::string registryHost(std::string_view key) {
  for (std::string_view scheme : {"https://", "http://"}) {
    if (key.starts_with(scheme)) key.remove_prefix(scheme.size());
  }
  key = key.substr(0, key.find('/'));
  if (key == "docker.io" || key == "registry-1.docker.io") return "index.docker.io";
  return std::string(key);
}

// A helper is a program beside the others on PATH: a name that could reach elsewhere (a path,
// an option) is refused.
bool plainHelperName(std::string_view name) {
  if (name.empty() || name.front() == '.' || name.front() == '-') return false;
  for (char c : name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                         c == '_' || c == '.';
    if (!allowed) return false;
  }
  return true;
}

// The server name reaches the helper on standard input exactly as the caller gave it, not in its
// registryHost form. An empty result means the helper does not know the registry; any other
// failure is an error.
Result<Found> askHelper(const std::string& helper, std::string_view serverName) {
  if (!plainHelperName(helper)) {
    return fail(fmt::sprintf("credential helper name %s is not a plain program name", text::quote(helper)));
  }
  const std::string program = "docker-credential-" + helper;
  auto ran = process::run({.argv = {program, "get"}, .capture = process::Capture::stdoutOnly,
                           .input = std::string(serverName), .timeLimit = kHelperTimeLimit});
  if (!ran) return wrap("credential helper " + program, ran.error());
  if (!ran->exit.success()) {
    // The protocol's answer for a registry the store does not know.
    if (ran->output.find("credentials not found") != std::string::npos) return Found();
    return fail(fmt::sprintf("credential helper %s failed: %s", program, ran->exit.describe()));
  }
  auto doc = json::parseFirst(ran->output);
  RegistryCredentials found;
  if (doc && doc->isObject()) {
    json::ObjectReader reader(*doc);
    reader.read("Username", found.username);
    reader.read("Secret", found.password);
    // Drops a username that was read before a field of the wrong type. Output that is not a JSON
    // object leaves found empty too, so the password check below catches both.
    if (!reader.ok()) found = {};
  }
  if (found.password.empty()) return fail(fmt::sprintf("credential helper %s printed no credentials", program));
  // A helper hands an identity token over as the secret of the user "<token>".
  if (found.username == "<token>") {
    return Found(RegistryCredentials{.username = {}, .password = {}, .identityToken = found.password});
  }
  return Found(std::move(found));
}

// An identity token wins over "auth" when the entry has both. An entry with neither gives an empty
// result, not an error.
Result<Found> fromAuthEntry(const json::Document& entry, const std::string& host,
                                                         const std::string& path) {
  const Error invalid(fmt::sprintf("the auths entry for %s in %s is not base64 of user:password", host, path));
  if (!entry.isObject()) return fail(invalid);
  json::ObjectReader reader(entry);
  std::string auth, identityToken;
  reader.read("auth", auth);
  reader.read("identitytoken", identityToken);
  if (!reader.ok()) return fail(invalid);
  if (!identityToken.empty()) {
    return Found(RegistryCredentials{.username = {}, .password = {}, .identityToken = identityToken});
  }
  if (auth.empty()) return Found();
  auto decoded = base64Decode(auth);
  // A failed decode is treated like a missing colon. The first colon splits, so "user:pa:ss" gives
  // the password "pa:ss"; an empty user name is refused, while an empty password is accepted.
  const std::size_t colon = decoded ? decoded->find(':') : std::string::npos;
  if (colon == std::string::npos || colon == 0) return fail(invalid);
  return Found(RegistryCredentials{
      .username = decoded->substr(0, colon), .password = decoded->substr(colon + 1), .identityToken = {}});
}

}  // namespace

// A variable that is set but empty counts as unset. The empty path returned at the end makes
// lookup report no credentials.
std::string dockerConfigPath() {
  if (auto dir = env::lookup("DOCKER_CONFIG"); dir && !dir->empty()) return *dir + "/config.json";
  if (auto home = env::lookup("HOME"); home && !home->empty()) return *home + "/.docker/config.json";
  if (::geteuid() == 0) return "/root/.docker/config.json";
  return {};
}

Result<Found> DockerCredentials::lookup(std::string_view serverName) const {
  if (configPath_.empty()) return Found();
  auto content = files::readFile(configPath_, kConfigLimit);
  if (!content) {
    // A missing file just means that no credentials are configured; other read failures are
    // reported.
    if (files::isNotFound(content.error())) return Found();
    return wrap("failed to read registry credentials", content.error());
  }
  auto doc = json::parseFirst(*content);
  if (!doc || !doc->isObject()) {
    return fail(fmt::sprintf("failed to read registry credentials: %s is not a JSON object", configPath_));
  }
  const std::string host = registryHost(serverName);
  json::ObjectReader reader(*doc);
  json::StringMap helpers;
  std::string store;
  reader.read("credHelpers", helpers);
  reader.read("credsStore", store);
  if (!reader.ok()) return wrap("failed to read registry credentials from " + configPath_, reader.error());

  if (helpers) {
    for (const auto& [key, helper] : *helpers) {
      // The first key for this host settles the lookup: even when its helper knows nothing or
      // fails, the store and the auths entries are not tried.
      if (registryHost(key) == host) return askHelper(helper, serverName);
    }
  }
  if (!store.empty()) {
    auto stored = askHelper(store, serverName);
    // Passes on an error or found credentials; only an empty answer from the store falls through
    // to the auths entries.
    if (!stored || *stored) return stored;
  }
  const json::Document* auths = reader.find("auths");
  if (auths == nullptr || !auths->isObject()) return Found();
  for (const auto& [key, entry] : auths->members()) {
    if (registryHost(key) == host) return fromAuthEntry(entry, host, configPath_);
  }
  return Found();
}

}  // namespace ostvane::scanner
