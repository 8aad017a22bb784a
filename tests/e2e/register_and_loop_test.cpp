// The built binary enrols with a fake management server and then, started again without flags,
// enters the check-in loop; both runs happen in a private mount namespace so that the fixed
// configuration path is never the host's.

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_http_server.hpp"
#include "support/mount_namespace.hpp"
#include "support/stub_programs.hpp"

namespace ostvane::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::string kAgent = OSTVANE_AGENT_BINARY;
const std::string kConfigPath = "/etc/quorvel/config.json";
// The fake registration reply hands out this ID and the request paths below are built from it, so
// the loop's requests are found only if the agent kept the ID it was given.
constexpr const char* kAgentID = "6f1c2d3e-4a5b-4c6d-8e7f-0123456789ab";
const std::string kRegisterPath = "/api/v1/agents/register";
const std::string kCommandsPath = std::string("/api/v1/agents/") + kAgentID + "/commands";
const std::string kSystemInfoPath = std::string("/api/v1/agents/") + kAgentID + "/system-info";

// The configuration file expected after registration, byte for byte: key order, indentation and
// the missing final newline all count, since the test compares the whole content. Only the server
// URL and the interval vary.
std::string savedConfig(const std::string& serverURL, std::int64_t interval) {
  return "{\n"
         "  \"server_url\": \"" + serverURL + "\",\n"
         "  \"agent_id\": \"" + kAgentID + "\",\n"
         "  \"token\": \"SECRET-access\",\n"
         "  \"refresh_token\": \"SECRET-refresh\",\n"
         "  \"check_in_interval\": " + std::to_string(interval) + ",\n"
         "  \"rapid_polling_enabled\": false,\n"
         "  \"rapid_polling_until\": \"0001-01-01T00:00:00Z\",\n"
         "  \"network\": {\n"
         "    \"timeout\": 30000000000,\n"
         "    \"retry_count\": 3,\n"
         "    \"retry_delay\": 5000000000,\n"
         "    \"max_idle_conn\": 10\n"
         "  },\n"
         "  \"proxy\": {\n"
         "    \"enabled\": false\n"
         "  },\n"
         "  \"tls\": {\n"
         "    \"insecure_skip_verify\": false\n"
         "  },\n"
         "  \"logging\": {\n"
         "    \"level\": \"info\",\n"
         "    \"max_size\": 100,\n"
         "    \"max_backups\": 3,\n"
         "    \"max_age\": 28\n"
         "  }\n"
         "}";
}

// Takes the number after "PPid:" in the process's status file; stol skips the tab in between. A
// process that has already gone gives no lines to read and so nullopt.
std::optional<pid_t> parentOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("PPid:")) return static_cast<pid_t>(std::stol(line.substr(5)));
  }
  return std::nullopt;
}

// The agent started by this test: the grandchild of this process (the namespace runner forks
// once to set the namespace up and once more for the program) running the built binary.
std::optional<pid_t> findAgentProcess() {
  char binary[PATH_MAX];
  // The exe links in /proc hold resolved absolute paths, so the binary's own path has to be
  // resolved before the two can be compared.
  if (::realpath(kAgent.c_str(), binary) == nullptr) return std::nullopt;
  DIR* proc = ::opendir("/proc");
  std::optional<pid_t> found;
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    // Keeps only the numeric entries: for "self" strtol stops at the first letter, so *end is 's',
    // while for "1234" it reaches the terminator.
    if (*end != '\0' || pid <= 0) continue;
    char exe[PATH_MAX];
    const std::string link = "/proc/" + std::string(entry->d_name) + "/exe";
    // readlink adds no terminator, so the string is built from the returned length. A process that
    // ended meanwhile, or whose link may not be read, gives -1 and is passed over.
    const ssize_t n = ::readlink(link.c_str(), exe, sizeof exe - 1);
    if (n <= 0 || std::string(exe, static_cast<std::size_t>(n)) != binary) continue;
    auto parent = parentOf(static_cast<pid_t>(pid));
    // Going two parents up must lead to this process, which rules out an agent that the host or
    // another test run has started from the same binary.
    if (parent && parentOf(*parent) == ::getpid()) found = static_cast<pid_t>(pid);
  }
  ::closedir(proc);
  return found;
}

TEST(RegisterAndLoop, RegistersThenChecksIn) {
  FakeHttpServer server;
  // Requests without a reply of their own, such as the inventory and the check-in, get a plain 200
  // and an empty object, so the loop can go on.
  server.otherwise([](const RecordedRequest&) { return CannedReply(200, "{}"); });
  // The interval is fractional on purpose: 60.7 must be cut to 60, not rounded to 61, both in the
  // banner and in the saved file.
  server.reply("POST", kRegisterPath,
               CannedReply(200, std::string(R"({"agent_id":")") + kAgentID +
                                    R"(","token":"SECRET-access","refresh_token":"SECRET-refresh",)"
                                    R"("config":{"check_in_interval":60.7}})"));

  // Loaded from another file, saved to the fixed path, whose directory does not exist yet.
  NamespaceRun enrol;
  enrol.argv = {kAgent, "-register", "-server", server.url(), "-token", "SECRET-enrol", "-config",
                "/etc/elsewhere/agent.json"};
  enrol.removed = {"/etc/quorvel", "/etc/elsewhere", "/var/lib/quorvel"};
  // The files exist only inside the namespace, so the directory and the configuration are fetched
  // for the mode and content checks below.
  enrol.readBack = {"/etc/quorvel", kConfigPath};
  auto registered = runInNamespace(enrol);
  ASSERT_TRUE(registered) << registered.error().message();
  ASSERT_EQ(registered->exit.status, 0) << registered->err;
  const std::string rule(66, '=');
  EXPECT_EQ(registered->out, rule + "\n🎉 AGENT REGISTRATION SUCCESSFUL!\n" + rule + "\n📋 Agent ID: " + kAgentID +
                                 "\n🌐 Server: " + server.url() + "\n⏱️  Check-in Interval: 60s\n" + rule +
                                 "\n💡 Save this Agent ID for your records!\n🚀 You can now start the agent without flags\n\n");
  const ReadBackEntry* directory = registered->file("/etc/quorvel");
  ASSERT_NE(directory, nullptr);
  EXPECT_EQ(directory->mode, 0755u);
  const ReadBackEntry* saved = registered->file(kConfigPath);
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(saved->content, savedConfig(server.url(), 60));
  EXPECT_EQ(saved->mode, 0600u);
  ASSERT_EQ(server.requests(kRegisterPath).size(), 1u);
  EXPECT_EQ(server.requests(kRegisterPath)[0].header("Authorization"), "Bearer SECRET-enrol");

  // Started again without flags, from the saved file, it enters the loop.
  NamespaceRun loop;
  loop.argv = {kAgent};
  loop.removed = {"/etc/quorvel", "/var/lib/quorvel"};
  // The second run gets exactly what the first one saved, which shows that the saved file alone is
  // enough to start the loop.
  loop.files = {{kConfigPath, saved->content, 0600}};
  // Longer than the 45-second wait below, so in a good run the signal ends the agent and this
  // limit is reached only when no signal was sent.
  loop.timeout = std::chrono::seconds(90);
  // runInNamespace returns only when the agent has ended, hence the thread. It writes this
  // variable, which the test must not read before the join.
  std::optional<Result<NamespaceResult>> looped;
  std::thread runner([&] { looped = runInNamespace(loop); });

  // The random wait is 0-29 s, then the inventory, then the check-in.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(45);
  while (server.requests(kCommandsPath).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Kept in a variable rather than asserted here: a failed ASSERT returns at once, and destroying
  // a thread that was not joined would end the whole test program.
  const bool checkedIn = !server.requests(kCommandsPath).empty();
  std::optional<pid_t> agent = findAgentProcess();
  if (agent) ::kill(*agent, SIGTERM);
  runner.join();

  ASSERT_TRUE(checkedIn) << "no check-in within 45 seconds";
  ASSERT_TRUE(agent.has_value());
  // Two layers are checked: that the thread stored a result, and that the result is not an error.
  // Only then is the double dereference below valid.
  ASSERT_TRUE(looped.has_value() && *looped) << (looped && !*looped ? looped->error().message() : "");
  const NamespaceResult& result = **looped;
  EXPECT_FALSE(result.timedOut);
  // Ending by the signal, not with an exit status, shows that the agent was still running in its
  // loop when the test stopped it.
  EXPECT_EQ(result.exit.signal, SIGTERM);
  EXPECT_THAT(result.err, HasSubstr("🚩 Ostvane Agent v0.1.16 starting...\n"));
  EXPECT_THAT(result.err, HasSubstr(std::string("📋 AGENT ID: ") + kAgentID + "\n"));
  EXPECT_THAT(result.err, HasSubstr("Checking in with server... (Agent v0.1.16)\n"));
  const auto checkIn = server.requests(kCommandsPath)[0];
  EXPECT_EQ(checkIn.path, std::string("/api/v1/agents/") + kAgentID + "/commands");
  EXPECT_EQ(checkIn.header("Authorization"), "Bearer SECRET-access");
  EXPECT_THAT(checkIn.body, HasSubstr(R"("version":"0.1.16")"));
  // One check-in brings exactly one system report, so the start-up inventory is neither left out
  // nor sent twice.
  EXPECT_EQ(server.requests(kSystemInfoPath).size(), 1u);

  // The enrolment, access and refresh tokens all contain the same marker word, so one search of
  // each stream covers the three of them.
  for (const std::string& stream : {registered->out, registered->err, result.out, result.err}) {
    EXPECT_THAT(stream, Not(HasSubstr("SECRET")));
  }
}

// A registration while the service runs ends with one line telling the operator to restart it;
// otherwise (service inactive, or no systemctl at all) the output is the banner alone.
TEST(RegisterAndLoop, RegistrationNamesTheRestartOnlyWhileTheServiceRuns) {
  FakeHttpServer server;
  // This reply has no "config" object, so registration must also succeed when the server sends no
  // interval.
  server.reply("POST", kRegisterPath,
               CannedReply(200, std::string(R"({"agent_id":")") + kAgentID +
                                    R"(","token":"SECRET-access","refresh_token":"SECRET-refresh"})"));
  const std::string hint =
      "🔁 The ostvane-agent service still runs with its previous identity: restart it "
      "(sudo systemctl restart ostvane-agent)\n";
  struct Case {
    const char* name;
    std::optional<int> systemctlStatus;  // none: no systemctl on PATH
    bool hinted;
  };
  // systemctl is-active exits with 0 for an active unit and 3 for an inactive one; the stub
  // returns these as its own status.
  for (const Case& c : {Case{"active", 0, true}, Case{"inactive", 3, false}, Case{"no systemctl", std::nullopt, false}}) {
    SCOPED_TRACE(c.name);
    // New stubs for each case, so the calls recorded belong to that case alone. Their directory is
    // the entire PATH, so the host's own systemctl cannot answer in the row that has none.
    StubPrograms stubs(StubPrograms::Path::only);
    if (c.systemctlStatus) stubs.add("systemctl", "", *c.systemctlStatus);
    NamespaceRun enrol;
    enrol.argv = {kAgent, "-register", "-server", server.url(), "-token", "SECRET-enrol"};
    enrol.env = {"PATH=" + stubs.binDir()};
    enrol.removed = {"/etc/quorvel", "/var/lib/quorvel"};
    auto registered = runInNamespace(enrol);
    ASSERT_TRUE(registered) << registered.error().message();
    ASSERT_EQ(registered->exit.status, 0) << registered->err;
    // Compared with the end of the output, so the hint must be the last line, and without it
    // nothing may follow the banner.
    const std::string end = "🚀 You can now start the agent without flags\n\n" + (c.hinted ? hint : "");
    EXPECT_TRUE(registered->out.ends_with(end)) << registered->out;
    if (c.systemctlStatus) {
      // Exactly one call is allowed, and it only asks for the state: the agent tells the operator
      // to restart the service and does not do so itself.
      EXPECT_EQ(stubs.calls("systemctl"), (Calls{{"is-active", "--quiet", "ostvane-agent.service"}}));
    }
  }
}

}  // namespace
}  // namespace ostvane::testing
