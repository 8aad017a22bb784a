// The real check-in loop driven through its host seams for bench/footprint: instant sleeps and
// waits, the real metrics programs and inventory, a configuration saved into a temporary
// directory. Usage: footprint_loop SERVER_URL CYCLES SAVE_DIR [idle]
// With "idle" the program sleeps after its cycles, as the agent does between check-ins, until
// it is stopped.
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "agent/loop.hpp"
#include "agent/version.hpp"
#include "footprint_measure.hpp"
#include "platform/http.hpp"
#include "platform/output.hpp"

namespace {

using namespace ostvane;

class InstantEnvironment final : public agent::Environment {
 public:
  explicit InstantEnvironment(std::string savePath) : Environment(std::move(savePath)) {}
  Time now() override { return Time::now(); }
  void sleepSeconds(std::int64_t) override {}
  std::int64_t randomWaitSeconds() override { return 0; }
  Result<system::LightweightMetrics> lightweightMetrics() override { return system::GetLightweightMetrics(); }
  Result<system::SystemInfo> systemInfo() override { return system::GetSystemInfo(agent::agentVersion, Time::now); }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  config::Config cfg = config::getDefaultConfig();
  cfg.ServerURL = argv[1];
  cfg.AgentID = *Uuid::parse("5f0c2a8e-3b1d-4c6e-9a7f-0123456789ab");
  cfg.Token = "bench-access-token";
  cfg.RefreshToken = "bench-refresh-token";
  InstantEnvironment env(std::string(argv[3]) + "/config.json");
  agent::CheckInLoop loop(cfg, env, std::make_shared<http::Transport>(), standardOutput(), argv[3]);
  footprint::measureCycles(std::atol(argv[2]), [&] { loop.runCycle(); });
  if (argc > 4 && std::string(argv[4]) == "idle") {
    for (;;) pause();
  }
  return 0;
}
