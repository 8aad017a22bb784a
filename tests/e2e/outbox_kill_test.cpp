// The built binary killed (SIGKILL) at random moments while the reports of its scans are kept in
// the outbox and delivered from it: after each kill, every report the agent produced is in the
// outbox or at the server, and every file of the outbox is one whole report. No package tool is
// on PATH, so a scan finds nothing at once and a cycle is little more than its check-in, its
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
#include <nlohmann/json.hpp>

#include "e2e/faults_fixture.hpp"
#include "support/temp_dir.hpp"

namespace ostvane::testing::faults {
namespace {

const std::string kAgentPath = std::string("/api/v1/agents/") + kAgentID + "/";
const std::string kOutbox = "/var/lib/quorvel/outbox";
const char* const kEndpoints[] = {"logs", "updates"};
// The server refuses no more reports than this in a trial. A kept report's sequence is one past
// the highest kept, so the outbox's names stay below its backlog, far below twice this bound:
// the names read back (checked: the last of them never holds a report).
constexpr std::size_t kMostRefusals = 300;
constexpr std::size_t kNamesReadBack = 2 * kMostRefusals;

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
          refused_.insert(key);
          return CannedReply(503, "busy");
        }
        accepted_.insert(key);
        return CannedReply(200, "{}");
      });
    }
  }

  std::set<std::string> refused() {
    std::lock_guard lock(mutex_);
    return refused_;
  }
  std::set<std::string> accepted() {
    std::lock_guard lock(mutex_);
    return accepted_;
  }
  int checkIns() {
    std::lock_guard lock(mutex_);
    return checkIns_;
  }

 private:
  std::mutex mutex_;
  std::mt19937_64 random_;
  int checkIns_ = 0;
  std::set<std::string> refused_;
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
  for (std::size_t sequence = 1; sequence <= kNamesReadBack; ++sequence) {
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

  const std::set<std::string> refusedKeys = server.refused();
  const std::string& log = result->err;
  const std::string logEnd = log.substr(log.size() - std::min<std::size_t>(log.size(), 3000));

  // Every file of the outbox is whole: one JSON document of a command the server ordered. A
  // report is kept before it is sent, so a file may hold one the server never saw, or one it
  // accepted just before the kill.
  const int checkIns = server.checkIns();
  std::set<std::string> kept;
  for (const auto& [path, entry] : result->files) {
    const std::string name = path.substr(kOutbox.size() + 1);
    const std::string endpoint = name.substr(21, name.size() - 21 - 5);
    const auto doc = nlohmann::json::parse(entry.content, nullptr, false);
    const std::string commandID = doc.is_object() ? doc.value("command_id", std::string()) : std::string();
    bool ordered = false;
    for (int k = 1; k <= checkIns && !ordered; ++k) ordered = commandID == "c" + std::to_string(k);
    EXPECT_TRUE(ordered) << "corrupt or unknown report " << name << ": " << entry.content.substr(0, 300)
                         << "\nthe log ends:\n" << logEnd;
    EXPECT_EQ(entry.mode, 0600u) << name;
    kept.insert(reportKey(endpoint, entry.content));
  }

  // Every report the server refused, up to the last request before the kill, is still kept or
  // was accepted later.
  const std::set<std::string> accepted = server.accepted();
  for (const std::string& key : refusedKeys) {
    const bool atServer = accepted.contains(key);
    if (atServer) ++counts.deliveredLater;
    EXPECT_TRUE(atServer || kept.contains(key)) << "lost: " << key.substr(0, 300) << "\nthe log ends:\n" << logEnd;
  }
  // Every scan that got past its log names its command's log report: the scans run one per
  // check-in, so the k-th is the k-th command's, and its report is at the server or kept.
  std::set<std::string> logsOf;
  const auto noteLogs = [&logsOf](const std::string& key) {
    if (!key.starts_with("logs ")) return;
    const auto doc = nlohmann::json::parse(key.substr(5), nullptr, false);
    if (doc.is_object()) logsOf.insert(doc.value("command_id", std::string()));
  };
  for (const std::string& key : accepted) noteLogs(key);
  for (const std::string& key : kept) noteLogs(key);
  const std::size_t scans = occurrences(log, "No updates found");
  for (std::size_t k = 1; k <= scans; ++k) {
    EXPECT_TRUE(logsOf.contains("c" + std::to_string(k))) << "lost: the log report of c" << k << "\nthe log ends:\n"
                                                          << logEnd;
  }
  for (const char* endpoint : kEndpoints) {
    EXPECT_EQ(result->file(fmt::format("{}/{:020}-{}.json", kOutbox, kNamesReadBack, endpoint)), nullptr);
  }
  counts.keptAtKill = kept.size();
  return counts;
}

TEST(OutboxKills, EveryReportSurvivesAKillAtAnyMoment) {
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
