/*
 * Checks a fully merged configuration and returns the first broken rule as an error, or ok when
 * all hold; it changes nothing and fills in no defaults.
 */
#include <fmt/printf.h>

#include "config/config.hpp"

namespace ostvane::config {

// The first failing check gives the error; none of these wraps a cause.
Status validateConfig(const Config& c) {
  if (c.ServerURL.empty()) return fail("server_url is required");
  // Both limits are inclusive: 30 and 3600 pass, 29 and 3601 fail.
  if (c.CheckInInterval < 30) return fail("check_in_interval must be at least 30 seconds");
  if (c.CheckInInterval > 3600) return fail("check_in_interval cannot exceed 3600 seconds (1 hour)");
  if (c.Network.Timeout <= 0) return fail("network timeout must be positive");
  if (c.Network.RetryCount < 0 || c.Network.RetryCount > 10) {
    return fail("retry_count must be between 0 and 10");
  }
  // Optional settings: given, each must be above zero.
  const std::pair<const char*, const std::optional<std::int64_t>&> settings[] = {
      {"outbox_max_reports must be a positive number", c.OutboxMaxReports},
      {"outbox_max_bytes must be a positive number", c.OutboxMaxBytes},
      {"apt_lock_timeout must be a positive number of seconds", c.APTLockTimeout},
      {"host_program_timeout must be a positive number of seconds", c.HostProgramTimeout},
      {"scan_timeout must be a positive number of seconds", c.ScanTimeout},
  };
  // An unset optional is skipped. A scan_timeout of 0 gives "scan_timeout must be a positive
  // number of seconds, not 0".
  for (const auto& [rule, value] : settings) {
    if (value && *value <= 0) return fail(fmt::sprintf("%s, not %d", rule, *value));
  }
  const std::string& level = c.Logging.Level;
  // An empty level passes. The names are compared exactly, so "INFO" is refused.
  if (!level.empty() && level != "debug" && level != "info" && level != "warn" && level != "error") {
    return fail(fmt::sprintf("invalid log level: %s", level));
  }
  return ok();
}

}  // namespace ostvane::config
