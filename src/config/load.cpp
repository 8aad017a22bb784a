/*
 * Builds the configuration the agent runs with by laying sparse records over the built-in
 * defaults. The environment, the command line and an existing file each yield a Config holding
 * what they give, and mergeConfig copies the given parts onto the result, so the layer merged last
 * wins. Validation waits for the last merge, since one layer alone may lack required values such
 * as the server URL.
 */
#include "config/config.hpp"
#include "config/file_format.hpp"
#include "platform/env.hpp"
#include "platform/files.hpp"

namespace ostvane::config {
namespace {

// Far more than any configuration needs; a larger file is not one the agent wrote.
constexpr std::size_t kMaxFileBytes = std::size_t{1} << 20;

}  // namespace

Result<Config> Load(const std::string& path, const CLIFlags* flags) {
  // 1. Built-in defaults: the base of every load.
  Config config = getDefaultConfig();
  // 2. The file. Any problem with it is silent: the agent runs on the layers that remain.
  if (auto fromFile = loadFromFile(path)) mergeConfig(config, *fromFile);
  // 3. Environment variables.
  mergeConfig(config, loadFromEnv());
  // 4. Command-line flags.
  if (flags != nullptr) mergeConfig(config, loadFromFlags(*flags));

  if (auto valid = validateConfig(config); !valid) return wrap("invalid configuration", valid.error());
  return config;
}

Result<Config> loadFromFile(const std::string& path) {
  // The directory is created even on a plain load, and a failure here returns before the file is
  // tried. Load drops that error, while a direct caller receives it.
  if (auto made = files::makeDirs(files::dirName(path), 0755); !made) {
    return wrap("failed to create config directory", made.error());
  }
  auto data = files::readFile(path, kMaxFileBytes);
  if (!data) {
    // A missing file counts as success. Load merges these defaults onto the same defaults, which
    // leaves its result unchanged.
    if (files::isNotFound(data.error())) return getDefaultConfig();
    return wrap("failed to read config", data.error());
  }
  auto config = decodeConfig(*data);
  if (!config) return wrap("failed to parse config", config.error());
  return config;
}

// An empty variable counts as unset, so it cannot clear a value that the file gave.
Config loadFromEnv() {
  Config c;
  if (auto v = env::get("OSTVANE_SERVER_URL"); !v.empty()) c.ServerURL = v;
  if (auto v = env::get("OSTVANE_REGISTRATION_TOKEN"); !v.empty()) c.RegistrationToken = v;
  if (auto v = env::get("OSTVANE_HTTP_PROXY"); !v.empty()) {
    // A proxy address from the environment also turns the proxy on, because connectionSettings
    // ignores the addresses while Enabled is false.
    c.Proxy.Enabled = true;
    c.Proxy.HTTP = v;
  }
  if (auto v = env::get("OSTVANE_HTTPS_PROXY"); !v.empty()) {
    c.Proxy.Enabled = true;
    c.Proxy.HTTPS = v;
  }
  if (auto v = env::get("OSTVANE_NO_PROXY"); !v.empty()) c.Proxy.NoProxy = v;
  if (auto v = env::get("OSTVANE_LOG_LEVEL"); !v.empty()) c.Logging.Level = v;
  if (auto v = env::get("OSTVANE_ORGANIZATION"); !v.empty()) c.Organization = v;
  if (auto v = env::get("OSTVANE_DISPLAY_NAME"); !v.empty()) c.DisplayName = v;
  return c;
}

Config loadFromFlags(const CLIFlags& flags) {
  Config c;
  c.ServerURL = flags.ServerURL;
  c.RegistrationToken = flags.RegistrationToken;
  // ProxyNoProxy takes effect only together with a proxy address; without one the record stays
  // empty and mergeConfig keeps the proxy of the layers below.
  if (!flags.ProxyHTTP.empty() || !flags.ProxyHTTPS.empty()) {
    c.Proxy = {.Enabled = true, .HTTP = flags.ProxyHTTP, .HTTPS = flags.ProxyHTTPS,
               .NoProxy = flags.ProxyNoProxy, .Username = "", .Password = ""};
  }
  c.Logging.Level = flags.LogLevel;
  // mergeConfig takes any tag list that is present, even an empty one, so an empty list is held
  // back here to keep the tags of the layers below.
  if (flags.Tags && !flags.Tags->empty()) c.Tags = flags.Tags;
  c.Organization = flags.Organization;
  c.DisplayName = flags.DisplayName;
  c.TLS.InsecureSkipVerify = flags.InsecureTLS;
  return c;
}

// Plain fields count as given when not empty; the nested records replace the target's whole.
void mergeConfig(Config& target, const Config& source) {
  if (!source.ServerURL.empty()) target.ServerURL = source.ServerURL;
  if (!source.RegistrationToken.empty()) target.RegistrationToken = source.RegistrationToken;
  // Zero stands for not given: a file with check_in_interval 0 keeps the default, and
  // validateConfig does not see the 0.
  if (source.CheckInInterval != 0) target.CheckInInterval = source.CheckInInterval;
  if (!source.AgentID.isNil()) target.AgentID = source.AgentID;
  if (!source.Token.empty()) target.Token = source.Token;
  if (!source.RefreshToken.empty()) target.RefreshToken = source.RefreshToken;
  if (source.Network != NetworkConfig{}) target.Network = source.Network;
  if (source.Proxy != ProxyConfig{}) target.Proxy = source.Proxy;
  if (source.TLS != TLSConfig{}) target.TLS = source.TLS;
  if (source.Logging != LoggingConfig{}) target.Logging = source.Logging;
  if (source.Tags) target.Tags = source.Tags;
  if (source.Metadata) {
    // Metadata is joined key by key, while Tags are replaced whole: a=1, b=2 in the target and
    // b=3, c=4 in the source give a=1, b=3, c=4.
    if (!target.Metadata) target.Metadata.emplace();
    for (const auto& [key, value] : *source.Metadata) (*target.Metadata)[key] = value;
  }
  if (!source.DisplayName.empty()) target.DisplayName = source.DisplayName;
  if (!source.Organization.empty()) target.Organization = source.Organization;
  if (source.OutboxMaxReports) target.OutboxMaxReports = source.OutboxMaxReports;
  if (source.OutboxMaxBytes) target.OutboxMaxBytes = source.OutboxMaxBytes;
  if (source.APTLockTimeout) target.APTLockTimeout = source.APTLockTimeout;
  if (source.HostProgramTimeout) target.HostProgramTimeout = source.HostProgramTimeout;
  if (source.ScanTimeout) target.ScanTimeout = source.ScanTimeout;
  // Always the source's value: no layer but the file sets it, so rapid polling never survives
  // a restart.
  target.RapidPollingEnabled = source.RapidPollingEnabled;
  if (!source.RapidPollingUntil.isZero()) target.RapidPollingUntil = source.RapidPollingUntil;
}

}  // namespace ostvane::config
