#pragma once
// What the agent-core tests share: a fake management server, a host environment whose clock,
// sleeps, random waits and inventory the test controls, and a capture of the standard log, all
// three writing into one timeline, so that a test can assert the order of events.

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "agent/environment.hpp"
#include "config/config.hpp"
#include "platform/files.hpp"
#include "support/fake_http_server.hpp"
#include "support/json_value.hpp"
#include "support/kept_output.hpp"
#include "support/log_capture.hpp"
#include "support/sample_records.hpp"
#include "support/temp_dir.hpp"

namespace ostvane::agent::testing {

using ostvane::testing::CannedReply;
using ostvane::testing::FakeHttpServer;
using ostvane::testing::LogCapture;
using ostvane::testing::RecordedRequest;

// Everything that happened, in order: "log: <line>", "GET commands", "sleep 7", "inventory", ...
class Timeline {
 public:
  void add(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The log lines alone, without their date prefix and newline.
  std::vector<std::string> logLines() const {
    std::vector<std::string> lines;
    for (const std::string& event : events()) {
      if (event.starts_with("log: ")) lines.push_back(event.substr(5));
    }
    return lines;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

// The log's messages as "log: <message>" events: LogCapture capture{logInto(timeline)}.
inline LogCapture::Sink logInto(Timeline& timeline) {
  return [&timeline](std::string message) { timeline.add("log: " + message); };
}

// A host whose clock only moves when the agent sleeps (or the test moves it).
class FakeEnvironment final : public Environment {
 public:
  FakeEnvironment(std::string savePath, Timeline& timeline) : Environment(std::move(savePath)), timeline_(timeline) {}

  Time clock = Time::fromUnix(1'780'000'000, 0);  // 2026-05-28T20:26:40Z
  std::deque<std::int64_t> randomWaits;           // drawn in order; 7 when empty
  Result<system::LightweightMetrics> metrics = sampleMetrics();
  Result<system::SystemInfo> inventory = ostvane::testing::sampleInventory();

  Time now() override { return clock; }
  void sleepSeconds(std::int64_t seconds) override {
    timeline_.add(fmt::format("sleep {}", seconds));
    clock = clock.add(seconds * kSecond);
  }
  std::int64_t randomWaitSeconds() override {
    if (randomWaits.empty()) return 7;
    std::int64_t wait = randomWaits.front();
    randomWaits.pop_front();
    return wait;
  }
  Result<system::LightweightMetrics> lightweightMetrics() override {
    timeline_.add("metrics");
    return metrics;
  }
  Result<system::SystemInfo> systemInfo() override {
    timeline_.add("inventory");
    return inventory;
  }

  static system::LightweightMetrics sampleMetrics() {
    system::LightweightMetrics m;
    m.MemoryPercent = 25;
    m.MemoryUsedGB = 4;
    m.MemoryTotalGB = 16;
    m.DiskUsedGB = 10.5;
    m.DiskTotalGB = 50;
    m.DiskPercent = 21;
    m.Uptime = "up 3 days";
    return m;
  }

 private:
  Timeline& timeline_;
};

inline constexpr const char* kAgentID = "6f1c2d3e-4a5b-4c6d-8e7f-0123456789ab";

// Paths of the management API: registration, renewal, and the endpoints of the enrolled agent
// ("commands", "logs", "system-info", ...).
inline const std::string kRegisterPath = "/api/v1/agents/register";
inline const std::string kRenewPath = "/api/v1/agents/renew";
inline std::string agentPath(std::string_view endpoint) {
  return std::string("/api/v1/agents/") + kAgentID + "/" + std::string(endpoint);
}

// Makes a fake server the agent's management server: each request goes into the timeline as its
// method and endpoint ("GET commands", "POST logs"), and whatever the test sets no answer for
// gets 200 "{}".
inline void serveAgents(FakeHttpServer& server, Timeline& timeline) {
  server.watch([&timeline](const RecordedRequest& request) {
    timeline.add(request.method + " " + request.path.substr(request.path.rfind('/') + 1));
  });
  server.otherwise([](const RecordedRequest&) { return CannedReply(200, "{}"); });
}

// An enrolled agent of the given server, with the default settings otherwise.
inline config::Config registeredConfig(const std::string& serverURL) {
  config::Config cfg = config::getDefaultConfig();
  cfg.ServerURL = serverURL;
  cfg.AgentID = *Uuid::parse(kAgentID);
  cfg.Token = "access-old";
  cfg.RefreshToken = "refresh-long";
  return cfg;
}

// The fakes wired together: log and server into one timeline, saves into a temporary directory
// whose configuration folder does not exist yet (as on a fresh host).
class AgentTest : public ::testing::Test {
 protected:
  AgentTest() { serveAgents(server, timeline); }

  Timeline timeline;
  LogCapture capture{logInto(timeline)};
  FakeHttpServer server;
  ostvane::testing::TempDir dir;
  FakeEnvironment env{dir.file("etc/quorvel/config.json"), timeline};
  ostvane::testing::KeptOutput terminal;  // what the installers and the image scanner print
  config::Config cfg = registeredConfig(server.url());
  std::string stateDir() const { return dir.file("var/lib/quorvel"); }  // the loop's check-in record and outbox

  // The saved configuration file, parsed.
  ostvane::testing::JsonValue saved() const {
    auto text = files::readFile(env.savePath());
    EXPECT_TRUE(text) << text.error().message();
    return text ? ostvane::testing::JsonValue::parse(*text) : ostvane::testing::JsonValue();
  }
};

}  // namespace ostvane::agent::testing
