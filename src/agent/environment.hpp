#pragma once
// What the agent core takes from the host besides the server: the clock, sleeping, the random
// wait before each check-in, the two inventory sources, and where run-time changes of the
// configuration are saved. The binary uses HostEnvironment; tests hand in their own so that
// hundreds of cycles run in milliseconds and the inventory can be made to fail.

#include <cstdint>
#include <random>
#include <string>

#include "config/config.hpp"
#include "platform/error.hpp"
#include "platform/time.hpp"
#include "system/info.hpp"
#include "system/metrics.hpp"

namespace ostvane::agent {

class Environment {
 public:
  explicit Environment(std::string savePath = config::kDefaultConfigPath) : savePath_(std::move(savePath)) {}
  virtual ~Environment() = default;
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;

  // The current instant with the local zone's offset.
  virtual Time now() = 0;
  virtual void sleepSeconds(std::int64_t seconds) = 0;
  // A whole number of seconds drawn uniformly from 0 to 29.
  virtual std::int64_t randomWaitSeconds() = 0;
  virtual Result<system::LightweightMetrics> lightweightMetrics() = 0;
  virtual Result<system::SystemInfo> systemInfo() = 0;

  // The one file every run-time change of the configuration is saved to.
  const std::string& savePath() const { return savePath_; }

 private:
  std::string savePath_;
};

// The real host: the system clock, real sleeps, a uniform random source seeded from the
// operating system, and the inventory gathered from host programs.
class HostEnvironment final : public Environment {
 public:
  explicit HostEnvironment(std::chrono::seconds programTimeLimit = system::kProgramTimeLimit);
  Time now() override;
  void sleepSeconds(std::int64_t seconds) override;
  std::int64_t randomWaitSeconds() override;
  Result<system::LightweightMetrics> lightweightMetrics() override;
  Result<system::SystemInfo> systemInfo() override;

 private:
  std::mt19937_64 random_;
  std::chrono::seconds programTimeLimit_;  // of each inventory and metrics program
};

}  // namespace ostvane::agent
