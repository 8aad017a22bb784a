// The built binary started by a parent that ignores SIGCHLD (exec keeps an ignored signal
// ignored, and the kernel then reaps children by itself): the agent learns how its programs
// ended exactly as with the default disposition, so a failing program is never a success.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>

#include "platform/process.hpp"
#include "support/mount_namespace.hpp"
#include "support/stub_programs.hpp"

namespace ostvane::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::string kAgent = OSTVANE_AGENT_BINARY;
// Sets SIGCHLD to ignored, then executes the rest of its arguments.
const std::vector<std::string> kIgnoringLauncher = {"/usr/bin/env", "--ignore-signal=CHLD"};

TEST(IgnoredChildSignal, TheLauncherIgnoresIt) {
  std::vector<std::string> argv = kIgnoringLauncher;
  argv.insert(argv.end(), {"/bin/grep", "^SigIgn:", "/proc/self/status"});
  auto status = process::output(argv);
  ASSERT_TRUE(status) << status.error().message();
  const unsigned long long ignored = std::stoull(status->substr(status->find('\t') + 1), nullptr, 16);
  EXPECT_NE(ignored & (1ull << (SIGCHLD - 1)), 0u) << *status;
}

TEST(IgnoredChildSignal, AFailingScanProgramFailsAsWithTheDefault) {
  StubPrograms stubs(StubPrograms::Path::only);
  stubs.add("apt-get", "");
  stubs.add("apt", "libssl3/stable 3.0.2 amd64 [upgradable from: 3.0.1]\n", 1, "E: the lists are locked\n");
  for (const bool ignoring : {false, true}) {
    SCOPED_TRACE(ignoring ? "SIGCHLD ignored" : "default disposition");
    NamespaceRun run;
    run.argv = ignoring ? kIgnoringLauncher : std::vector<std::string>{};
    run.argv.insert(run.argv.end(), {kAgent, "-scan"});
    run.env = {"PATH=" + stubs.binDir(), "DOCKER_HOST=unix:///nonexistent/docker.sock"};
    run.removed = {"/etc/quorvel", "/var/lib/quorvel"};
    auto scan = runInNamespace(run);
    ASSERT_TRUE(scan) << scan.error().message();
    EXPECT_EQ(scan->exit.status, 0) << scan->err;
    EXPECT_THAT(scan->out, HasSubstr("  - Scanning APT packages...\n"
                                     "    ⚠️  APT scan failed: failed to run apt list: exit status 1\n"));
    EXPECT_THAT(scan->out, Not(HasSubstr("Found 1 APT updates")));
  }
}

}  // namespace
}  // namespace ostvane::testing
