// The built binary on a full disk: /etc/quorvel is a tmpfs with no block or no inode left for
// the new file, during every kind of run-time save. Each save fails with its warning, the agent
// goes on, and the previous configuration stays byte for byte. Then the agent is killed at
// random moments while it saves over and over: the file must always read, with one identity.

#include <csignal>

#include <atomic>
#include <memory>
#include <random>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "e2e/faults_fixture.hpp"

namespace ostvane::testing::faults {
namespace {

using namespace std::chrono_literals;

// One block: the configuration fits, its replacement cannot be written. Two inodes: the root
// and the configuration, none for the replacement.
const std::vector<std::string> kFullDisks = {"size=4k", "nr_inodes=2"};

struct SaveKind {
  const char* name;
  std::string commandsReply;
  std::string warning;       // the line of the failed save
};

std::vector<SaveKind> saveKinds() {
  return {
      {"renewal", "", "⚠️  Warning: Failed to save renewed access token: "},
      {"heartbeat on",
       R"({"commands":[{"id":"h1","type":"enable_heartbeat","params":{"duration_minutes":10}}]})",
       "[Heartbeat] Warning: Failed to save config: "},
      {"heartbeat off", R"({"commands":[{"id":"h2","type":"disable_heartbeat","params":{}}]})",
       "[Heartbeat] Warning: Failed to save config: "},
      // A heartbeat that has ended by the time the cycle sleeps: the loop switches it off.
      {"rapid-polling clean-up",
       R"({"commands":[{"id":"h3","type":"enable_heartbeat","params":{"duration_minutes":-1}}]})",
       "Warning: Failed to cleanup expired rapid polling mode: "},
  };
}

class FullDisk : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(FullDisk, KeepsThePreviousConfiguration) {
  const SaveKind kind = saveKinds()[static_cast<std::size_t>(std::get<0>(GetParam()))];
  const std::string& disk = kFullDisks[static_cast<std::size_t>(std::get<1>(GetParam()))];
  SCOPED_TRACE(std::string(kind.name) + " on tmpfs " + disk);
  ManagementServer server;
  if (kind.commandsReply.empty()) {
    // The access token is refused once; the renewal's new token cannot be saved.
    server.script("GET", kCommandsPath, {CannedReply(401, "expired"), CannedReply(200, R"({"commands":[]})")});
    server.reply("POST", kRenewPath, CannedReply(200, R"({"token":"SECRET-renewed"})"));
  } else {
    server.reply("GET", kCommandsPath, CannedReply(200, kind.commandsReply));
  }
  const std::string config = registeredConfig(server.url());
  NamespaceRun run = loopRun(config, 2500ms);
  run.tmpfs = {{"/etc/quorvel", disk}};
  auto result = runInNamespace(run);
  ASSERT_TRUE(result) << result.error().message();

  expectLogged(result->err, kind.warning + "failed to write config: ");
  EXPECT_GE(occurrences(result->err, "Checking in with server..."), 3u) << result->err.substr(0, 4000);
  EXPECT_EQ(result->exit.signal, SIGKILL) << result->err.substr(0, 4000);
  expectConfigIntact(*result);
  EXPECT_EQ(result->file(kConfigPath)->content, config);
  expectNoSecretLeaked(*result, server.requests());
}

INSTANTIATE_TEST_SUITE_P(EverySave, FullDisk,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(saveKinds().size())),
                                            ::testing::Range(0, static_cast<int>(kFullDisks.size()))));

// Registering again on a full disk: the registration fails with its fatal line and status 1,
// and the identity the host had stays.
TEST(FullDiskTest, RegistrationKeepsTheOldIdentity) {
  ManagementServer server;
  server.reply("POST", kRegisterPath, CannedReply(200, R"({"agent_id":"0f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b",)"
                                                       R"("token":"SECRET-new-access","refresh_token":"SECRET-new-refresh"})"));
  for (const std::string& disk : kFullDisks) {
    SCOPED_TRACE(disk);
    const std::string config = registeredConfig(server.url());
    NamespaceRun run = loopRun(config, 20s);
    run.argv = {kAgent, "-register", "-server", server.url(), "-token", "SECRET-enrol"};
    run.tmpfs = {{"/etc/quorvel", disk}};
    auto result = runInNamespace(run);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->exit.status, 1);
    expectLogged(result->err, "Registration failed:failed to write config: ");
    EXPECT_EQ(result->file(kConfigPath)->content, config);
    expectConfigIntact(*result);
    expectNoSecretLeaked(*result, server.requests());
  }
}

// Every check-in is refused once and renewed with a fresh token, so the agent saves on every
// cycle; it is killed at a random moment. The file must read and hold the agent's identity with
// either the first token or one the server issued.
TEST(KilledWhileSavingTest, FileAlwaysReadsWithOneIdentity) {
  ManagementServer server;
  auto issued = std::make_shared<std::atomic<int>>(0);
  auto refuse = std::make_shared<std::atomic<bool>>(true);
  server.on("GET", kCommandsPath, [refuse](const RecordedRequest&) {
    // Alternate: refused (which renews and saves), then accepted on the retry.
    if (refuse->exchange(!refuse->load())) return CannedReply(401, "expired");
    return CannedReply(200, R"({"commands":[]})");
  });
  server.on("POST", kRenewPath, [issued](const RecordedRequest&) {
    return CannedReply(200, fmt::format(R"({{"token":"SECRET-issued-{}"}})", ++*issued));
  });
  const std::string config = registeredConfig(server.url());
  constexpr int kTrials = 200;
  constexpr int kParallel = 4;
  std::atomic<int> next{0}, savedNew{0}, sawKilled{0};
  std::mutex failuresMutex;
  std::vector<std::string> failures;
  auto worker = [&](unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> killAfter(150, 900);
    for (int trial = next++; trial < kTrials; trial = next++) {
      auto result = runInNamespace(loopRun(config, std::chrono::milliseconds(killAfter(random))));
      std::string problem;
      if (!result) {
        problem = result.error().message();
      } else if (const ReadBackEntry* file = result->file(kConfigPath); file == nullptr) {
        problem = "the configuration file is gone";
      } else if (auto read = config::decodeConfig(file->content); !read) {
        problem = "does not read: " + read.error().message() + "\n" + file->content;
      } else if (read->AgentID.str() != kAgentID || read->RefreshToken != "SECRET-refresh" ||
                 !(read->Token == "SECRET-access" || read->Token.starts_with("SECRET-issued-"))) {
        problem = "holds another identity:\n" + file->content;
      } else if (file->mode != 0600) {
        problem = fmt::format("mode {:o}", file->mode);
      } else {
        savedNew += read->Token != "SECRET-access" ? 1 : 0;
        sawKilled += result->exit.signal == SIGKILL ? 1 : 0;
      }
      if (!problem.empty()) {
        std::lock_guard lock(failuresMutex);
        failures.push_back(fmt::format("trial {}: {}", trial, problem));
      }
    }
  };
  std::vector<std::thread> workers;
  for (int i = 0; i < kParallel; ++i) workers.emplace_back(worker, 1234u + static_cast<unsigned>(i));
  for (std::thread& t : workers) t.join();
  EXPECT_THAT(failures, ::testing::IsEmpty());
  EXPECT_EQ(sawKilled.load(), kTrials);
  // The kills landed after saves had happened.
  EXPECT_GT(savedNew.load(), 0);
  EXPECT_GT(issued->load(), kTrials);
}

}  // namespace
}  // namespace ostvane::testing::faults
