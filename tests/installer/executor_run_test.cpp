// ExecuteCommand with stub sudo and package managers on PATH: exactly what ran and what was
// printed, or that nothing ran and nothing was printed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installer/executor.hpp"
#include "support/installer_setup.hpp"
#include "support/stub_programs.hpp"

namespace ostvane::installer {
namespace {

using ostvane::testing::Calls;

// What one ExecuteCommand call returned and what it wrote to the terminal, kept together so that a
// test can check both after the executor is gone.
struct Executed {
  Outcome outcome;
  std::string printed;
};

// Gives each run its own terminal and executor, so no text carries over between cases. The caller
// has to set up its stubs first and keep them alive during the call, because programs are looked
// up on PATH at that moment.
Executed execute(const std::string& base, const std::vector<std::string>& args) {
  ostvane::testing::KeptOutput terminal;
  Outcome outcome = SecureCommandExecutor{terminal}.ExecuteCommand(base, args);
  // The outcome is complete before the text is taken, so the audit line of this run is included.
  return {std::move(outcome), terminal.take()};
}

TEST(ExecutorRun, RefusalsRunAndPrintNothing) {
  struct Case {
    const char* base;
    std::vector<std::string> args;
    const char* refusal;
  };
  const Case cases[] = {
      {"apt-get", {"install", "nginx"}, "apt-get install must include -y or --yes flag"},
      {"apt-get", {"install", "-y", "--allow-insecure-repositories", "nginx"},
       "dangerous flag not allowed: --allow-insecure-repositories"},
      {"apt-get", {"remove", "-y", "nginx"}, "command not allowed: apt-get remove"},
      {"yum", {"install"}, "command not allowed: yum"},
      {"yum", {}, "no arguments provided for command: yum"},
      {"dnf", {"refresh"}, "dnf refresh must include -y flag"},
      {"docker", {"pull", "-x"}, "invalid docker image name: -x"},
      {"apt-get", {"install", "--only-upgrade", "-y", "openssh-server-"}, "invalid package name: openssh-server-"},
      {"apt-get", {"install", "-y", "name with spaces"}, "invalid package name: name with spaces"},
      {"dnf", {"install", "--assumeno", "--downloadonly", "http://127.0.0.1:1/evil.rpm"},
       "invalid package name: http://127.0.0.1:1/evil.rpm"},
  };
  // One set of stubs serves all cases, so the single check after the loop covers every one of
  // them. All four tools exist and would succeed, which rules out a missing program as the reason
  // for a refusal.
  ostvane::testing::StubPrograms tools{ostvane::testing::StubPrograms::Path::only};
  ostvane::testing::addPassingSudo(tools);
  for (const char* tool : {"apt-get", "dnf", "docker", "yum"}) tools.add(tool, "echo ran");
  for (const auto& c : cases) {
    Executed run = execute(c.base, c.args);
    const InstallResult& result = run.outcome.result;
    EXPECT_FALSE(result.Success);
    // The same refusal appears in three forms: with a capital C in the result, with a small c in
    // the error, and bare as the error's cause.
    EXPECT_EQ(result.ErrorMessage, std::string("Command validation failed: ") + c.refusal);
    EXPECT_EQ(result.Stdout, "");
    // The exit code stays 0 because no child ran. It says nothing about success, so a caller has
    // to look at Success or failed().
    EXPECT_EQ(result.ExitCode, 0);
    ASSERT_TRUE(run.outcome.failed());
    EXPECT_EQ(run.outcome.error().message(), std::string("command validation failed: ") + c.refusal);
    ASSERT_NE(run.outcome.error().cause(), nullptr);
    EXPECT_EQ(run.outcome.error().cause()->message(), c.refusal);
    EXPECT_EQ(run.printed, "") << c.refusal;
  }
  EXPECT_TRUE(tools.calls("sudo").empty()) << "nothing ran";
}

TEST(ExecutorRun, AllowedCommandMissingFromPath) {
  ostvane::testing::StubPrograms tools{ostvane::testing::StubPrograms::Path::only};
  ostvane::testing::addPassingSudo(tools);
  // makecache passes the rules, so the run gets as far as looking for dnf on PATH. That lookup
  // comes before the audit line and before sudo, which is why nothing is printed and sudo is not
  // called.
  Executed run = execute("dnf", {"makecache"});
  EXPECT_FALSE(run.outcome.result.Success);
  EXPECT_EQ(run.outcome.result.ErrorMessage, "Command not found: dnf");
  ASSERT_TRUE(run.outcome.failed());
  EXPECT_EQ(run.outcome.error().message(),
            "command not found: exec: \"dnf\": executable file not found in $PATH");
  EXPECT_EQ(run.printed, "");
  EXPECT_TRUE(tools.calls("sudo").empty()) << "nothing ran";
}

TEST(ExecutorRun, RunsUnderSudoFromTheFullPathWithBothStreamsTogether) {
  ostvane::testing::StubPrograms tools{ostvane::testing::StubPrograms::Path::only};
  ostvane::testing::addPassingSudo(tools);
  // The words of an image inspection go unchecked, so they show that no shell sees them.
  tools.addScript("docker",
            "echo first; echo second >&2; echo third\n"
            "if read line; then echo \"stdin: $line\"; else echo 'stdin empty'; fi");
  Executed run = execute("docker", {"manifest", "inspect", "name with spaces", "*", "$HOME"});
  // sudo is given the full path that was found, not the bare name, so the program it starts does
  // not depend on a second search.
  const std::string docker = tools.programPath("docker");
  // The audit line joins the words with single spaces and does not quote them. The word boundaries
  // can be seen only in the recorded calls below, where "name with spaces" is one entry and * and
  // $HOME are unexpanded.
  EXPECT_EQ(run.printed, "[AUDIT] Executing command: sudo " + docker + " manifest inspect name with spaces * $HOME\n");
  EXPECT_EQ(tools.calls("sudo"), (Calls{{docker, "manifest", "inspect", "name with spaces", "*", "$HOME"}}));
  EXPECT_EQ(tools.calls("docker"), (Calls{{"manifest", "inspect", "name with spaces", "*", "$HOME"}}));
  EXPECT_FALSE(run.outcome.failed());
  EXPECT_TRUE(run.outcome.result.Success);
  // The second line went to standard error, yet it sits between the other two: both streams share
  // one capture in the order written, and Stderr stays empty. The last line shows that the child's
  // input ends at once, so a program that asks a question can't hang.
  EXPECT_EQ(run.outcome.result.Stdout, "first\nsecond\nthird\nstdin empty\n");
  EXPECT_EQ(run.outcome.result.Stderr, "");
  EXPECT_EQ(run.outcome.result.ExitCode, 0);
  EXPECT_EQ(run.outcome.result.ErrorMessage, "");
}

TEST(ExecutorRun, FailedRuns) {
  struct Case {
    const char* name;
    const char* body;
    bool withSudo;
    std::int64_t exitCode;
    const char* error;
    const char* output;
  };
  // The exit code tells three kinds of failure apart: the child's own code, here 100; -1 for a
  // child ended by a signal, which has no code; and 1 when nothing could be started. Output
  // written before the end is kept, as "partial" shows.
  const Case cases[] = {
      {"non-zero exit", "echo 'E: broken'; exit 100", true, 100, "exit status 100", "E: broken\n"},
      {"ended by a signal", "echo partial; kill -9 $$", true, -1, "signal: killed", "partial\n"},
      {"sudo cannot be found", "echo never", false, 1, "exec: \"sudo\": executable file not found in $PATH", ""},
  };
  for (const auto& c : cases) {
    ostvane::testing::StubPrograms tools{ostvane::testing::StubPrograms::Path::only};
    // Without this stub sudo can't be found at all, because PATH holds nothing but the stubs.
    // apt-get still exists, so the failure comes from starting sudo and not from the earlier
    // lookup.
    if (c.withSudo) ostvane::testing::addPassingSudo(tools);
    tools.addScript("apt-get", c.body);
    Executed run = execute("apt-get", {"update"});
    // The line is expected in the case without sudo as well: it is written before the start is
    // attempted, so it records an attempt and not a completed run.
    EXPECT_EQ(run.printed, "[AUDIT] Executing command: sudo " + tools.programPath("apt-get") + " update\n") << c.name;
    const InstallResult& result = run.outcome.result;
    EXPECT_FALSE(result.Success) << c.name;
    EXPECT_EQ(result.ExitCode, c.exitCode) << c.name;
    EXPECT_EQ(result.Stdout, c.output) << c.name;
    EXPECT_EQ(result.ErrorMessage, std::string("Command execution failed: ") + c.error) << c.name;
    ASSERT_TRUE(run.outcome.failed()) << c.name;
    EXPECT_EQ(run.outcome.error().message(), c.error) << c.name;  // returned as it is, not wrapped
  }
}

}  // namespace
}  // namespace ostvane::installer
