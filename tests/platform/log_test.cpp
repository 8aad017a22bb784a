/*
 * Checks the log by standing in for its sink and comparing the finished lines it hands over. The
 * fixture installs itself as the sink before each of its tests and puts the earlier one back
 * afterwards, so messages go through the real formatting, escaping and level filter and end up in
 * a vector. Expected texts leave out the timestamp, which is matched by shape and cut off first.
 * The last test goes without the fixture and points descriptor 2 at a file to exercise the
 * standard error sink itself.
 */
#include "platform/log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "support/temp_dir.hpp"

namespace ostvane {
namespace {

// The finished lines as the log hands them to its sink, prefix and newline included.
class LogTest : public ::testing::Test, public OutputSink {
 protected:
  void SetUp() override { previous = &log::writeTo(*this); }
  void TearDown() override { log::writeTo(*previous); }
  // Each line is copied into a string of its own, so the view need not outlive the call.
  void write(std::string_view line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
  OutputSink* previous = nullptr;
};

// The prefix is 20 characters: 10 of date, a space, 8 of time, a space. A mismatch is recorded
// without stopping the test, but a line shorter than 20 makes substr throw.
std::string withoutPrefix(const std::string& line) {
  static const std::regex prefix(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  EXPECT_TRUE(std::regex_search(line, prefix)) << line;
  return line.substr(20);
}

TEST_F(LogTest, OneNewlinePerLine) {
  log::line("plain");
  log::line("ends itself\n");
  log::line("");
  log::line("two\n\n");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(withoutPrefix(lines[0]), "plain\n");
  EXPECT_EQ(withoutPrefix(lines[1]), "ends itself\n");
  EXPECT_EQ(withoutPrefix(lines[2]), "\n");
  EXPECT_EQ(withoutPrefix(lines[3]), "two\\n\n");  // only the final newline ends the line
}

// Outside text in a message (a command ID, a package name, an error body) cannot add a line or
// reach the terminal raw; our own markers and printable text keep their bytes.
TEST_F(LogTest, ControlCharactersOfMessagesEscaped) {
  using namespace std::string_literals;
  struct Case {
    // A std::string rather than a C string, so that the case with an embedded NUL keeps the text
    // after it.
    std::string message;
    std::string logged;
  };
  const Case cases[] = {
      {"Processing command: collect_specs (c1\n2026/01/01 00:00:00 forged)\n",
       "Processing command: collect_specs (c1\\n2026/01/01 00:00:00 forged)\n"},
      {"Updating package: pkg\x1b[1A\a\0 (type: apt)"s, "Updating package: pkg\\x1b[1A\\a\\x00 (type: apt)\n"},
      {"Check-in unsuccessful: 500 - a\r\tb\x7f\u009b2J\xff\n", "Check-in unsuccessful: 500 - a\\r\\tb\\x7f\\u009b2J\\xff\n"},
      {"✓ Reported 3 updates to server ⚠️ 🔄 \"q\" \\n\n", "✓ Reported 3 updates to server ⚠️ 🔄 \"q\" \\n\n"},
      {"\n\n", "\\n\n"},
  };
  for (const Case& c : cases) log::line(c.message);
  log::printf("Processing command: %s (%s)\n", "scan_updates", "c-2\r\n2026/01/01 00:00:00 forged");
  ASSERT_EQ(lines.size(), std::size(cases) + 1);
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(withoutPrefix(lines[i]), cases[i].logged);
  EXPECT_EQ(withoutPrefix(lines.back()), "Processing command: scan_updates (c-2\\r\\n2026/01/01 00:00:00 forged)\n");
}

TEST_F(LogTest, PrintfKeepsFormatsAsWritten) {
  log::printf("Processing command: %s (%s)\n", "scan_updates", "c-1");
  // 99.25 is exact in binary, so rounding to one decimal is a tie and goes to the even digit,
  // 99.2.
  log::printf("✓ Found %d updates, %.1f%% done", 12, 99.25);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(withoutPrefix(lines[0]), "Processing command: scan_updates (c-1)\n");
  EXPECT_EQ(withoutPrefix(lines[1]), "✓ Found 12 updates, 99.2% done\n");
}

TEST_F(LogTest, TheLevelLeavesOutTheLinesBelowIt) {
  struct Case {
    const char* word;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {"debug", {"d", "i", "w", "e"}}, {"", {"i", "w", "e"}},  {"info", {"i", "w", "e"}},
      {"warn", {"w", "e"}},            {"error", {"e"}},
  };
  for (const Case& c : cases) {
    // Lines kept for the previous word would otherwise count towards this one.
    lines.clear();
    log::setLevel(log::levelNamed(c.word));
    log::line(log::Level::debug, "d");
    log::line("i");
    log::printf(log::Level::warning, "%s", "w");
    log::line(log::Level::error, "e");
    std::vector<std::string> kept;
    for (const std::string& line : lines) kept.push_back(withoutPrefix(line).substr(0, 1));
    EXPECT_EQ(kept, c.kept) << c.word;
  }
  // The level outlives the test, and TearDown restores only the sink.
  log::setLevel(log::Level::info);
}

TEST_F(LogTest, PrefixIsCurrentLocalTime) {
  auto format = [](std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    char buffer[32];
    return std::string(buffer, std::strftime(buffer, sizeof buffer, "%Y/%m/%d %H:%M:%S ", &local));
  };
  const std::time_t before = std::time(nullptr);
  const std::string prefix = log::prefix();
  // The clock may tick over while the prefix is made, so the second before and the second after
  // are both accepted.
  const std::time_t after = std::time(nullptr);
  EXPECT_TRUE(prefix == format(before) || prefix == format(after)) << prefix;
}

TEST(Log, TheStandardErrorSinkWritesEachLineWhole) {
  testing::TempDir dir;
  // Keeps the real standard error reachable, so that it can be put back before the checks below
  // report anything.
  const int saved = ::dup(STDERR_FILENO);
  const int file = ::open(dir.file("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  ::dup2(file, STDERR_FILENO);
  ::close(file);
  OutputSink& previous = log::writeTo(log::standardErrorLines());
  log::line("to standard error");
  log::writeTo(previous);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  auto written = files::readFile(dir.file("stderr"));
  ASSERT_TRUE(written);
  // The whole file is compared, so a second line or a missing newline would fail too.
  EXPECT_EQ(withoutPrefix(*written), "to standard error\n");
}

}  // namespace
}  // namespace ostvane
