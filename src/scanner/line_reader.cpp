/*
 * Hands out the text line by line, cutting each line and its newline off the front of rest_.
 */
#include "scanner/line_reader.hpp"

namespace ostvane::scanner {

bool LineReader::next(std::string_view& line) {
  if (stopped_ || rest_.empty()) return false;
  std::size_t end = rest_.find('\n');
  std::size_t length = end == std::string_view::npos ? rest_.size() : end;
  if (length >= kMaxLineBytes) {
    stopped_ = true;
    return false;
  }
  line = rest_.substr(0, length);
  // The newline goes with its line, so "a\n" yields "a" and then the end, not an empty second
  // line.
  rest_.remove_prefix(end == std::string_view::npos ? length : length + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return true;
}

}  // namespace ostvane::scanner
