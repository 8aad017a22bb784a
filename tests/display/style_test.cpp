// The small formatting helpers every view shares.

#include <limits>

#include <gtest/gtest.h>

#include "display/details.hpp"
#include "display/style.hpp"

namespace ostvane::display {
namespace {

// Checks the display helpers with tables of inputs and exact expected strings, mostly at the edges
// where a unit, a rounding or a cut changes the result. The colour constants are pinned to their
// bytes first, and the severity test then compares against the constants alone. Ages are counted
// from a moment passed in, so no result depends on the clock.
TEST(DisplayStyle, ColourSequencesAreTheANSIBytes) {
  EXPECT_EQ(ColorReset, "\x1b[0m");
  EXPECT_EQ(ColorBold, "\x1b[1m");
  EXPECT_EQ(ColorRed, "\x1b[31m");
  EXPECT_EQ(ColorGreen, "\x1b[32m");
  EXPECT_EQ(ColorYellow, "\x1b[33m");
  EXPECT_EQ(ColorBlue, "\x1b[34m");
  EXPECT_EQ(ColorMagenta, "\x1b[35m");
  EXPECT_EQ(ColorCyan, "\x1b[36m");
  EXPECT_EQ(ColorWhite, "\x1b[37m");
}

// Both helpers take the severity word. "High" misses the exact colour match and falls back to
// white, yet still gets the red icon. Words outside the known set, such as "important", get white
// and the blue icon.
TEST(DisplayStyle, SeverityColourIsCaseExactWhileTheIconIgnoresCase) {
  struct Case {
    const char* severity;
    std::string_view color;
    std::string_view icon;
  };
  const Case cases[] = {
      {"critical", ColorRed, "🔴"},    {"high", ColorRed, "🔴"},      {"High", ColorWhite, "🔴"},
      {"CRITICAL", ColorWhite, "🔴"},  {"medium", ColorYellow, "🟡"}, {"moderate", ColorYellow, "🟡"},
      {"Moderate", ColorWhite, "🟡"},  {"low", ColorGreen, "🟢"},     {"info", ColorBlue, "🔵"},
      {"important", ColorWhite, "🔵"}, {"", ColorWhite, "🔵"},        {"online", ColorWhite, "🔵"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(getSeverityColor(c.severity), c.color) << c.severity;
    EXPECT_EQ(getPackageIcon(c.severity), c.icon) << c.severity;
  }
}

TEST(DisplayStyle, WithoutColorTakesOutEveryColourSequenceAndNothingElse) {
  struct Case {
    std::string view;
    std::string expected;
  };
  const Case cases[] = {
      {"\x1b[1m\x1b[31m🚩 Results\x1b[0m\n", "🚩 Results\n"},
      {"  Total: \x1b[1m\x1b[33m3\x1b[0m", "  Total: 3"},
      {"plain", "plain"},
      {"", ""},
      {"\x1b[", "\x1b["},          // cut short: kept
      {"a\x1b[12xb\x1b[0m", "a\x1b[12xb"},  // not a colour: kept
      {"\x1b[37m\x1b[", "\x1b["},
  };
  // The failure message escapes the input, so its sequences appear as text instead of colouring
  // the terminal.
  for (const Case& c : cases) EXPECT_EQ(withoutColor(c.view), c.expected) << text::escapeControls(c.view);
}

TEST(DisplayStyle, VersionColour) {
  EXPECT_EQ(getVersionColor("1.2-3"), "\x1b[36m1.2-3\x1b[0m");
  EXPECT_EQ(getVersionColor(""), "\x1b[31munknown\x1b[0m");
}

// The three dots count toward the limit: 61 bytes with a limit of 60 keep 57. With a limit of 2 no
// text is kept and the dots alone already exceed it.
TEST(DisplayStyle, TruncateCountsBytes) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string expected;
  };
  const Case cases[] = {
      {std::string(60, 'a'), 60, std::string(60, 'a')},
      {std::string(61, 'a'), 60, std::string(57, 'a') + "..."},
      {"sha256:01234", 12, "sha256:01234"},
      {"sha256:0123456789", 12, "sha256:01..."},
      {"", 12, ""},
      // The cut may fall inside a character: "é" is two bytes.
      {"ééééé", 6, std::string("\xc3\xa9\xc3", 3) + "..."},
      {"abcdef", 2, "..."},
  };
  for (const Case& c : cases) EXPECT_EQ(truncateString(c.text, c.max), c.expected) << c.text;
}

// 1048575 / 1024 is 1023 in integers, so the unit stays KB although the printed value rounds up to
// 1024.0. A negative size is below the first step and stays in bytes.
TEST(DisplayStyle, FormatBytesInStepsOf1024) {
  struct Case {
    std::int64_t size;
    const char* expected;
  };
  const Case cases[] = {
      {0, "0 B"},
      {512, "512 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1280, "1.2 KB"},  // 1.25: a tie goes to the even digit
      {1434, "1.4 KB"},
      {1048575, "1024.0 KB"},  // the unit comes from the integer quotient
      {1048576, "1.0 MB"},
      {2147483648, "2.0 GB"},
      {1099511627776, "1.0 TB"},
      {1125899906842624, "1.0 PB"},
      {std::numeric_limits<std::int64_t>::max(), "8.0 EB"},
      {-5, "-5 B"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatBytes(c.size), c.expected) << c.size;
}

// Each unit is an integer division that drops the remainder, so 47 hours are 1 day and half a
// second ahead is 0 seconds, not -1. The words have no singular form.
TEST(DisplayStyle, TimeSinceCutsTowardZero) {
  const Time now = Time::fromUnix(1741356309, 0);
  struct Case {
    Duration ago;
    const char* expected;
  };
  const Case cases[] = {
      {0, "0 seconds ago"},
      {59 * kSecond, "59 seconds ago"},
      {60 * kSecond - 1, "59 seconds ago"},
      {60 * kSecond, "1 minutes ago"},
      {3599 * kSecond, "59 minutes ago"},
      {3600 * kSecond, "1 hours ago"},
      {23 * kHour + 59 * kMinute, "23 hours ago"},
      {24 * kHour, "1 days ago"},
      {47 * kHour, "1 days ago"},
      {49 * kHour, "2 days ago"},
      {-90 * kSecond, "-90 seconds ago"},  // a moment in the future
      {-500'000'000, "0 seconds ago"},
  };
  for (const Case& c : cases) {
    // A positive ago puts the moment before now, a negative one after it.
    EXPECT_EQ(formatTimeSince(now.add(-c.ago), now), c.expected) << c.ago;
  }
  // From year 1 the elapsed time saturates at the longest duration.
  EXPECT_EQ(formatTimeSince(Time(), now), "106751 days ago");
  // The smallest duration has no positive counterpart, so negating it would overflow. Like the
  // other negative values it is printed in seconds.
  EXPECT_EQ(formatElapsed(std::numeric_limits<Duration>::min()),
            std::to_string(std::numeric_limits<Duration>::min() / kSecond) + " seconds");
}

// Fractions of a second are cut, not rounded up to :10. The third argument is an offset in
// seconds: 3600 shows the same instant one hour later on the clock. Years are padded to four
// digits.
TEST(DisplayStyle, DateTimeInTheMomentsOwnOffset) {
  EXPECT_EQ(formatDateTime(Time::fromUnix(1741356309, 999'999'999)), "2025-03-07 14:05:09");
  EXPECT_EQ(formatDateTime(Time::fromUnix(1741356309, 0, 3600)), "2025-03-07 15:05:09");
  EXPECT_EQ(formatDateTime(Time::fromUnix(-62135596800 + 5, 0)), "0001-01-01 00:00:05");
}

// Strings lose their quotes, also inside arrays, where an empty element still leaves its
// separating space: ["", "db", ""] gives "[ db ]". Object keys come out sorted, and a large number
// such as 1000000 switches to exponent form.
TEST(DisplayStyle, PlainFormOfMetadataValues) {
  struct Case {
    const char* json;
    const char* expected;
  };
  const Case cases[] = {
      {R"("running")", "running"},
      {R"(["web", "db"])", "[web db]"},
      {R"(["", "db", ""])", "[ db ]"},
      {R"([])", "[]"},
      {R"(1.5)", "1.5"},
      {R"(16)", "16"},
      {R"(1000000)", "1e+06"},
      {R"(true)", "true"},
      {R"(null)", "<nil>"},
      {R"([1, "two", [3]])", "[1 two [3]]"},
      {R"({"b": 1, "a": "x"})", "map[a:x b:1]"},
  };
  for (const Case& c : cases) {
    auto parsed = json::parseFirst(c.json);
    ASSERT_TRUE(parsed) << c.json;
    EXPECT_EQ(plainValue(json::toAny(*parsed)), c.expected) << c.json;
  }
}

}  // namespace
}  // namespace ostvane::display
