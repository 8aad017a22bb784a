// The built binary's reboot state, with fixture trees bound over /boot, /var/run and the running
// kernel's release inside a private mount namespace: what -status shows and what the
// system-information report of the check-in loop carries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "e2e/faults_fixture.hpp"
#include "support/temp_dir.hpp"

namespace ostvane::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// A host's reboot files: the running release, the kernel images, the flag and its list.
struct Host {
  // Written to the file bound over /proc/sys/kernel/osrelease, so the agent sees this release
  // whatever kernel the test host runs.
  const char* running;
  std::vector<std::string> kernels;
  const char* flagList;  // nullptr: no flag
};

class RebootStatusEndToEnd : public ::testing::Test {
 protected:
  // The run with the host's files bound over the real ones; the program is the shell's $0.
  NamespaceRun bound(const Host& host, NamespaceRun run) {
    tree.write("osrelease", std::string(host.running) + "\n");
    // The .keep files make both directories exist even with no kernels and no flag; a bind mount
    // needs its source directory.
    tree.write("boot/.keep", "");
    tree.write("run/.keep", "");
    for (const std::string& release : host.kernels) tree.write("boot/vmlinuz-" + release, "image");
    if (host.flagList != nullptr) {
      tree.write("run/reboot-required", "*** System restart required ***\n");
      tree.write("run/reboot-required.pkgs", host.flagList);
    }
    const std::string& d = tree.path();
    // The && chain keeps the agent from starting unless the three mounts succeeded, and exec
    // replaces the shell, so the exit status seen later is the agent's own.
    std::vector<std::string> argv = {"/bin/sh", "-c",
                                     "mount --bind " + d + "/boot /boot && mount --bind " + d + "/run /var/run && " +
                                         "mount --bind " + d + "/osrelease /proc/sys/kernel/osrelease && exec \"$0\" \"$@\""};
    // With {agent, "-status"} the words after the script are agent and "-status": the shell takes
    // the first as $0 and the rest as "$@".
    argv.insert(argv.end(), run.argv.begin(), run.argv.end());
    run.argv = std::move(argv);
    return run;
  }

  TempDir tree;
};

TEST_F(RebootStatusEndToEnd, StatusShowsTheState) {
  struct Case {
    const char* what;
    Host host;
    const char* line;
  };
  // As plain text "6.1.0-10" sorts before "6.1.0-9", so the first row passes only if the release
  // numbers are compared as numbers. The third row's newer image ends in cloud-amd64 and must not
  // count for a running amd64 kernel.
  const Case cases[] = {
      {"the flag with its list and a newer kernel",
       {"6.1.0-9-amd64", {"6.1.0-9-amd64", "6.1.0-10-amd64"}, "libc6\n"},
       "\x1b[1mReboot Required:\x1b[0m \x1b[33myes (libc6, kernel 6.1.0-9-amd64 → 6.1.0-10-amd64)\x1b[0m\n"},
      {"none of it", {"6.1.0-10-amd64", {"6.1.0-9-amd64", "6.1.0-10-amd64"}, nullptr},
       "\x1b[1mReboot Required:\x1b[0m no\n"},
      {"a newer kernel of another flavour only", {"6.1.0-9-amd64", {"6.1.0-9-amd64", "6.1.0-10-cloud-amd64"}, nullptr},
       "\x1b[1mReboot Required:\x1b[0m no\n"},
      {"no kernel images at all", {"6.1.0-9-amd64", {}, nullptr}, "\x1b[1mReboot Required:\x1b[0m unknown\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one tree and bound() only adds files. Without this, the first row's flag
    // would still be there for the second and turn its "no" into "yes".
    std::filesystem::remove_all(tree.file("boot"));
    std::filesystem::remove_all(tree.file("run"));
    NamespaceRun run;
    run.argv = {OSTVANE_AGENT_BINARY, "-status"};
    run.env = {"TZ=UTC", "ASAN_OPTIONS=detect_leaks=0"};
    run.removed = {"/etc/quorvel", "/var/lib/quorvel"};
    run.timeout = 10s;
    auto result = runInNamespace(bound(c.host, run));
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->exit.status, 0) << result->err;
    // The expected line is joined to the end of the "offline" line, so its place in the output is
    // checked along with its text.
    EXPECT_THAT(result->out, HasSubstr(std::string("\x1b[37moffline\x1b[0m\n") + c.line)) << result->out;
  }
}

TEST_F(RebootStatusEndToEnd, TheSystemReportCarriesTheKeys) {
  faults::ManagementServer server;
  // The list names two packages and a newer image is present, so the reasons must come out as the
  // packages in file order, then the kernel step.
  const Host host{"6.1.0-9-amd64", {"6.1.0-9-amd64", "6.1.0-10-amd64"}, "libc6\nlinux-image-6.1.0-10-amd64\n"};
  auto result = runInNamespace(bound(host, faults::loopRun(faults::registeredConfig(server.url()), 3s)));
  ASSERT_TRUE(result) << result.error().message();
  const auto reports = server.requests(std::string("/api/v1/agents/") + faults::kAgentID + "/system-info");
  ASSERT_FALSE(reports.empty()) << result->err.substr(0, 4000);
  EXPECT_THAT(reports[0].body,
              HasSubstr(R"("reboot_required":"true",)"
                        R"("reboot_required_reasons":"libc6, linux-image-6.1.0-10-amd64, kernel 6.1.0-9-amd64 → 6.1.0-10-amd64",)"
                        R"("services_needing_restart":"")"));
}

}  // namespace
}  // namespace ostvane::testing
