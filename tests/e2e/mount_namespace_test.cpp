// The namespace runner itself: what the end-to-end tests rely on before they trust a result.

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/mount_namespace.hpp"

namespace ostvane::testing {
namespace {

// Most tests here hand a small shell script to the runner, which shell() wraps as the argv of a
// run, then add the field under test and compare what comes back. Scripts show what a program sees
// inside, and checks with std::filesystem afterwards show that the host stayed as it was. The last
// test covers runs that must be refused or cannot start, down to the exact message.
NamespaceRun shell(std::string script) { return {.argv = {"/bin/sh", "-c", std::move(script)}}; }

TEST(MountNamespace, WritesStayInsideAndCanBeReadBack) {
  // The pid keeps the name apart from that of another test process running at the same time.
  const std::string marker = "/etc/ostvane-ns-test-" + std::to_string(::getpid());
  auto run = shell("echo written > " + marker + " && mkdir -m 0750 /var/lib/ostvane-ns-dir && cat /etc/placed/deep/file");
  // Neither /etc/placed nor deep exists on the host, so the runner has to create the parent
  // directories as well.
  run.files = {{"/etc/placed/deep/file", "placed bytes", 0600}};
  run.readBack = {marker, "/var/lib/ostvane-ns-dir", "/etc/placed/deep/file", "/etc/absent"};

  auto result = runInNamespace(run);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->exit.status, 0) << result->err;
  EXPECT_EQ(result->out, "placed bytes");
  ASSERT_NE(result->file(marker), nullptr);
  EXPECT_EQ(result->file(marker)->content, "written\n");
  ASSERT_NE(result->file("/var/lib/ostvane-ns-dir"), nullptr);
  EXPECT_TRUE(result->file("/var/lib/ostvane-ns-dir")->directory);
  EXPECT_EQ(result->file("/var/lib/ostvane-ns-dir")->mode, 0750u);
  EXPECT_EQ(result->file("/etc/placed/deep/file")->mode, 0600u);
  // A path that is absent after the run gives null and does not fail the run.
  EXPECT_EQ(result->file("/etc/absent"), nullptr);

  // Nothing reached the host.
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_FALSE(std::filesystem::exists("/etc/placed"));
  EXPECT_FALSE(std::filesystem::exists("/var/lib/ostvane-ns-dir"));
}

TEST(MountNamespace, RemovedPathsAreGoneInsideOnlyAndPlacedFilesComeAfter) {
  ASSERT_TRUE(std::filesystem::is_directory("/etc/ssl")) << "a tree of the host to hide";
  // -A lists hidden entries too, so anything left of the host's tree would show. The test for
  // /etc/passwd makes sure that the rest of /etc is still there.
  auto run = shell("ls -A /etc/ssl && test -e /etc/passwd");
  // The second path does not exist: removing it must not be an error.
  run.removed = {"/etc/ssl", "/etc/ostvane-ns-none"};
  run.files = {{"/etc/ssl/new", "fresh"}};
  auto result = runInNamespace(run);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->exit.status, 0) << result->err;
  EXPECT_EQ(result->out, "new\n");
  EXPECT_TRUE(std::filesystem::is_directory("/etc/ssl"));
  EXPECT_FALSE(std::filesystem::exists("/etc/ssl/new"));
}

TEST(MountNamespace, KeepsStreamsApartAndReportsHowTheProgramEnded) {
  struct Case {
    const char* script;
    int status;
    int signal;
  };
  // An exit and a signal exclude each other: the first script gives 3 and 0, the second kills its
  // own shell and gives 0 and SIGTERM.
  const Case cases[] = {
      {"echo out; echo err >&2; exit 3", 3, 0},
      {"echo out; echo err >&2; kill -TERM $$", 0, SIGTERM},
  };
  for (const Case& c : cases) {
    auto result = runInNamespace(shell(c.script));
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->exit.status, c.status) << c.script;
    EXPECT_EQ(result->exit.signal, c.signal) << c.script;
    EXPECT_EQ(result->out, "out\n");
    EXPECT_EQ(result->err, "err\n");
    EXPECT_FALSE(result->timedOut);
  }
}

TEST(MountNamespace, PassesEnvironmentAndStdinFromDevNull) {
  // cat ends at once only if standard input is empty; its output would otherwise follow the last
  // bar. The value one=two shows that only the first equals sign separates name and value.
  auto run = shell("printf '%s|' \"$EXTRA\" \"$HOME_OVERRIDE\"; cat");
  run.env = {"EXTRA=one=two", "HOME_OVERRIDE=x"};
  auto result = runInNamespace(run);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->out, "one=two|x|");
}

TEST(MountNamespace, KillsAProgramThatOutlivesItsTimeout) {
  // exec turns the shell into sleep, so the kill hits the sleeping program itself and no child is
  // left. What was printed before the timeout must still be returned.
  auto run = shell("echo started; exec sleep 30");
  run.timeout = std::chrono::milliseconds(200);
  auto result = runInNamespace(run);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_TRUE(result->timedOut);
  EXPECT_EQ(result->exit.signal, SIGKILL);
  EXPECT_EQ(result->out, "started\n");
}

TEST(MountNamespace, ExtraOverlaidDirectoriesNestInAnyOrder) {
  // /var listed after /var/lib must not hide the /var/lib overlay.
  auto run = shell("cat /var/lib/nested && echo x > /var/cache-ostvane-ns-test");
  // The inner directory comes before the outer one on purpose. Mounted in this order as listed,
  // /var would cover /var/lib and the placed file with it.
  run.overlaid = {"/etc", "/var/lib", "/var"};
  run.files = {{"/var/lib/nested", "inner"}};
  auto result = runInNamespace(run);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->exit.status, 0) << result->err;
  EXPECT_EQ(result->out, "inner");
  EXPECT_FALSE(std::filesystem::exists("/var/cache-ostvane-ns-test"));
}

TEST(MountNamespace, RefusesWhatWouldTouchTheHostOrCannotStart) {
  struct Case {
    NamespaceRun run;
    const char* message;
  };
  // The second path starts with /etc but leads out of it through .., so comparing prefixes alone
  // would let it pass. A bare program name is refused because argv[0] must be a path.
  Case cases[] = {
      {{.argv = {"/bin/true"}, .files = {{"/tmp/outside", "x"}}},
       "mount namespace: /tmp/outside is not inside an overlaid directory"},
      {{.argv = {"/bin/true"}, .files = {{"/etc/../tmp/escape", "x"}}},
       "mount namespace: /etc/../tmp/escape is not inside an overlaid directory"},
      {{.argv = {"/bin/true"}, .overlaid = {"/"}}, "mount namespace: cannot overlay /"},
      {{.argv = {"true"}}, "mount namespace: argv[0] must be a path to the program"},
      {{.argv = {"/nonexistent/program"}},
       "mount namespace: start /nonexistent/program failed: No such file or directory"},
  };
  for (const Case& c : cases) {
    auto result = runInNamespace(c.run);
    ASSERT_FALSE(result) << c.message;
    EXPECT_EQ(result.error().message(), c.message);
  }
}

}  // namespace
}  // namespace ostvane::testing
