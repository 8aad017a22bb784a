// A cycle that runs out of memory where no library edge turned that into an error: the cycle
// is lost, the loop logs it, sleeps its interval and checks in again.

#include <new>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/loop.hpp"
#include "agent_fixture.hpp"

namespace ostvane::agent {
namespace {

using ::testing::ElementsAre;

// The fixture's host, whose metrics run out of memory on the first check-in.
class StarvedEnvironment final : public Environment {
 public:
  explicit StarvedEnvironment(testing::FakeEnvironment& host) : Environment(host.savePath()), host_(host) {}
  Time now() override { return host_.now(); }
  void sleepSeconds(std::int64_t seconds) override { host_.sleepSeconds(seconds); }
  std::int64_t randomWaitSeconds() override { return host_.randomWaitSeconds(); }
  Result<system::LightweightMetrics> lightweightMetrics() override {
    if (!starved_) return host_.lightweightMetrics();
    starved_ = false;
    throw std::bad_alloc();
  }
  Result<system::SystemInfo> systemInfo() override { return host_.systemInfo(); }

 private:
  testing::FakeEnvironment& host_;
  bool starved_ = true;
};

class LoopMemoryTest : public testing::AgentTest {};

TEST_F(LoopMemoryTest, ACycleOutOfMemoryIsLoggedAndTheNextOneChecksIn) {
  StarvedEnvironment starved(env);
  CheckInLoop loop(cfg, starved, std::make_shared<http::Transport>(), terminal, stateDir());
  loop.runCycle();
  loop.runCycle();
  EXPECT_THAT(timeline.events(),
              ElementsAre("sleep 7", "log: Updating detailed system information...", "inventory", "POST system-info",
                          "log: ✓ System information updated", "log: Checking in with server... (Agent v0.1.16)",
                          "log: Check-in cycle failed: out of memory", "sleep 300",  //
                          "sleep 7", "log: Checking in with server... (Agent v0.1.16)", "metrics", "GET commands",
                          "log: Check-in successful - no new commands", "sleep 300"));
}

}  // namespace
}  // namespace ostvane::agent
