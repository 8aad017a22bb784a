// The check-in loop's cycle driven 10,000 times in-process against a fake server: check-ins with
// and without commands, refused tokens renewed and saved, failures of every cycle step. Under the
// sanitizer preset LeakSanitizer checks at exit that nothing of it was left behind.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include <fmt/format.h>

#include "agent/environment.hpp"
#include "agent/loop.hpp"
#include "config/config.hpp"
#include "platform/output.hpp"
#include "support/fake_http_server.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace ostvane::testing {
namespace {

// Runs the loop's cycle without real waiting: a sleep only moves this environment's clock forward,
// and time stands still otherwise. Metrics fail on every third call and the inventory on each one,
// while the server's handlers choose their replies from running counts. The test then checks those
// counts and the number of log lines, to show that the cycles really did their work.
class InstantEnvironment final : public agent::Environment {
 public:
  explicit InstantEnvironment(std::string savePath) : Environment(std::move(savePath)) {}
  Time clock = Time::fromUnix(1'780'000'000, 0);
  Time now() override { return clock; }
  void sleepSeconds(std::int64_t seconds) override { clock = clock.add(seconds * kSecond); }
  std::int64_t randomWaitSeconds() override { return 7; }
  Result<system::LightweightMetrics> lightweightMetrics() override {
    if (++calls_ % 3 == 0) return fail("metrics unavailable");
    return system::LightweightMetrics{};
  }
  Result<system::SystemInfo> systemInfo() override { return fail("inventory unavailable"); }

 private:
  int calls_ = 0;
};

TEST(LoopLeakTest, TenThousandCycles) {
  FakeHttpServer server;
  const std::string agent = "/api/v1/agents/6f1c2d3e-4a5b-4c6d-8e7f-0123456789ab";
  auto cycle = std::make_shared<std::atomic<int>>(0);
  server.on("GET", agent + "/commands", [cycle](const RecordedRequest&) {
    // The first match decides: 0 and 700 are refused with 401, 35 gets the 500 although 5 divides
    // it too, and 10 gets the broken body. The count is of requests, not cycles.
    const int n = (*cycle)++;
    if (n % 100 == 0) return CannedReply(401, "expired");
    if (n % 7 == 0) return CannedReply(500, "boom");
    if (n % 5 == 0) return CannedReply(200, "not json");
    return CannedReply(
        200, R"({"commands":[{"id":"c1","type":"collect_specs"},{"id":"c2","type":"noop","params":{"a":[1,{}]}}],)"
             R"("rapid_polling":{"enabled":false,"until":"2026-01-01T00:00:00Z"}})");
  });
  auto issued = std::make_shared<std::atomic<int>>(0);
  server.on("POST", "/api/v1/agents/renew", [issued](const RecordedRequest&) {
    // Doubled braces are literal ones in fmt, so the first reply is {"token":"SECRET-1"}.
    return CannedReply(200, fmt::format(R"({{"token":"SECRET-{}"}})", ++*issued));
  });
  server.otherwise([](const RecordedRequest&) { return CannedReply(200, "{}"); });
  ostvane::testing::TempDir dir;
  // Renewed tokens are saved under the temporary directory, not in the host's configuration.
  InstantEnvironment env(dir.file("etc/quorvel/config.json"));
  config::Config cfg = config::getDefaultConfig();
  cfg.ServerURL = server.url();
  cfg.AgentID = *Uuid::parse("6f1c2d3e-4a5b-4c6d-8e7f-0123456789ab");
  cfg.Token = "SECRET-access";
  cfg.RefreshToken = "SECRET-refresh";
  std::size_t lines = 0;
  {
    // Counts lines without keeping them. The inner scope ends the loop and then the capture before
    // lines is read.
    LogCapture counted{[&lines](std::string) { ++lines; }};
    agent::CheckInLoop loop(cfg, env, std::make_shared<http::Transport>(), standardOutput(), dir.file("var/lib/quorvel"));
    for (int i = 0; i < 10'000; ++i) loop.runCycle();
  }
  EXPECT_GE(server.requests(agent + "/commands").size(), 10'000u);
  // Requests 0, 100, up to 9,900 are refused, which makes at least 100 renewals.
  EXPECT_GE(issued->load(), 100);
  EXPECT_GT(lines, 10'000u);
}

}  // namespace
}  // namespace ostvane::testing
