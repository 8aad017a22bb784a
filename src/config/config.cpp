#include "config/config.hpp"

#include "config/file_format.hpp"
#include "platform/files.hpp"

namespace ostvane::config {

Config getDefaultConfig() {
  Config c;
  c.ServerURL = "http://localhost:8080";
  c.CheckInInterval = 300;
  c.Network = {.Timeout = 30 * kSecond, .RetryCount = 3, .RetryDelay = 5 * kSecond, .MaxIdleConn = 10};
  c.Logging = {.Level = "info", .File = "", .MaxSize = 100, .MaxBackups = 3, .MaxAge = 28};
  c.Tags.emplace();
  c.Metadata.emplace();
  return c;
}

// The file holds tokens: it is replaced atomically (a crash never leaves half a file, which
// would load as the defaults and lose the identity) and always ends with mode 0600.
Status Config::Save(const std::string& path) const {
  auto data = encodeConfig(*this);
  if (!data) return wrap("failed to marshal config", data.error());
  if (auto written = files::replaceFile(path, *data); !written) {
    return wrap("failed to write config", written.error());
  }
  return ok();
}

std::chrono::seconds Config::HostProgramTimeLimit() const {
  return std::chrono::seconds(HostProgramTimeout.value_or(kDefaultHostProgramTimeout));
}

std::chrono::seconds Config::ScanTimeLimit() const { return std::chrono::seconds(ScanTimeout.value_or(kDefaultScanTimeout)); }

bool Config::IsRegistered() const { return !AgentID.isNil() && !Token.empty(); }

bool Config::HasRegistrationToken() const { return !RegistrationToken.empty(); }

bool Config::NeedsRegistration() const { return !IsRegistered(); }

}  // namespace ostvane::config
