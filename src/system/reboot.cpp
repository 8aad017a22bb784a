/*
 * Picks the reboot check for the host family and turns program listings into bounded lists of
 * names. Both parsers go through afterPrefix, while printableLines takes listings without a
 * marker; each keeps first-seen order and at most 64 entries.
 */
#include "system/reboot.hpp"

#include "platform/files.hpp"
#include "platform/text.hpp"

namespace ostvane::system {
namespace {

constexpr std::size_t kMaxListedLines = 64;
// Longer than any package or unit name.
constexpr std::size_t kMaxLineBytes = 256;

bool printable(std::string_view line) {
  if (line.size() > kMaxLineBytes) return false;
  for (char c : line) {
    // Bytes from 0x80 up fail whether char is signed (negative) or unsigned (above 0x7e).
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

// The text after prefix on each line that starts with it, bounded like printableLines.
std::vector<std::string> afterPrefix(std::string_view output, std::string_view prefix) {
  std::vector<std::string> found;
  for (std::string_view line : text::split(output, "\n")) {
    line = text::trimSpace(line);
    if (line.starts_with(prefix)) {
      line.remove_prefix(prefix.size());
      line = text::trimSpace(line);
      if (!line.empty() && printable(line) && !text::contains(found, line)) found.emplace_back(line);
      // Counts kept names, so unmarked lines don't use up the limit.
      if (found.size() == kMaxListedLines) break;
    }
  }
  return found;
}

}  // namespace

std::string_view rebootRequiredText(RebootRequired required) {
  switch (required) {
    case RebootRequired::yes:
      return "true";
    case RebootRequired::no:
      return "false";
    case RebootRequired::unknown:
      break;
  }
  return "unknown";
}

std::vector<std::string> printableLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t seen = 0;
  while (!text.empty() && seen < kMaxListedLines) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    // Dropped lines count too: a name after 64 blank lines is not reached.
    ++seen;
    line = text::trimSpace(line);
    if (!line.empty() && printable(line) && !text::contains(lines, line)) lines.emplace_back(line);
  }
  return lines;
}

std::vector<std::string> parseNeedrestartServices(std::string_view output) {
  return afterPrefix(output, "NEEDRESTART-SVC:");
}

std::vector<std::string> parseNeedsRestartingReasons(std::string_view output) {
  // Lines are trimmed before matching, so "  * glibc" becomes "* glibc" and yields "glibc".
  return afterPrefix(output, "* ");
}

RebootStatus checkRebootStatus(const std::string& root, std::chrono::seconds limit) {
  if (files::exists(root + "/var/lib/dpkg/status")) return checkDebianReboot(root, limit);
  // Takes no root: it asks the running host even when root is a fixture tree.
  return checkRHELReboot(limit);
}

}  // namespace ostvane::system
