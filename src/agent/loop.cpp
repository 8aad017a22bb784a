/*
 * Repeats one cycle for as long as the process lives, and carries its state from cycle to cycle in
 * one object. A check-in that succeeds is the gate: only then are the kept reports flushed and the
 * received commands dispatched, while a failed one is recorded and the cycle goes on to its
 * ordinary sleep. The configuration is held by reference, and its rapid polling fields are read
 * both when the metrics are built and when the closing sleep is chosen; either step may clear
 * them. A renewed token replaces the shared client, so all later requests use it.
 */
#include "agent/loop.hpp"

#include <new>
#include <string>

#include "agent/check_in_metrics.hpp"
#include "agent/outbox_flush.hpp"
#include "agent/save_config.hpp"
#include "agent/system_info_report.hpp"
#include "agent/token_renewal.hpp"
#include "agent/version.hpp"
#include "cache/local_cache.hpp"
#include "config/connections.hpp"
#include "platform/http_url.hpp"
#include "platform/log.hpp"
#include "platform/memory.hpp"

namespace ostvane::agent {
namespace {

constexpr std::int64_t kRapidPollingSeconds = 5;
const std::string kRule(66, '=');

// Called once, from the constructor: the time limit and the registry proxy are read from cfg at
// that moment, not again for each scan.
Scanners makeScanners(const config::Config& cfg, OutputSink& terminal) {
  Scanners scanners{.apt = scanner::APTScanner(terminal, cfg.ScanTimeLimit()),
                    .dnf = scanner::DNFScanner(cfg.ScanTimeLimit()), .docker = nullptr};
  // Without a container engine the scan command simply gets no Docker scanner.
  if (auto docker = scanner::NewDockerScanner(terminal, config::connectionSettings(cfg).registry.proxy)) {
    scanners.docker = std::move(*docker);
  }
  return scanners;
}

// Each bound is taken over on its own: a setting that is absent leaves the default of OutboxLimits
// in place for that bound alone.
cache::OutboxLimits outboxLimits(const config::Config& cfg) {
  cache::OutboxLimits limits;
  if (cfg.OutboxMaxReports) limits.maxReports = static_cast<std::size_t>(*cfg.OutboxMaxReports);
  if (cfg.OutboxMaxBytes) limits.maxBytes = static_cast<std::uint64_t>(*cfg.OutboxMaxBytes);
  return limits;
}

}  // namespace

void logStartBanner(const config::Config& cfg) {
  log::printf("🚩 Ostvane Agent v%s starting...\n", agentVersion);
  log::line(kRule);
  log::printf("📋 AGENT ID: %s", cfg.AgentID.str());
  log::printf("🌐 SERVER: %s", http::url::redact(cfg.ServerURL));
  log::printf("⏱️  CHECK-IN INTERVAL: %ds", cfg.CheckInInterval);
  log::line(kRule);
  log::line("💡 Tip: Use this Agent ID to identify this agent in the web UI");
  log::line("");
}

// env and loop live on this frame, and the loop keeps references to env, cfg and terminal. That
// holds because the cycle below never ends; code that lets this function return must keep
// [[noreturn]] true or drop it.
void runAgent(config::Config& cfg, OutputSink& terminal) {
  logStartBanner(cfg);
  HostEnvironment env(cfg.HostProgramTimeLimit());
  CheckInLoop loop(cfg, env, std::make_shared<http::Transport>(config::connectionSettings(cfg).server), terminal,
                   cache::kCacheDir);
  for (;;) loop.runCycle();
}

// With an end of 12:00:00, a call at 11:59:58 returns 5. A call at 12:00:01 clears both fields,
// saves them and returns the configured interval. At exactly 12:00:00 neither comparison holds:
// the configured interval is returned and the fields stay for a later call to clear.
std::int64_t getCurrentPollingInterval(config::Config& cfg, Environment& env) {
  if (cfg.RapidPollingEnabled) {
    const Time now = env.now();
    if (now.before(cfg.RapidPollingUntil)) return kRapidPollingSeconds;
    if (now.after(cfg.RapidPollingUntil)) {
      cfg.RapidPollingEnabled = false;
      cfg.RapidPollingUntil = Time();
      // A failed save is only a warning, because the mode is already off in memory and the
      // interval returned below does not depend on the file.
      if (auto saved = saveConfig(cfg, env.savePath()); !saved) {
        log::printf(log::Level::warning, "Warning: Failed to cleanup expired rapid polling mode: %s", saved.error().message());
      }
    }
  }
  return cfg.CheckInInterval;
}

// Members are initialised in the order the class declares them, not in the order written here.
// outbox_ reads stateDir and checkIns_ then moves it away, so outbox_ must stay declared before
// checkIns_.
CheckInLoop::CheckInLoop(config::Config& cfg, Environment& env, std::shared_ptr<http::Transport> transport,
                         OutputSink& terminal, std::string stateDir)
    : cfg_(cfg),
      env_(env),
      apiClient_(cfg.ServerURL, cfg.Token, std::move(transport)),
      terminal_(terminal),
      scanners_(makeScanners(cfg, terminal)),
      outbox_(cache::GetOutboxDir(stateDir), outboxLimits(cfg)),
      checkIns_(std::move(stateDir)) {}

// Both sleeps lie outside the try block, so a cycle that ran out of memory still waits its
// interval instead of starting over at once.
void CheckInLoop::runCycle() {
  env_.sleepSeconds(env_.randomWaitSeconds());
  try {
    checkInAndRun();
  } catch (const std::bad_alloc&) {
    // Memory ran out past the edges that make it an error value: the cycle is lost, not the agent.
    log::line(log::Level::error, "Check-in cycle failed: out of memory");
  }
  // The interval is worked out after the commands have run, so a change they make to cfg_ already
  // counts for this sleep.
  env_.sleepSeconds(getCurrentPollingInterval(cfg_, env_));
}

void CheckInLoop::checkInAndRun() {
  reportSystemInfoWhenDue();
  log::printf("Checking in with server... (Agent v%s)", agentVersion);
  const std::optional<client::SystemMetrics> metrics = checkInMetrics();
  // Metrics that could not be gathered do not stop the check-in: it goes out with a null pointer
  // instead. The pointer refers to the local optional above, which outlives the call.
  if (auto commands = checkIn(metrics ? &*metrics : nullptr)) {
    flushOutbox(env_, apiClient_, cfg_.AgentID, outbox_);
    runCommands(*commands);
  }
}

void CheckInLoop::reportSystemInfoWhenDue() {
  // The age is counted from the last success: after 59 minutes the report is skipped, after 60 it
  // is sent.
  if (env_.now().sub(lastSystemInfoUpdate_) < kHour) return;
  log::line("Updating detailed system information...");
  auto reported = reportSystemInfo(env_, apiClient_, cfg_);
  // Done before the result is looked at, so the memory is given back after a failed report too.
  memory::releaseFreeMemory();
  if (!reported) {
    // Left unchanged, so the next cycle tries again.
    log::printf(log::Level::warning, "Failed to report system info: %s\n", reported.error().message());
    return;
  }
  // The clock is read afresh, so the hour starts when the report is finished, not when it began.
  lastSystemInfoUpdate_ = env_.now();
  log::line("✓ System information updated\n");
}

// Metadata is attached only while rapid polling is in force. The duration it gives is the time
// left, not the length of the whole period. Unlike getCurrentPollingInterval, this treats the
// exact end instant as already over.
std::optional<client::SystemMetrics> CheckInLoop::checkInMetrics() {
  auto gathered = env_.lightweightMetrics();
  if (!gathered) return std::nullopt;
  client::SystemMetrics metrics = toSystemMetrics(*gathered);
  if (cfg_.RapidPollingEnabled) {
    const Time now = env_.now();
    if (now.before(cfg_.RapidPollingUntil)) {
      metrics.Metadata = std::map<std::string, json::Any>{
          {"rapid_polling_enabled", true},
          {"rapid_polling_until", cfg_.RapidPollingUntil.formatRFC3339()},
          {"rapid_polling_duration_minutes", cfg_.RapidPollingUntil.sub(now) / kMinute},
      };
    } else {
      // Only in memory: getCurrentPollingInterval saves an end that passes later.
      cfg_.RapidPollingEnabled = false;
      cfg_.RapidPollingUntil = Time();
    }
  }
  return metrics;
}

// Renewal has three outcomes: an error means it was tried and failed, an empty optional means
// there is no new client and the first error stands, and a value is the client to retry with.
// There is one retry at most. Each path records exactly one success or failure before it returns.
std::optional<std::vector<client::Command>> CheckInLoop::checkIn(const client::SystemMetrics* metrics) {
  auto commands = apiClient_.GetCommands(cfg_.AgentID, metrics);
  if (commands) {
    checkIns_.recordSuccess(env_.now());
    return std::move(*commands);
  }

  auto renewed = renewTokenIfNeeded(apiClient_, cfg_, commands.error(), env_.savePath());
  if (!renewed) {
    log::printf(log::Level::error, "Check-in unsuccessful and token renewal failed: %s\n", renewed.error().message());
    recordFailure("token renewal failed: " + renewed.error().message());
    return std::nullopt;
  }
  if (!renewed->has_value()) {
    log::printf(log::Level::error, "Check-in unsuccessful: %s\n", commands.error().message());
    recordFailure(commands.error().message());
    return std::nullopt;
  }
  log::line("🔄 Retrying check-in with renewed token...");
  // Stored in the member, not in a local, so that this cycle's outbox flush and commands, and all
  // later cycles, use the renewed client.
  apiClient_ = std::move(**renewed);
  auto retried = apiClient_.GetCommands(cfg_.AgentID, metrics);
  if (!retried) {
    log::printf(log::Level::error, "Check-in unsuccessful even after token renewal: %s\n", retried.error().message());
    recordFailure(retried.error().message());
    return std::nullopt;
  }
  checkIns_.recordSuccess(env_.now());
  return std::move(*retried);
}

// Server replies quoted in an error could echo a credential: none of the agent's reaches the file.
void CheckInLoop::recordFailure(std::string_view error) {
  // The three tokens are read from cfg_ at each call, so the list follows a renewal that changed
  // them.
  checkIns_.recordFailure(env_.now(), error, {cfg_.Token, cfg_.RefreshToken, cfg_.RegistrationToken});
}

void CheckInLoop::runCommands(const std::vector<client::Command>& commands) {
  if (commands.empty()) {
    log::line("Check-in successful - no new commands");
    return;
  }
  log::printf("Check-in successful - received %d command(s)", commands.size());
  CommandContext context{env_, apiClient_, cfg_, scanners_, terminal_, outbox_};
  // Commands run one after another in the server's order. A std::bad_alloc that escapes one of
  // them is caught in runCycle, which ends the batch: the commands after it are not run in this
  // cycle.
  for (const client::Command& command : commands) {
    log::printf("Processing command: %s (%s)\n", command.Type, command.ID);
    dispatchCommand(context, command);
  }
  memory::releaseFreeMemory();
}

}  // namespace ostvane::agent
