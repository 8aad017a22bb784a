// The built agent's log levels and journal priorities: -log-level leaves out the lines below
// it, and each line starts with its syslog priority only when standard error is the stream
// JOURNAL_STREAM names.

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/faults_fixture.hpp"

namespace ostvane::testing::faults {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// The loop against a dead server for a moment; journal: JOURNAL_STREAM set to standard error's
// own device and inode (as systemd does), else to a stream that is not it.
NamespaceResult failingLoop(bool journal, std::vector<std::string> flags) {
  NamespaceRun run = loopRun(registeredConfig("http://127.0.0.1:1"), 1500ms);
  std::string command = journal ? "JOURNAL_STREAM=$(stat -L -c %d:%i /proc/self/fd/2)" : "JOURNAL_STREAM=1:1";
  command += "; export JOURNAL_STREAM; exec \"$0\"";
  for (const std::string& flag : flags) command += " " + flag;
  run.argv = {"/bin/sh", "-c", command, kAgent};
  auto result = runInNamespace(run);
  EXPECT_TRUE(result) << result.error().message();
  return result ? *result : NamespaceResult{};
}

TEST(LogLevels, JournalPrioritiesOnlyOnTheJournalsStream) {
  const NamespaceResult journal = failingLoop(true, {});
  EXPECT_THAT(journal.err, HasSubstr("<6>"));
  EXPECT_THAT(journal.err, ::testing::MatchesRegex("^<6>[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9:]{8} 🚩 Ostvane Agent v.*"));
  EXPECT_THAT(journal.err, ::testing::ContainsRegex("\n<3>[0-9/]{10} [0-9:]{8} Check-in unsuccessful: "));
  EXPECT_THAT(journal.err, ::testing::ContainsRegex("\n<6>[0-9/]{10} [0-9:]{8} Checking in with server"));

  const NamespaceResult terminal = failingLoop(false, {});
  EXPECT_THAT(terminal.err, Not(HasSubstr("<6>")));
  EXPECT_THAT(terminal.err, Not(HasSubstr("<3>")));
  EXPECT_THAT(terminal.err, ::testing::ContainsRegex("\n[0-9/]{10} [0-9:]{8} Check-in unsuccessful: "));
}

TEST(LogLevels, TheLevelLeavesOutTheLinesBelowIt) {
  const NamespaceResult errors = failingLoop(false, {"-log-level", "error"});
  EXPECT_THAT(errors.err, HasSubstr("Check-in unsuccessful: "));
  EXPECT_THAT(errors.err, Not(HasSubstr("Checking in with server")));
  EXPECT_THAT(errors.err, Not(HasSubstr("starting...")));

  const NamespaceResult byDefault = failingLoop(false, {});
  EXPECT_THAT(byDefault.err, HasSubstr("Checking in with server"));
  EXPECT_THAT(byDefault.err, HasSubstr("Check-in unsuccessful: "));
}

}  // namespace
}  // namespace ostvane::testing::faults
