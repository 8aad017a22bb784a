#pragma once
// The agent's one configuration record, its file form, and loading it from defaults, file,
// environment and command line.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/time.hpp"
#include "platform/uuid.hpp"

namespace ostvane::config {

inline constexpr const char* kDefaultConfigPath = "/etc/quorvel/config.json";
// How long apt-get waits for dpkg's lock (and the installer for apt's lists lock) when the file
// sets no apt_lock_timeout: longer than a daily unattended upgrade usually holds it.
inline constexpr std::int64_t kDefaultAPTLockTimeout = 300;  // seconds

struct NetworkConfig {
  Duration Timeout = 0;
  std::int64_t RetryCount = 0;
  Duration RetryDelay = 0;
  std::int64_t MaxIdleConn = 0;
  friend bool operator==(const NetworkConfig&, const NetworkConfig&) = default;
};

struct ProxyConfig {
  bool Enabled = false;
  std::string HTTP;
  std::string HTTPS;
  std::string NoProxy;
  std::string Username;
  std::string Password;
  friend bool operator==(const ProxyConfig&, const ProxyConfig&) = default;
};

struct TLSConfig {
  bool InsecureSkipVerify = false;
  std::string CertFile;
  std::string KeyFile;
  std::string CAFile;
  friend bool operator==(const TLSConfig&, const TLSConfig&) = default;
};

struct LoggingConfig {
  std::string Level;
  std::string File;
  std::int64_t MaxSize = 0;
  std::int64_t MaxBackups = 0;
  std::int64_t MaxAge = 0;
  friend bool operator==(const LoggingConfig&, const LoggingConfig&) = default;
};

// How long a read-only host program may run, in seconds, when the file does not say.
inline constexpr std::int64_t kDefaultHostProgramTimeout = 10;  // each inventory and metrics program
inline constexpr std::int64_t kDefaultScanTimeout = 15 * 60;    // apt-get update and each scanner listing

struct Config {
  std::string ServerURL;
  std::string RegistrationToken;
  Uuid AgentID;
  std::string Token;
  std::string RefreshToken;
  std::int64_t CheckInInterval = 0;  // seconds
  bool RapidPollingEnabled = false;
  Time RapidPollingUntil;
  NetworkConfig Network;
  ProxyConfig Proxy;
  TLSConfig TLS;
  LoggingConfig Logging;
  std::optional<std::vector<std::string>> Tags;  // absent: the layer carries no tag list
  std::optional<std::map<std::string, std::string>> Metadata;
  std::string DisplayName;
  std::string Organization;
  // Optional settings; unset, their defaults apply and the file leaves them out. The outbox's
  // bounds default to the outbox's own (1,000 reports, 64 MiB); the rest are seconds.
  std::optional<std::int64_t> OutboxMaxReports;
  std::optional<std::int64_t> OutboxMaxBytes;
  std::optional<std::int64_t> APTLockTimeout;
  std::optional<std::int64_t> HostProgramTimeout;
  std::optional<std::int64_t> ScanTimeout;

  std::chrono::seconds HostProgramTimeLimit() const;
  std::chrono::seconds ScanTimeLimit() const;
  // Writes the whole record as two-space indented JSON, replacing the file atomically (0600).
  Status Save(const std::string& path) const;
  bool IsRegistered() const;
  bool HasRegistrationToken() const;
  bool NeedsRegistration() const;
  std::int64_t APTLockTimeoutSeconds() const { return APTLockTimeout.value_or(kDefaultAPTLockTimeout); }
};

struct CLIFlags {
  std::string ServerURL;
  std::string RegistrationToken;
  std::string ProxyHTTP;
  std::string ProxyHTTPS;
  std::string ProxyNoProxy;
  std::string LogLevel;
  std::string ConfigFile;
  std::optional<std::vector<std::string>> Tags;
  std::string Organization;
  std::string DisplayName;
  bool InsecureTLS = false;
};

Config getDefaultConfig();
// flags may be null (no command-line layer).
Result<Config> Load(const std::string& path, const CLIFlags* flags);
Result<Config> loadFromFile(const std::string& path);
Config loadFromEnv();
Config loadFromFlags(const CLIFlags& flags);
void mergeConfig(Config& target, const Config& source);
Status validateConfig(const Config& config);

}  // namespace ostvane::config
