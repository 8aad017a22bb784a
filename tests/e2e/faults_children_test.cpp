// Host programs that misbehave, run for real as stub programs first on PATH: megabytes of output,
// an end by a signal, a program that is missing, one that reads its standard input, one that
// closes its output early and keeps running, and one that leaves a background process holding
// the output pipe. The agent is driven through its scanners, its scan and install handlers
// (reporting to a fake management server) and its host inventory.

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "agent/handle_install_updates.hpp"
#include "agent/handle_scan_updates.hpp"
#include "client/client.hpp"
#include "config/config.hpp"
#include "installer/executor.hpp"
#include "support/capture_file.hpp"
#include "support/fake_http_server.hpp"
#include "support/installer_setup.hpp"
#include "support/json_value.hpp"
#include "support/log_capture.hpp"
#include "support/process_state.hpp"
#include "support/stub_programs.hpp"
#include "support/temp_dir.hpp"
#include "system/info.hpp"
#include "system/metrics.hpp"

namespace ostvane::agent {
namespace {

using ostvane::testing::JsonValue;
using ostvane::testing::Calls;
using ostvane::testing::StubPrograms;

constexpr std::size_t kMiB = 1024 * 1024;
constexpr const char* kAgentID = "0b7e4c2a-9d31-4f58-a6e0-5c1d2e3f4a5b";
const std::string kLogsPath = std::string("/api/v1/agents/") + kAgentID + "/logs";
const std::string kUpdatesPath = std::string("/api/v1/agents/") + kAgentID + "/updates";

// Lines that are no package listing, to make an output large without adding items.
std::string filler(std::string out, std::size_t size) {
  const std::string line = "W: a notice line that names no package, repeated to fill the output\n";
  while (out.size() < size) out += line;
  return out;
}

std::string aptLine(const std::string& name) { return name + "/stable 2.0 amd64 [upgradable from: 1.0]\n"; }

// A dying program's message, without the note a core-dumping host adds ("signal: segmentation
// fault (core dumped)" when the kernel hands cores to a helper whatever the core size limit).
std::string withoutCoreNote(std::string message) {
  const std::string note = " (core dumped)";
  if (message.ends_with(note)) message.resize(message.size() - note.size());
  return message;
}

// Everything a handler needs: stub programs alone on PATH, the management server, the client and
// configuration the loop would pass, and the log kept off standard error.
struct Rig {
  StubPrograms stubs{StubPrograms::Path::only};
  ostvane::testing::TempDir dir;
  ostvane::testing::FakeHttpServer server;
  client::Client apiClient{server.url(), "access-token"};
  config::Config cfg;
  agent::HostEnvironment env;  // the handlers run here take nothing from it
  agent::Scanners scanners;    // no Docker scanner
  ostvane::testing::KeptOutput terminal;
  cache::Outbox outbox{dir.file("outbox")};
  agent::CommandContext context{env, apiClient, cfg, scanners, terminal, outbox};
  ostvane::testing::LogCapture log;
  std::string printed;  // standard output of the last install (audit lines)

  Rig() {
    cfg.AgentID = *Uuid::parse(kAgentID);
    server.reply("POST", kLogsPath, ostvane::testing::CannedReply(200, "{}"));
    server.reply("POST", kUpdatesPath, ostvane::testing::CannedReply(200, "{}"));
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  Status scan() { return handleScanUpdates(context, client::Command{.ID = "cmd-scan"}); }
  Status install(const json::AnyMap& params) {
    Status status = handleInstallUpdates(context, client::Command{.ID = "cmd-install", .Params = params});
    printed = terminal.take();
    return status;
  }
  // sudo hands its arguments on, as it does for root.
  void passingSudo() { ostvane::testing::addPassingSudo(stubs); }

  std::vector<JsonValue> sent(const std::string& path) const {
    std::vector<JsonValue> bodies;
    for (const auto& request : server.requests(path)) bodies.push_back(JsonValue::parse(request.body));
    return bodies;
  }
  // The package names of the one updates report.
  std::vector<std::string> reportedNames() const {
    std::vector<std::string> names;
    auto reports = sent(kUpdatesPath);
    EXPECT_EQ(reports.size(), 1u);
    if (reports.empty()) return names;
    for (const auto& item : reports.back()["updates"]) names.push_back(item["package_name"].string());
    return names;
  }
};

const json::AnyMap kUpdateNginx = std::map<std::string, json::Any>{{"package_type", "apt"}, {"package_name", "nginx"}};

TEST(ChildFaultsOutput, MegabytesOfListingAreReadWhole) {
  struct Case {
    const char* name;
    std::string listing;
    std::vector<std::string> found;
  };
  const Case cases[] = {
      {"twenty MiB of short lines, the last without a line feed",
       [] {
         std::string out = filler("Listing...\n" + aptLine("first"), 10 * kMiB) + aptLine("middle");
         out = filler(std::move(out), 20 * kMiB) + aptLine("last");
         out.pop_back();
         return out;
       }(),
       {"first", "middle", "last"}},
      // An over-long line ends the reading; what came before it stands.
      {"a line of one MiB", aptLine("first") + std::string(kMiB, 'x') + "\n" + aptLine("after"), {"first"}},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.stubs.add("apt-get", filler("", 4 * kMiB));  // the refresh's output is read and dropped
    rig.stubs.add("apt", c.listing);
    ASSERT_TRUE(rig.scan()) << c.name;
    EXPECT_EQ(rig.reportedNames(), c.found) << c.name;
    EXPECT_EQ(rig.stubs.calls("apt"), (Calls{{"list", "--upgradable"}})) << c.name;
    // The refresh, then the upgrade's simulation, whose megabytes of filler change nothing.
    EXPECT_EQ(rig.stubs.calls("apt-get"), (Calls{{"update"}, {"-s", "-V", "upgrade"}})) << c.name;
  }
}

TEST(ChildFaultsOutput, MegabytesFromAnInstallReachTheCommandLog) {
  Rig rig;
  const std::string output = filler("Reading package lists...\n", 8 * kMiB) + "Setting up nginx (1.24.0-2) ...\n";
  const std::string file = rig.dir.write("install-output.txt", output);
  rig.passingSudo();
  // Standard error at both ends: both streams go into one capture, in the order written.
  rig.stubs.addScript("apt-get", "echo 'E: first' >&2\n/bin/cat '" + file + "'\necho 'E: last' >&2");
  ASSERT_TRUE(rig.install(kUpdateNginx));
  EXPECT_EQ(rig.stubs.calls("apt-get"), (Calls{ostvane::testing::aptChanging({"install", "--only-upgrade", "-y"}, {"nginx"})}));
  auto reports = rig.server.requests(kLogsPath);
  ASSERT_EQ(reports.size(), 1u);
  // Looked up in the body as written rather than parsed, which takes long for megabytes: the
  // output has no character that JSON escapes other than the line feed.
  const std::string expected = "E: first\n" + output + "E: last\n\nPackages installed: [nginx]";
  std::string escaped;
  escaped.reserve(expected.size() + expected.size() / 32);
  for (std::size_t start = 0, end; start < expected.size(); start = end + 1) {
    end = std::min(expected.find('\n', start), expected.size());
    escaped.append(expected, start, end - start);
    if (end < expected.size()) escaped += "\\n";
  }
  const std::string& body = reports[0].body;
  EXPECT_NE(body.find("\"stdout\":\"" + escaped + "\""), std::string::npos)
      << "the command log does not carry the whole output; it begins: " << body.substr(0, 300);
  EXPECT_NE(body.find("\"result\":\"success\""), std::string::npos) << body.substr(0, 300);
}

// A program killed by a signal is named by its signal, and the next scan runs as usual.
TEST(ChildFaultsSignal, KilledScannersFailTheScanAndTheNextOneRuns) {
  Rig rig;
  rig.stubs.add("apt-get", "", 0, "", SIGKILL);  // the refresh's end does not matter
  rig.stubs.add("apt", aptLine("partial"), 0, "", SIGKILL);
  rig.stubs.add("dnf", "bash.x86_64 5.2.26-1.fc40 updates\n", 0, "", SIGSEGV);
  auto status = rig.scan();
  ASSERT_FALSE(status);
  EXPECT_EQ(withoutCoreNote(status.error().message()),
            "all scanners failed: APT scan failed: failed to run apt list: signal: killed; "
            "DNF scan failed: failed to run dnf check-update: signal: segmentation fault");
  auto logs = rig.sent(kLogsPath);
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0]["result"], "failure");
  EXPECT_EQ(logs[0]["exit_code"], 1);
  EXPECT_EQ(withoutCoreNote(logs[0]["stderr"].string()),
            "APT scan failed: failed to run apt list: signal: killed\n"
            "DNF scan failed: failed to run dnf check-update: signal: segmentation fault");
  EXPECT_TRUE(rig.sent(kUpdatesPath).empty());
  EXPECT_EQ(rig.stubs.calls("rpm"), Calls{}) << "nothing parsed from a killed dnf";

  rig.stubs.add("apt", aptLine("curl"));
  rig.stubs.add("dnf", "", 0);
  ASSERT_TRUE(rig.scan());
  EXPECT_EQ(rig.reportedNames(), (std::vector<std::string>{"curl"}));
}

TEST(ChildFaultsSignal, KilledInstallIsReportedFailedAndTheNextOneRuns) {
  struct Case {
    int signal;
    const char* text;
  };
  for (const Case c : {Case{SIGKILL, "signal: killed"}, Case{SIGSEGV, "signal: segmentation fault"}}) {
    Rig rig;
    rig.passingSudo();
    rig.stubs.add("apt-get", "Reading package lists...\n", 0, "", c.signal);
    auto status = rig.install(kUpdateNginx);
    ASSERT_FALSE(status) << c.text;
    EXPECT_EQ(withoutCoreNote(status.error().message()), std::string("installation failed: ") + c.text);
    auto logs = rig.sent(kLogsPath);
    ASSERT_EQ(logs.size(), 1u) << c.text;
    EXPECT_EQ(logs[0], JsonValue::parse(R"({"command_id": "cmd-install", "action": "update",
        "result": "failed", "stdout": "Reading package lists...\n", "stderr": "", "exit_code": -1,
        "duration_seconds": 0})"))
        << c.text;

    // The executor's own result names the failed run.
    auto executed = installer::SecureCommandExecutor(rig.terminal).ExecuteCommand("apt-get", {"install", "-y", "nginx"});
    ASSERT_TRUE(executed.failed());
    EXPECT_EQ(withoutCoreNote(executed.result.ErrorMessage), std::string("Command execution failed: ") + c.text);
    EXPECT_EQ(executed.result.ExitCode, -1);
    EXPECT_EQ(executed.result.Stdout, "Reading package lists...\n");

    rig.stubs.add("apt-get", "Setting up nginx ...\n");
    ASSERT_TRUE(rig.install(kUpdateNginx)) << c.text;
    EXPECT_EQ(rig.sent(kLogsPath).back()["result"], "success") << c.text;
  }
}

TEST(ChildFaultsMissing, ScannersWithoutTheirHelpersStillScan) {
  Rig rig;
  rig.stubs.add("apt", aptLine("curl"));                        // no apt-get for the refresh
  rig.stubs.add("dnf", "bash.x86_64 5.2.26-1.fc40 updates\n", 100);  // no rpm for the versions
  ASSERT_TRUE(rig.scan());
  auto logs = rig.sent(kLogsPath);
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0]["stdout"],
            "Scan Results:\nFound 1 APT updates\nFound 1 DNF updates\nDocker scanner not available\n"
            "Windows Update scanner not available\nWinget scanner not available\nTotal Updates Found: 2");
  auto updates = rig.sent(kUpdatesPath);
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0]["updates"][1]["package_name"], "bash");
  EXPECT_EQ(updates[0]["updates"][1]["current_version"], "unknown");

  Rig bare;
  ASSERT_TRUE(bare.scan());
  EXPECT_EQ(bare.sent(kLogsPath).at(0)["stdout"],
            "Scan Results:\nAPT scanner not available\nDNF scanner not available\nDocker scanner not available\n"
            "Windows Update scanner not available\nWinget scanner not available");
}

TEST(ChildFaultsMissing, MissingToolOrSudoAtInstall) {
  Rig rig;
  const installer::SecureCommandExecutor executor(rig.terminal);
  rig.stubs.add("sudo", "");

  auto noDnf = executor.ExecuteCommand("dnf", {"install", "-y", "bash"});
  EXPECT_EQ(rig.terminal.take(), "") << "no audit line for a command that is not there";
  ASSERT_TRUE(noDnf.failed());
  EXPECT_EQ(noDnf.result.ErrorMessage, "Command not found: dnf");
  EXPECT_EQ(noDnf.error().message(), "command not found: exec: \"dnf\": executable file not found in $PATH");
  EXPECT_EQ(rig.stubs.calls("sudo"), Calls{});

  // apt-get is there and sudo is not: the audit line goes out, then the start fails.
  rig.stubs.add("apt-get", "");
  std::filesystem::remove(rig.stubs.programPath("sudo"));
  ASSERT_FALSE(rig.install(kUpdateNginx));
  EXPECT_EQ(rig.printed, "[AUDIT] Executing command: sudo " + rig.stubs.programPath("apt-get") +
                             " install --only-upgrade -y -o DPkg::Lock::Timeout=300 -o Dpkg::Options::=--force-confdef"
                             " -o Dpkg::Options::=--force-confold nginx\n");
  auto logs = rig.sent(kLogsPath);
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0]["result"], "failed");
  EXPECT_EQ(logs[0]["exit_code"], 1);
  auto noSudo = executor.ExecuteCommand("apt-get", {"install", "-y", "nginx"});
  EXPECT_EQ(noSudo.result.ErrorMessage,
            "Command execution failed: exec: \"sudo\": executable file not found in $PATH");
  EXPECT_EQ(rig.stubs.calls("apt-get"), Calls{});
}

// The agent's own standard input is a pipe that never ends while this lives: a child that
// inherited it would wait on it, where /dev/null gives it the end of input at once.
class EndlessStandardInput {
 public:
  EndlessStandardInput() {
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0);
    saved_ = ::dup(STDIN_FILENO);
    ::dup2(ends[0], STDIN_FILENO);
    ::close(ends[0]);
    writer_ = ends[1];
  }
  ~EndlessStandardInput() {
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
    ::close(writer_);
  }
  EndlessStandardInput(const EndlessStandardInput&) = delete;
  EndlessStandardInput& operator=(const EndlessStandardInput&) = delete;

 private:
  int saved_ = -1;
  int writer_ = -1;
};

TEST(ChildFaultsInput, EveryChildReadsTheEndOfInputAtOnce) {
  Rig rig;
  EndlessStandardInput input;
  const std::string record = rig.dir.file("stdin.txt");
  // Each stub reads its standard input to the end (giving up after a while, so that a fault fails
  // the test rather than hanging it) and records what it was and how the reading ended.
  auto reading = [&](const std::string& name, const std::string& then) {
    rig.stubs.addScript(name, "what=$(/usr/bin/readlink /proc/self/fd/0)\n"
                              "read=$(/usr/bin/timeout 5 /bin/cat; echo \" $?\")\n"
                              "echo \"" + name + " $what$read\" >> '" + record + "'\n" + then);
  };
  reading("sudo", "exec \"$@\"");
  reading("apt-get", "exit 0");
  reading("apt", "echo '" + aptLine("curl") + "'");
  reading("dnf", "echo 'bash.x86_64 5.2.26-1.fc40 updates'; exit 100");
  for (const char* tool : {"rpm", "cat", "df", "uptime", "hostname", "ip", "ps", "lsb_release"}) reading(tool, "");

  ASSERT_TRUE(rig.scan());
  ASSERT_TRUE(rig.install(kUpdateNginx));
  ASSERT_TRUE(system::GetSystemInfo("0.1.16", Time::now));
  ASSERT_TRUE(system::GetLightweightMetrics());

  std::string lines = ostvane::testing::readText(record);
  std::vector<std::string> seen;
  for (std::size_t start = 0, end; (end = lines.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = lines.substr(start, end - start);
    EXPECT_THAT(line, ::testing::EndsWith(" /dev/null 0"));
    seen.push_back(line.substr(0, line.find(' ')));
  }
  for (const char* tool : {"sudo", "apt-get", "apt", "dnf", "rpm", "cat", "df", "uptime", "hostname", "ps"}) {
    EXPECT_THAT(seen, ::testing::Contains(tool)) << tool << " never ran";
  }
}

TEST(ChildFaultsEarlyClose, TheRunEndsWithTheProgramNotWithItsOutput) {
  struct Case {
    const char* name;
    int status;  // of apt, after it closed its output
    const char* failure;
  };
  const Case cases[] = {{"exits 0 a little later", 0, ""},
                        {"exits 2 a little later", 2, "APT scan failed: failed to run apt list: exit status 2"}};
  for (const Case& c : cases) {
    Rig rig;
    rig.stubs.addScript("apt", "echo '" + aptLine("curl") + "'\nexec >&-\n/bin/sleep 0.2\nexit " +
                                   std::to_string(c.status));
    Status status = rig.scan();
    ASSERT_EQ(static_cast<bool>(status), c.status == 0) << c.name;
    EXPECT_EQ(rig.sent(kLogsPath).at(0)["stderr"], c.failure) << c.name;
    if (c.status == 0) {
      EXPECT_EQ(rig.reportedNames(), (std::vector<std::string>{"curl"})) << c.name;
    }
  }

  // Both streams closed, then killed: the install is failed with what came before.
  Rig rig;
  rig.passingSudo();
  rig.stubs.addScript("apt-get", "echo 'Unpacking nginx ...'\nexec >&- 2>&-\n/bin/sleep 0.2\nkill -9 $$");
  ASSERT_FALSE(rig.install(kUpdateNginx));
  auto logs = rig.sent(kLogsPath);
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0]["result"], "failed");
  EXPECT_EQ(logs[0]["exit_code"], -1);
  EXPECT_EQ(logs[0]["stdout"], "Unpacking nginx ...\n");
}

// The output is read to its end: a background process that keeps the pipe open (a service an
// install starts without closing its inherited descriptors) holds the run until it closes it, and
// what it writes meanwhile is captured. One that lets go of the pipe holds nothing.
TEST(ChildFaultsGrandchild, HoldingTheOutputHoldsTheRun) {
  Rig rig;
  rig.passingSudo();
  rig.stubs.addScript("apt-get", "echo 'Setting up nginx ...'\n"
                                 "( /bin/sleep 0.3; echo 'daemon started' ) &\n"
                                 "exit 0");
  ASSERT_TRUE(rig.install(kUpdateNginx));
  auto logs = rig.sent(kLogsPath);
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0]["stdout"], "Setting up nginx ...\ndaemon started\n\nPackages installed: [nginx]");
}

TEST(ChildFaultsGrandchild, LettingGoOfTheOutputHoldsNothing) {
  Rig rig;
  const std::string release = rig.dir.file("release");
  const std::string released = rig.dir.file("released");
  // The background process waits for the test's word (giving up after ten seconds) with its
  // output sent elsewhere.
  rig.stubs.addScript("apt", "echo '" + aptLine("curl") + "'\n"
                             "( exec >/dev/null 2>&1; i=0\n"
                             "  while [ ! -e '" + release + "' ] && [ $i -lt 200 ]; do\n"
                             "    /bin/sleep 0.05; i=$((i+1))\n"
                             "  done\n"
                             "  : > '" + released + "' ) &\n"
                             "exit 0");
  ASSERT_TRUE(rig.scan());
  EXPECT_FALSE(std::filesystem::exists(released)) << "the scan waited for the background process";
  EXPECT_EQ(rig.reportedNames(), (std::vector<std::string>{"curl"}));
  rig.dir.write("release", "");
  for (int i = 0; i < 200 && !std::filesystem::exists(released); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_TRUE(std::filesystem::exists(released));
}

// Listings with a time limit: the refresh that never ends is given up, a listing whose program
// left a background process holding its output fails that scanner alone, and nothing of either
// is left running; the next scan runs as usual.
TEST(ChildFaultsTimeLimit, ScanProgramsAreEndedAtTheLimit) {
  using namespace std::chrono_literals;
  Rig rig;
  rig.scanners.apt = scanner::APTScanner(rig.terminal, 1s);
  rig.scanners.dnf = scanner::DNFScanner(1s);
  const std::string pids = rig.dir.file("pids");
  rig.stubs.addScript("apt-get", "[ \"$1\" = update ] || exit 0\necho $$ >> '" + pids + "'\nexec /bin/sleep 1000");
  rig.stubs.add("apt", aptLine("curl"));
  rig.stubs.addScript("dnf", "echo 'bash.x86_64 5.2.26-1.fc40 updates'\n"
                             "/bin/sh -c 'echo $$ >> \"" + pids + "\"; exec /bin/sleep 1000' &\nexit 100");
  ASSERT_TRUE(rig.scan());
  EXPECT_EQ(rig.reportedNames(), (std::vector<std::string>{"curl"}));
  auto logs = rig.sent(kLogsPath);
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0]["stderr"], "DNF scan failed: failed to run dnf check-update: dnf timed out after 1s");
  const std::string left = ostvane::testing::readText(pids);
  for (const pid_t pid : ostvane::testing::recordedPids(pids)) {
    const bool gone = ostvane::testing::stateOf(pid) != "running";
    EXPECT_TRUE(gone) << "process " << pid << " left running";
    if (!gone) ::kill(pid, SIGKILL);
  }
  EXPECT_EQ(std::count(left.begin(), left.end(), '\n'), 2) << left;

  rig.stubs.add("apt-get", "");
  rig.stubs.add("dnf", "", 0);
  ASSERT_TRUE(rig.scan());
  EXPECT_EQ(rig.sent(kLogsPath).back()["stderr"], "");
}

// An install is never cut short, whatever the read-only programs' limits; the command log says
// how long it ran, success or failure.
TEST(ChildFaultsTimeLimit, InstallsRunAsLongAsTheyTakeAndTheLogSaysHowLong) {
  for (int status : {0, 100}) {
    Rig rig;
    rig.cfg.HostProgramTimeout = 1;
    rig.cfg.ScanTimeout = 1;
    rig.passingSudo();
    rig.stubs.addScript("apt-get", "echo 'Unpacking nginx ...'\n/bin/sleep 1.2\necho 'Setting up nginx ...'\nexit " +
                                       std::to_string(status));
    EXPECT_EQ(static_cast<bool>(rig.install(kUpdateNginx)), status == 0) << status;
    auto logs = rig.sent(kLogsPath);
    ASSERT_EQ(logs.size(), 1u) << status;
    EXPECT_EQ(logs[0]["result"], status == 0 ? "success" : "failed") << status;
    EXPECT_THAT(logs[0]["stdout"].string(), ::testing::StartsWith("Unpacking nginx ...\nSetting up nginx ...\n"));
    EXPECT_EQ(logs[0]["duration_seconds"], 1) << status;
  }
}

// The inventory and the check-in figures fall back, value by value, whatever the programs do.
TEST(ChildFaultsHost, InventoryAndMetricsFallBackFromFailingPrograms) {
  StubPrograms host(StubPrograms::Path::only);
  host.add("hostname", "web-01\n", 0, "", SIGKILL);
  host.add("cat", "MemTotal: 16384 kB\n", 0, "", SIGSEGV);
  host.add("df", "Mounted on Size Used Avail Use% Filesystem\n/ 20G 7G 13G 35% /dev/sda1\n", 0, "", SIGKILL);
  host.addScript("uptime", "echo 'up 1 hour'\nexec >&-\n/bin/sleep 0.2\nexit 1");
  // ps prints megabytes: a heading and 100,000 processes.
  std::string processes = "    PID TTY          TIME CMD\n";
  const std::string process = "      1 ?        00:00:01 a-process-with-a-long-name-to-fill-the-listing\n";
  for (int i = 0; i < 100'000; ++i) processes += process;
  host.add("ps", processes);
  // lsb_release and ip are missing.

  auto info = system::GetSystemInfo("0.1.16", Time::now);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->Hostname, "");
  EXPECT_EQ(info->IPAddress, "127.0.0.1");
  EXPECT_EQ(info->OSVersion, "Linux");
  EXPECT_EQ(info->CPUInfo.ModelName, "");
  EXPECT_EQ(info->CPUInfo.Cores, 0);
  EXPECT_EQ(info->MemoryInfo.Total, 0u);
  EXPECT_TRUE(info->DiskInfo.empty());
  EXPECT_EQ(info->RunningProcesses, 100'001);  // the heading counts too
  EXPECT_EQ(info->Uptime, "Unknown");
  EXPECT_EQ(host.calls("hostname"), (Calls{std::vector<std::string>{}, {"-I"}}));

  auto metrics = system::GetLightweightMetrics();
  ASSERT_TRUE(metrics);
  EXPECT_EQ(metrics->MemoryTotalGB, 0.0);
  EXPECT_EQ(metrics->DiskTotalGB, 0.0);
  EXPECT_EQ(metrics->Uptime, "Unknown");
}

}  // namespace
}  // namespace ostvane::agent
