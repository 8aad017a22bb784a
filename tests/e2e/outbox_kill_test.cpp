// The built binary killed (SIGKILL) at random moments while the reports of its scans are kept in
// the outbox and delivered from it: after each kill, every report the agent had kept is in the
// outbox or at the server, and every file of the outbox is one whole report. No package tool is
// on PATH, so a scan finds nothing at once and a cycle is little more than its check-in, its two
// reports and the delivery of kept ones: most moments fall among the outbox's writes and removals.
//
// OSTVANE_KILL_TRIALS sets the number of trials (200 by default), OSTVANE_KILL_SEED the seed of
// the kill moments and of the server's refusals (drawn afresh by default, printed on failure).

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "e2e/faults_fixture.hpp"
#include "support/temp_dir.hpp"

namespace ostvane::testing::faults {
namespace {

const std::string kAgentPath = std::string("/api/v1/agents/") + kAgentID + "/";
const std::string kOutbox = "/var/lib/quorvel/outbox";
const char* const kEndpoints[] = {"logs", "updates"};
// The server refuses no more reports than this in a trial, so the outbox never holds a name
// beyond it (a kept report's sequence is one past the highest kept).
constexpr std::size_t kMostRefusals = 300;

std::uint64_t fromEnvironment(const char* name, std::uint64_t fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 10) : fallback;
}

// A report as the server and the outbox both hold it: its endpoint and its exact body.
std::string reportKey(std::string_view endpoint, std::string_view body) {
  return std::string(endpoint) + " " + std::string(body);
}

// Orders a scan at every check-in and refuses (503) about a third of the reports, chosen by its
// own generator, so that the agent keeps reports and delivers kept ones all the time.
class FlakyServer : public ManagementServer {
 public:
  explicit FlakyServer(std::uint64_t seed) : random_(seed) {
    watch([this](const RecordedRequest&) {
      std::lock_guard lock(mutex_);
      ++arrived_;
    });
    on("GET", kCommandsPath, [this](const RecordedRequest&) {
      std::lock_guard lock(mutex_);
      return CannedReply(200, R"({"commands":[{"id":"c)" + std::to_string(++checkIns_) +
                                  R"(","type":"scan_updates"}]})");
    });
    for (const char* endpoint : kEndpoints) {
      on("POST", kAgentPath + endpoint, [this, endpoint](const RecordedRequest& request) {
        std::lock_guard lock(mutex_);
        const std::string key = reportKey(endpoint, request.body);
        if (refused_.size() < kMostRefusals && std::bernoulli_distribution(0.3)(random_)) {
          refused_.emplace_back(key, arrived_);
          return CannedReply(503, "busy");
        }
        accepted_.insert(key);
        return CannedReply(200, "{}");
      });
    }
  }

  // Each refused report with the number of requests that had arrived when it was refused.
  std::vector<std::pair<std::string, int>> refused() {
    std::lock_guard lock(mutex_);
    return refused_;
  }
  std::set<std::string> accepted() {
    std::lock_guard lock(mutex_);
    return accepted_;
  }
  int arrived() {
    std::lock_guard lock(mutex_);
    return arrived_;
  }

 private:
  std::mutex mutex_;
  std::mt19937_64 random_;
  int arrived_ = 0;
  int checkIns_ = 0;
  std::vector<std::pair<std::string, int>> refused_;
  std::set<std::string> accepted_;
};

// What one trial saw, for the totals that show the kills fell among writes and deliveries.
struct TrialCounts {
  std::size_t keptAtKill = 0;  // reports in the outbox after the kill
  std::size_t deliveredLater = 0;  // refused reports the server accepted afterwards
};

TrialCounts runTrial(const std::string& noTools, std::uint64_t serverSeed, std::chrono::milliseconds killAfter) {
  FlakyServer server(serverSeed);
  NamespaceRun run = loopRun(registeredConfig(server.url()), killAfter);
  run.env.push_back("PATH=" + noTools);
  run.env.push_back("DOCKER_HOST=unix:///nonexistent/docker.sock");
  // The outbox under every name it can hold.
  run.readBack.clear();
  for (std::size_t sequence = 1; sequence <= kMostRefusals; ++sequence) {
    for (const char* endpoint : kEndpoints) {
      run.readBack.push_back(fmt::format("{}/{:020}-{}.json", kOutbox, sequence, endpoint));
    }
  }
  auto result = runInNamespace(run);
  TrialCounts counts;
  if (!result) {
    ADD_FAILURE() << result.error().message();
    return counts;
  }
  EXPECT_EQ(result->exit.signal, SIGKILL) << result->err.substr(0, 4000);

  const std::vector<std::pair<std::string, int>> refused = server.refused();
  const std::string& log = result->err;
  const std::string logEnd = log.substr(log.size() - std::min<std::size_t>(log.size(), 3000));
  std::set<std::string> refusedKeys;
  for (const auto& [key, arrivedBefore] : refused) refusedKeys.insert(key);

  // Every file of the outbox is whole: byte for byte a report the server refused.
  std::set<std::string> kept;
  for (const auto& [path, entry] : result->files) {
    const std::string name = path.substr(kOutbox.size() + 1);
    const std::string endpoint = name.substr(21, name.size() - 21 - 5);
    const std::string key = reportKey(endpoint, entry.content);
    EXPECT_TRUE(refusedKeys.contains(key))
        << "corrupt or unknown report " << name << ": " << entry.content.substr(0, 300) << "\nthe log ends:\n" << logEnd;
    EXPECT_EQ(entry.mode, 0600u) << name;
    kept.insert(key);
  }

  // A refused report followed by any later request had been kept before that request was sent;
  // only the last request's refusal may have been cut off before its report was written.
  const std::set<std::string> accepted = server.accepted();
  const int arrived = server.arrived();
  for (const auto& [key, arrivedBefore] : refused) {
    const bool atServer = accepted.contains(key);
    if (atServer) ++counts.deliveredLater;
    if (arrivedBefore == arrived) continue;
    EXPECT_TRUE(atServer || kept.contains(key)) << "lost: " << key.substr(0, 300) << "\nthe log ends:\n" << logEnd;
  }
  counts.keptAtKill = kept.size();
  return counts;
}

TEST(OutboxKills, EveryKeptReportSurvivesAKillAtAnyMoment) {
  const std::uint64_t trials = fromEnvironment("OSTVANE_KILL_TRIALS", 200);
  const std::uint64_t seed = fromEnvironment("OSTVANE_KILL_SEED", std::random_device{}());
  SCOPED_TRACE(fmt::format("OSTVANE_KILL_SEED={}", seed));
  std::mt19937_64 random(seed);
  // From within the start-up to well into the cycles (hundreds of reports).
  std::uniform_int_distribution<int> killAfterMs(20, 150);

  TempDir noTools;  // the agent's PATH: an empty directory
  TrialCounts total;
  for (std::uint64_t trial = 1; trial <= trials && !HasFailure(); ++trial) {
    const std::chrono::milliseconds killAfter(killAfterMs(random));
    const std::uint64_t serverSeed = random();
    SCOPED_TRACE(fmt::format("trial {}: killed after {} ms", trial, killAfter.count()));
    const TrialCounts counts = runTrial(noTools.path(), serverSeed, killAfter);
    total.keptAtKill += counts.keptAtKill;
    total.deliveredLater += counts.deliveredLater;
  }
  // The kills fell while reports were kept and while kept ones were delivered (a handful of
  // trials may all end within the start-up).
  if (trials >= 20 && !HasFailure()) {
    EXPECT_GT(total.keptAtKill, 0u);
    EXPECT_GT(total.deliveredLater, 0u);
  }
}

}  // namespace
}  // namespace ostvane::testing::faults
