#pragma once
// Lines of a captured listing, read the way the package tools' output has always been read:
// a line ends at "\n" (or at the end of the text) and a "\r" just before it is dropped. A line
// of 65,536 bytes or more before its end (a "\r" counted) ends the reading, and the lines read
// so far stand. Lines are views into the text; nothing is copied.

#include <cstddef>
#include <string_view>

namespace ostvane::scanner {

class LineReader {
 public:
  static constexpr std::size_t kMaxLineBytes = 65'536;

  explicit LineReader(std::string_view text) : rest_(text) {}

  // The next line, or false at the end of the text or at an over-long line.
  bool next(std::string_view& line);

 private:
  std::string_view rest_;
  bool stopped_ = false;
};

}  // namespace ostvane::scanner
