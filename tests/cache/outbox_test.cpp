// The outbox's files: their names and order, the bounds, files set aside, foreign names, and
// what a save killed halfway leaves.

#include "cache/outbox.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/files.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace ostvane::cache {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using client::ReportKind;

// Keeps the permission, setuid, setgid and sticky bits without the file type. A failed stat yields
// 0, which no expected mode here equals.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Each test gets its own directory and log capture. The outbox directory is only named here, not
// created, so tests start from the state before any report was kept. Member order matters: dir is
// initialised from scratch and must come after it.
class OutboxTest : public ::testing::Test {
 protected:
  testing::TempDir scratch;
  testing::LogCapture log;
  std::string dir = scratch.file("var/lib/quorvel/outbox");

  // Lists the outbox, reads each report and returns "endpoint body" strings in the listed order. A
  // report that cannot be read fails the test but is skipped, so the others are still compared.
  // Reading leaves the reports in place.
  std::vector<std::string> bodies(Outbox& outbox) {
    std::vector<std::string> found;
    for (const std::string& name : outbox.waiting()) {
      auto report = outbox.read(name);
      EXPECT_TRUE(report) << report.error().message();
      if (report) found.push_back(std::string(client::reportEndpoint(report->kind)) + " " + report->body);
    }
    return found;
  }
};

TEST_F(OutboxTest, KeepsReportsInTheirOrderWithTheirExactBodies) {
  Outbox outbox(dir);
  EXPECT_TRUE(outbox.waiting().empty());  // no directory yet
  auto first = outbox.keep(ReportKind::logs, R"({"a": 1})");
  ASSERT_TRUE(first);
  // The number is padded with zeros to 20 digits and followed by the report's kind, which is how
  // the kind is known again when the file is read.
  EXPECT_EQ(first->name, "00000000000000000001-logs.json");
  // older counts the reports already waiting ahead of the new one: 0, then 1, then 2 for the three
  // kept here.
  EXPECT_EQ(first->older, 0u);
  auto second = outbox.keep(ReportKind::updates, R"({"b":2})");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->name, "00000000000000000002-updates.json");
  EXPECT_EQ(second->older, 1u);
  ASSERT_EQ(outbox.keep(ReportKind::dependencies, "[3]")->older, 2u);

  // Directory and files are open to their owner alone, parents of the directory aside.
  EXPECT_EQ(modeOf(dir), 0700u);
  EXPECT_EQ(modeOf(dir + "/00000000000000000001-logs.json"), 0600u);
  // The space in {"a": 1} and its absence in {"b":2} must survive: bodies are stored as given, not
  // parsed and written again.
  EXPECT_THAT(bodies(outbox), ElementsAre(R"(logs {"a": 1})", R"(updates {"b":2})", "dependencies [3]"));

  // Removing the oldest keeps the order; a new report goes after the newest, also across a new
  // Outbox (a restart), and ordering is numeric, not by the listing.
  ASSERT_TRUE(outbox.remove("00000000000000000001-logs.json"));
  // The next number has to come from the names on disk, because the new object has kept nothing
  // yet. Two reports remain, numbered 2 and 3, so the next is 4; numbering by count would give 3
  // and collide.
  Outbox restarted(dir);
  ASSERT_EQ(restarted.keep(ReportKind::logs, "{}")->name, "00000000000000000004-logs.json");
  EXPECT_THAT(restarted.waiting(), ElementsAre("00000000000000000002-updates.json",
                                               "00000000000000000003-dependencies.json",
                                               "00000000000000000004-logs.json"));
  EXPECT_EQ(countWaiting(dir), 3u);
  // A directory that does not exist counts as an empty outbox.
  EXPECT_EQ(countWaiting(scratch.file("nowhere")), 0u);
}

TEST_F(OutboxTest, DropsTheOldestBeyondEitherBoundWithOneWarningEach) {
  struct Case {
    const char* name;
    OutboxLimits limits;
    std::vector<std::string> kept;
    std::size_t warnings;
    std::size_t olderThanTheLast;  // what waits before the newest once the oldest are dropped
  };
  // Four bodies of 3 bytes each are kept in turn. With room for 2 reports or 6 bytes, the third
  // and the fourth each push out one, giving 2 warnings. With room for 1 byte, the second, third
  // and fourth each push out their predecessor, giving 3 warnings and nothing older than the last.
  const std::vector<Case> cases = {
      {"count", {.maxReports = 2, .maxBytes = 1 << 20}, {"logs [3]", "logs [4]"}, 2, 1},
      {"bytes", {.maxReports = 100, .maxBytes = 6}, {"logs [3]", "logs [4]"}, 2, 1},
      // A single report larger than the bound is still kept: it is the newest.
      {"one too large", {.maxReports = 100, .maxBytes = 1}, {"logs [4]"}, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Numbering and warnings depend on the directory and the log, so each case needs fresh ones;
    // sharing them would shift the names and counts.
    testing::TempDir own;
    testing::LogCapture captured;
    Outbox outbox(own.file("outbox"), c.limits);
    for (const char* body : {"[1]", "[2]", "[3]"}) ASSERT_TRUE(outbox.keep(ReportKind::logs, body));
    auto last = outbox.keep(ReportKind::logs, "[4]");
    ASSERT_TRUE(last);
    EXPECT_EQ(last->older, c.olderThanTheLast);
    EXPECT_EQ(bodies(outbox), c.kept);
    const auto lines = captured.lines();
    // Asserted before the first line is used, since an empty log would make lines[0] invalid. In
    // each case the first report dropped is number 1.
    ASSERT_EQ(lines.size(), c.warnings);
    EXPECT_THAT(lines[0], HasSubstr("Warning: outbox full"));
    EXPECT_THAT(lines[0], HasSubstr("dropped the oldest report 00000000000000000001-logs.json (3 bytes)"));
  }
}

TEST_F(OutboxTest, SetsAsideWhatIsNotAReportAndIgnoresForeignNamesLoggingThemOnce) {
  Outbox outbox(dir);
  ASSERT_TRUE(outbox.keep(ReportKind::logs, "{}"));
  // These files bypass keep, so they can hold what keep would not have produced: JSON cut short
  // and an empty body. Their names are valid, so only reading them can tell.
  scratch.write("var/lib/quorvel/outbox/00000000000000000002-logs.json", R"({"truncated": )");
  scratch.write("var/lib/quorvel/outbox/00000000000000000003-updates.json", "");
  scratch.write("var/lib/quorvel/outbox/00000000000000000004-system-info.json", "{}");  // not a kind kept
  scratch.write("var/lib/quorvel/outbox/notes.txt", "x");
  scratch.write("var/lib/quorvel/outbox/.00000000000000000005-logs.json.tmp-abc", "{");  // a save killed
  // A directory with a valid report name is listed as well, and has to be set aside when it is
  // read.
  ASSERT_TRUE(files::makeDirs(dir + "/00000000000000000006-logs.json", 0700));  // a directory

  const std::vector<std::string> names = outbox.waiting();
  EXPECT_THAT(names, ElementsAre("00000000000000000001-logs.json", "00000000000000000002-logs.json",
                                 "00000000000000000003-updates.json", "00000000000000000006-logs.json"));
  EXPECT_TRUE(outbox.read(names[0]));
  // Entry 0 is the good report. Each other one is renamed with the suffix .bad, which takes it out
  // of later listings while its content stays available.
  for (std::size_t i = 1; i < names.size(); ++i) {
    auto report = outbox.read(names[i]);
    ASSERT_FALSE(report) << names[i];
    EXPECT_THAT(report.error().message(), HasSubstr("set aside"));
    EXPECT_TRUE(files::exists(dir + "/" + names[i] + ".bad"));
  }
  EXPECT_THAT(outbox.waiting(), ElementsAre("00000000000000000001-logs.json"));

  std::size_t foreignLines = 0;
  for (const std::string& line : log.lines()) {
    if (line.find("not a report kept by this agent") != std::string::npos) ++foreignLines;
  }
  // The files set aside and the temporary must not count as foreign either, or the total would be
  // above 2.
  EXPECT_EQ(foreignLines, 2u);  // notes.txt and the unknown kind, once each over two listings
}

// A kill during a write leaves its temporary, whose name no later write of the outbox reuses.
TEST_F(OutboxTest, ListingRemovesTheStaleTemporariesOfItsOwnWritesAlone) {
  Outbox outbox(dir);
  ASSERT_TRUE(outbox.keep(ReportKind::logs, "{}"));
  // Four names, of which just this one meets every condition: a report's name, a tag of
  // hexadecimal digits and enough age. Each other name breaks one condition; the tag of
  // staleBadTag ends in z.
  const std::string staleOwn = ".00000000000000000007-logs.json.tmp-0123abcd";
  const std::string youngOwn = ".00000000000000000008-updates.json.tmp-89abcdef";
  const std::string staleOther = ".notes.txt.tmp-0123abcd";
  const std::string staleBadTag = ".00000000000000000009-logs.json.tmp-0123abcz";
  for (const std::string& name : {staleOwn, youngOwn, staleOther, staleBadTag}) {
    scratch.write("var/lib/quorvel/outbox/" + name, "{\"command_id\": ");
  }
  // Access and modification time are both set 11 minutes back. This has to come after the files
  // are written, since writing would set the modification time to now.
  const timespec eleven[2] = {{::time(nullptr) - 11 * 60, 0}, {::time(nullptr) - 11 * 60, 0}};
  for (const std::string& name : {staleOwn, staleOther, staleBadTag}) {
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir + "/" + name).c_str(), eleven, 0), 0) << name;
  }

  EXPECT_THAT(outbox.waiting(), ElementsAre("00000000000000000001-logs.json"));
  EXPECT_FALSE(files::exists(dir + "/" + staleOwn));
  // A younger one may be a write under way; the others are not the outbox's.
  for (const std::string& name : {youngOwn, staleOther, staleBadTag}) EXPECT_TRUE(files::exists(dir + "/" + name)) << name;
  // Temporaries that are left in place are passed over silently, so they cause no warning about
  // foreign names.
  EXPECT_THAT(log.lines(), ::testing::Each(::testing::Not(HasSubstr("not a report kept by this agent"))));
}

TEST_F(OutboxTest, ADirectoryThatCannotBeMadeKeepsNothing) {
  // The outbox is built before the blocking file exists, so the error has to come from keep. With
  // a regular file as parent, the directory cannot be made even by root.
  Outbox outbox(scratch.file("plain/outbox"));
  scratch.write("plain", "a file where the directory should be");
  auto kept = outbox.keep(ReportKind::logs, "{}");
  ASSERT_FALSE(kept);
  EXPECT_THAT(kept.error().message(), HasSubstr("failed to create the outbox"));
}

}  // namespace
}  // namespace ostvane::cache
