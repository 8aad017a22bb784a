// Runs with a time limit: real children that sleep, ignore SIGTERM, or leave processes behind
// them, and what is left of them once the run has returned.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"
#include "support/process_state.hpp"
#include "support/stub_programs.hpp"
#include "support/temp_dir.hpp"

namespace ostvane::process {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::recordedPids;
using testing::stateOf;
using testing::StubPrograms;
using testing::TempDir;

TEST(TimeLimit, ChildrenThatOutliveTheLimitAreEndedWhole) {
  struct Case {
    const char* name;
    std::string script;  // writes the pids that must be gone to $record, the program's own first
    std::chrono::seconds shortest;
    std::chrono::seconds longest;
    std::size_t processes;  // how many pids the script records
  };
  const std::string record = "\"$record\"";
  const Case cases[] = {
      {"sleeps forever", "echo started\necho $$ > " + record + "\nexec /bin/sleep 1000", 1s, 4s, 1},
      // SIGTERM changes nothing: SIGKILL follows five seconds later.
      {"ignores SIGTERM", "trap '' TERM\necho $$ > " + record + "\nwhile :; do /bin/sleep 1; done", 6s, 9s, 1},
      // The program has ended; the background process it left keeps the output open.
      {"leaves a grandchild holding the output",
       "echo $$ > " + record + "\n/bin/sh -c 'echo $$ >> " + record + "; exec /bin/sleep 1000' &\nexit 0", 1s, 4s, 2},
      // A daemon of two forks, its output elsewhere and SIGTERM ignored, still in the group: it
      // goes with the group although the program itself ended on SIGTERM.
      {"starts a daemon that ignores SIGTERM",
       "echo $$ > " + record + "\n( trap '' TERM; /bin/sh -c 'echo $$ >> " + record +
           "; exec >/dev/null 2>&1; exec /bin/sleep 1000' & )\nexec /bin/sleep 1000",
       1s, 4s, 2},
  };
  for (const Case& c : cases) {
    StubPrograms stubs;
    TempDir dir;
    const std::string file = dir.file("pids");
    stubs.addScript("slow", "export record='" + file + "'\n" + c.script);
    const auto start = Clock::now();
    auto ran = run(Command{.argv = {"slow"}, .timeLimit = 1s});
    const auto took = Clock::now() - start;
    ASSERT_FALSE(ran) << c.name;
    EXPECT_EQ(ran.error().message(), "slow timed out after 1s") << c.name;
    EXPECT_GE(took, c.shortest) << c.name;
    EXPECT_LT(took, c.longest) << c.name;
    const std::vector<pid_t> pids = recordedPids(file);
    ASSERT_EQ(pids.size(), c.processes) << c.name;
    EXPECT_EQ(stateOf(pids[0]), "gone") << c.name << ": the program is reaped";
    for (std::size_t i = 1; i < pids.size(); ++i) {
      const std::string state = stateOf(pids[i]);
      EXPECT_NE(state, "running") << c.name;
      if (state == "running") ::kill(pids[i], SIGKILL);  // a failed case leaves nothing behind
    }
  }
}

TEST(TimeLimit, RunsWithinTheLimitEndAsWithout) {
  StubPrograms stubs;
  stubs.add("quick", "listing\n", 3, "a warning\n");
  auto ran = run(Command{.argv = {"quick"}, .capture = Capture::combined, .timeLimit = 10s});
  ASSERT_TRUE(ran) << ran.error().message();
  EXPECT_EQ(ran->output, "listing\na warning\n");
  EXPECT_EQ(ran->exit.describe(), "exit status 3");

  // Its output closed early, the program is awaited until it ends, and not past the limit.
  stubs.addScript("late", "echo early\nexec >&-\n/bin/sleep 0.3\nexit 0");
  auto late = output({"late"}, 10s);
  ASSERT_TRUE(late) << late.error().message();
  EXPECT_EQ(*late, "early\n");
  stubs.addScript("late", "echo early\nexec >&-\nexec /bin/sleep 1000");
  EXPECT_EQ(output({"late"}, 1s).error().message(), "late timed out after 1s");

  // Megabytes arrive whole through the watched pipe.
  const std::string big(3 * 1024 * 1024 + 17, 'x');
  stubs.add("big", big);
  auto large = output({"big"}, 10s);
  ASSERT_TRUE(large) << large.error().message();
  EXPECT_EQ(large->size(), big.size());
}

// A limited child leads a group of its own, which ending it takes down; without a limit it stays
// in the agent's group, as installs do.
TEST(TimeLimit, OnlyLimitedChildrenLeadAGroupOfTheirOwn) {
  const std::vector<std::string> argv = {"/bin/sh", "-c", "echo $$ $(/usr/bin/cut -d' ' -f5 /proc/$$/stat)"};
  auto unlimited = output(argv);
  ASSERT_TRUE(unlimited) << unlimited.error().message();
  EXPECT_THAT(*unlimited, ::testing::EndsWith(" " + std::to_string(::getpgrp()) + "\n"));
  auto limited = output(argv, 10s);
  ASSERT_TRUE(limited) << limited.error().message();
  const std::string pid = limited->substr(0, limited->find(' '));
  EXPECT_EQ(*limited, pid + " " + pid + "\n");
}

// Ctrl-C at the terminal, a closed terminal or a kill reaches the agent alone, never a limited
// child's own group: the agent passes it on before it ends of it, so that no scan program runs on
// unwatched. An "agent" is forked for each case, and the signal sent to it alone.
TEST(TimeLimit, SignalsThatEndTheAgentEndItsLimitedChildrenToo) {
  struct Case {
    int signal;
    bool ignoredBefore;  // as nohup leaves SIGHUP: the agent carries on and so does its child
  };
  const Case cases[] = {{SIGINT, false}, {SIGTERM, false}, {SIGHUP, false}, {SIGQUIT, false}, {SIGHUP, true}};
  for (const Case& c : cases) {
    const std::string name = ::strsignal(c.signal) + std::string(c.ignoredBefore ? ", ignored before" : "");
    struct sigaction current {};
    ::sigaction(c.signal, nullptr, &current);
    if (!c.ignoredBefore && current.sa_handler == SIG_IGN) {
      std::cerr << name << ": not tried, the tests were started with it ignored, which the agent keeps\n";
      continue;
    }
    StubPrograms stubs;
    TempDir dir;
    const std::string file = dir.file("pids");
    // The program and the program it waits for, both in the group (a job put in the background
    // would start with SIGINT and SIGQUIT ignored, as at a terminal).
    stubs.addScript("slow", "echo $$ > '" + file + "'\n/bin/sh -c 'echo $$ >> " + file + "; exec /bin/sleep 1000'");
    const pid_t agent = ::fork();
    ASSERT_GE(agent, 0);
    if (agent == 0) {
      const rlimit noCore{0, 0};
      ::setrlimit(RLIMIT_CORE, &noCore);  // SIGQUIT leaves no image of the test behind
      if (c.ignoredBefore) ::signal(c.signal, SIG_IGN);
      auto ran = run(Command{.argv = {"slow"}, .timeLimit = c.ignoredBefore ? 2s : 60s});
      ::_exit(!ran && ran.error().message() == "slow timed out after 2s" ? 0 : 1);
    }
    std::vector<pid_t> pids;
    for (int i = 0; i < 250 && pids.size() < 2; ++i) {
      std::this_thread::sleep_for(20ms);
      pids = recordedPids(file);
    }
    if (pids.size() != 2) ::kill(agent, SIGKILL);  // its program never started: nothing to end
    ASSERT_EQ(pids.size(), 2u) << name;
    ::kill(agent, c.signal);
    int status = 0;
    ASSERT_EQ(::waitpid(agent, &status, 0), agent) << name;
    if (c.ignoredBefore) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << name << ": the run went on to its limit";
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << name << ": the agent ends of it";
    }
    for (const pid_t pid : pids) {
      const std::string state = stateOf(pid);
      EXPECT_NE(state, "running") << name;
      if (state == "running") ::kill(pid, SIGKILL);  // a failed case leaves nothing behind
    }
  }
}

}  // namespace
}  // namespace ostvane::process
