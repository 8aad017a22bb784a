#pragma once
// The check-in loop: every cycle a random wait, the hourly host inventory, a check-in with the
// lightweight metrics (renewing an expired access token once), the commands received in their
// order, and a sleep of the polling interval.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "agent/dispatch.hpp"
#include "agent/environment.hpp"
#include "cache/outbox.hpp"
#include "cache/check_in_state.hpp"
#include "client/client.hpp"
#include "config/config.hpp"
#include "platform/http.hpp"
#include "platform/output.hpp"
#include "platform/time.hpp"

namespace ostvane::agent {

// The start banner, then cycles forever on the real host, the installers' lines on terminal.
[[noreturn]] void runAgent(config::Config& cfg, OutputSink& terminal);

void logStartBanner(const config::Config& cfg);

// 5 seconds while rapid polling is in force, else the configured interval; an expired rapid
// polling period is switched off and saved here.
std::int64_t getCurrentPollingInterval(config::Config& cfg, Environment& env);

// The state kept across cycles: one client on one transport (connections reused, also after a
// token renewal), the scanners, the time of the last successful inventory report, and in
// stateDir the check-in outcomes for -status and the outbox (its bounds from cfg).
class CheckInLoop {
 public:
  CheckInLoop(config::Config& cfg, Environment& env, std::shared_ptr<http::Transport> transport,
              OutputSink& terminal, std::string stateDir);

  void runCycle();
  const client::Client& apiClient() const { return apiClient_; }

 private:
  void checkInAndRun();  // the cycle between its two sleeps
  void reportSystemInfoWhenDue();
  std::optional<client::SystemMetrics> checkInMetrics();
  // The commands of this cycle's check-in, or std::nullopt after a failure that has been logged.
  std::optional<std::vector<client::Command>> checkIn(const client::SystemMetrics* metrics);
  void runCommands(const std::vector<client::Command>& commands);
  void recordFailure(std::string_view error);

  config::Config& cfg_;
  Environment& env_;
  client::Client apiClient_;
  OutputSink& terminal_;
  Scanners scanners_;
  cache::Outbox outbox_;
  Time lastSystemInfoUpdate_;
  cache::CheckInRecorder checkIns_;
};

}  // namespace ostvane::agent
