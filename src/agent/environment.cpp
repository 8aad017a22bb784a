/*
 * Hands the time limit given at construction to both inventory calls and draws the waits from one
 * generator, seeded once there.
 */
#include "agent/environment.hpp"

#include <chrono>
#include <thread>

#include "agent/version.hpp"

namespace ostvane::agent {

HostEnvironment::HostEnvironment(std::chrono::seconds programTimeLimit)
    : random_(std::random_device{}()), programTimeLimit_(programTimeLimit) {}

Time HostEnvironment::now() { return Time::now(); }

void HostEnvironment::sleepSeconds(std::int64_t seconds) {
  // Zero and negative waits return at once.
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

std::int64_t HostEnvironment::randomWaitSeconds() {
  // Both bounds are inclusive, so the draw has 30 possible values.
  std::uniform_int_distribution<std::int64_t> seconds(0, 29);
  return seconds(random_);
}

Result<system::LightweightMetrics> HostEnvironment::lightweightMetrics() { return system::GetLightweightMetrics(programTimeLimit_); }

Result<system::SystemInfo> HostEnvironment::systemInfo() {
  return system::GetSystemInfo(agentVersion, [this] { return now(); }, programTimeLimit_);
}

}  // namespace ostvane::agent
