/*
 * Checks how LineReader cuts a text into lines, including the length at which it gives up. A table
 * of texts is drained through readAll and compared with the expected lines. Since next() returns
 * false both at the end and at an overlong line, the lines gathered before it are what tells the
 * cases apart.
 */
#include "scanner/line_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostvane::scanner {
namespace {

std::vector<std::string> readAll(std::string_view text) {
  std::vector<std::string> lines;
  LineReader reader(text);
  std::string_view line;
  while (reader.next(line)) lines.emplace_back(line);
  return lines;
}

struct LineCase {
  const char* name;
  std::string text;
  std::vector<std::string> lines;
};

TEST(LineReaderTest, SplitsLikeTheListingsAreRead) {
  // The limit covers the bytes before the newline, carriage return included: 65,534 plus the
  // return makes 65,535 and is read, while 65,535 plus the return makes 65,536 and stops the
  // reading.
  const std::string longest(65'535, 'a');
  const std::string tooLong(65'536, 'b');
  const std::string longestWithCR(65'534, 'c');
  const LineCase cases[] = {
      {"empty text has no lines", "", {}},
      {"a lone newline is one empty line", "\n", {""}},
      {"last line without newline is kept", "a\nb", {"a", "b"}},
      {"final newline adds no empty line", "a\nb\n", {"a", "b"}},
      {"carriage return before newline dropped", "a\r\nb\r\n", {"a", "b"}},
      {"carriage return at the very end dropped", "a\r", {"a"}},
      {"carriage return inside a line kept", "a\rb\n", {"a\rb"}},
      {"only one carriage return dropped", "a\r\r\n", {"a\r"}},
      {"blank lines kept", "a\n\n\nb", {"a", "", "", "b"}},
      {"65,535 bytes before the newline are read", longest + "\nz\n", {longest, "z"}},
      {"65,535 bytes at the end are read", "x\n" + longest, {"x", longest}},
      {"65,536 bytes stop the reading", "x\n" + tooLong + "\nz\n", {"x"}},
      {"65,536 bytes at the end stop the reading", "x\n" + tooLong, {"x"}},
      {"the carriage return counts toward the limit", "x\n" + longest + "\r\nz", {"x"}},
      {"65,534 bytes and a carriage return are read", longestWithCR + "\r\nz", {longestWithCR, "z"}},
  };
  for (const LineCase& c : cases) {
    EXPECT_EQ(readAll(c.text), c.lines) << c.name;
  }
}

TEST(LineReaderTest, StaysStoppedAfterAnOverlongLine) {
  // The second call must not skip ahead and hand out "after".
  const std::string text = std::string(70'000, 'x') + "\nafter\n";
  LineReader reader(text);
  std::string_view line;
  EXPECT_FALSE(reader.next(line));
  EXPECT_FALSE(reader.next(line));
}

}  // namespace
}  // namespace ostvane::scanner
