/*
 * Turns the requested minutes into an end time and keeps the rapid polling state in the shared
 * configuration. Both handlers change the configuration in memory, save it, send a command log and
 * then an extra check-in, in that order, so the check-in carries the state already set. A failed
 * save, report or check-in does not stop the steps after it, and the change in memory stands.
 */
#include "agent/heartbeat.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "agent/check_in_metrics.hpp"
#include "agent/save_config.hpp"
#include "platform/log.hpp"

namespace ostvane::agent {
namespace {

constexpr std::int64_t kDefaultMinutes = 10;
constexpr std::int64_t kFirstSecond = -62135596800;  // 0001-01-01T00:00:00Z
constexpr std::int64_t kLastSecond = 253402300799;   // 9999-12-31T23:59:59Z

// The Unix second at which the wall clock of the local zone reads utcSecond's UTC reading.
std::int64_t localWallClock(std::int64_t utcSecond) {
  // With an offset of +3600 the last allowed second, 253402300799, becomes 253402297199, which
  // reads 23:59:59 in that zone.
  return utcSecond - Time::fromUnix(utcSecond, 0).local().offsetSeconds();
}

// The result is success for both handlers, since the switch in memory has been made by the time
// they call this.
void reportCommand(CommandContext& context, const std::string& commandID, const char* action, std::string stdoutText,
                   const char* failureFormat) {
  sendCommandLog(context,
                 client::LogReport{.CommandID = commandID,
                                   .Action = action,
                                   .Result = "success",
                                   .Stdout = std::move(stdoutText)},
                 failureFormat);
}

// The extra check-in that tells the server the new state; the commands of its reply are left
// for the loop's next cycle.
void sendImmediateCheckIn(Environment& env, client::Client& apiClient, const config::Config& cfg,
                          std::map<std::string, json::Any> metadata) {
  log::line("[Heartbeat] Sending immediate check-in to update status");
  // Without metrics there is no check-in at all.
  auto metrics = env.lightweightMetrics();
  if (!metrics) {
    log::printf(log::Level::warning, "[Heartbeat] Failed to get system metrics for immediate check-in: %s", metrics.error().message());
    return;
  }
  client::SystemMetrics record = toSystemMetrics(*metrics);
  // Replaces any metadata toSystemMetrics may have set.
  record.Metadata = std::move(metadata);
  if (auto reply = apiClient.GetCommands(cfg.AgentID, &record); !reply) {
    log::printf(log::Level::warning, "[Heartbeat] Failed to send immediate check-in: %s", reply.error().message());
  } else {
    log::line("[Heartbeat] Immediate check-in sent successfully");
  }
}

}  // namespace

std::int64_t heartbeatMinutes(const json::AnyMap& params) {
  if (!params) return kDefaultMinutes;
  auto entry = params->find("duration_minutes");
  if (entry == params->end() || !entry->second.isNumber()) return kDefaultMinutes;
  // The fraction is dropped before the range tests: 2.9 gives 2 and -2.9 gives -2.
  const double minutes = std::trunc(entry->second.asDouble());
  // 2^63 is exactly representable; every double below it converts without overflow.
  constexpr double kLimit = 9223372036854775808.0;
  if (minutes >= kLimit) return std::numeric_limits<std::int64_t>::max();
  // -2^63 itself fits the type, so only values below it are saturated, whereas 2^63 does not fit
  // and is caught by the >= above.
  if (minutes < -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(minutes);
}

Time heartbeatEnd(const Time& now, std::int64_t minutes) {
  std::int64_t offsetSeconds = 0;
  std::int64_t end = 0;
  // The builtins report overflow where plain signed arithmetic would be undefined. If the
  // multiplication overflows, the addition is skipped and end stays 0, so the tests below need the
  // sign of minutes to pick the bound.
  const bool overflow = __builtin_mul_overflow(minutes, std::int64_t{60}, &offsetSeconds) ||
                        __builtin_add_overflow(now.unixSeconds(), offsetSeconds, &end);
  // The bounds are shifted to the local zone because the end is written in local time: with a
  // bound in UTC, a zone ahead of UTC could reach the year 10000.
  const std::int64_t last = localWallClock(kLastSecond);
  const std::int64_t first = localWallClock(kFirstSecond);
  if ((overflow && minutes > 0) || end > last) return Time::fromUnix(last, 0).local();
  if (overflow || end < first) return Time::fromUnix(first, 0).local();
  // An end within the bounds keeps the nanoseconds of now: 10 minutes add 600 seconds and nothing
  // else.
  return Time::fromUnix(end, now.nanos()).local();
}

Status handleEnableHeartbeat(CommandContext& context, const client::Command& command) {
  Environment& env = context.env;
  config::Config& cfg = context.cfg;
  const std::int64_t minutes = heartbeatMinutes(command.Params);
  const Time until = heartbeatEnd(env.now(), minutes);
  log::printf("[Heartbeat] Enabling rapid polling for %d minutes (expires: %s)", minutes, until.formatRFC3339());

  cfg.RapidPollingEnabled = true;
  cfg.RapidPollingUntil = until;
  if (auto saved = saveConfig(cfg, env.savePath()); !saved) {
    log::printf(log::Level::warning, "[Heartbeat] Warning: Failed to save config: %s", saved.error().message());
  }
  reportCommand(context, command.ID, "enable_heartbeat", fmt::format("Heartbeat enabled for {} minutes", minutes),
                "[Heartbeat] Failed to report heartbeat enable: %s");
  sendImmediateCheckIn(env, context.apiClient, cfg,
                       {{"rapid_polling_enabled", true}, {"rapid_polling_until", until.formatRFC3339()}});
  log::line("[Heartbeat] Rapid polling enabled successfully");
  return ok();
}

Status handleDisableHeartbeat(CommandContext& context, const client::Command& command) {
  Environment& env = context.env;
  config::Config& cfg = context.cfg;
  log::line("[Heartbeat] Disabling rapid polling");
  cfg.RapidPollingEnabled = false;
  cfg.RapidPollingUntil = Time();
  if (auto saved = saveConfig(cfg, env.savePath()); !saved) {
    log::printf(log::Level::warning, "[Heartbeat] Warning: Failed to save config: %s", saved.error().message());
  }
  reportCommand(context, command.ID, "disable_heartbeat", "Heartbeat disabled",
                "[Heartbeat] Failed to report heartbeat disable: %s");
  // The end time is sent as an empty string, so both handlers send the same two keys.
  sendImmediateCheckIn(env, context.apiClient, cfg, {{"rapid_polling_enabled", false}, {"rapid_polling_until", ""}});
  log::line("[Heartbeat] Rapid polling disabled successfully");
  return ok();
}

}  // namespace ostvane::agent
