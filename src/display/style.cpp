/*
 * Turns raw values into the text that terminal views print, and writes the finished view out.
 * Views build one string from these helpers, which put colour sequences around fields or cut
 * fields to a length. writeView then sends that string on, passing it through withoutColor first
 * when NO_COLOR asks for it. Nothing here keeps state between calls, so colour is decided once, at
 * the end.
 */
#include "display/style.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fmt/printf.h>

#include "platform/text.hpp"

namespace ostvane::display {

namespace {

struct SeverityColor {
  std::string_view severity;
  std::string_view color;
};

// SeverityColors: matched exactly, letter case included.
constexpr SeverityColor SeverityColors[] = {
    {"critical", ColorRed}, {"high", ColorRed},   {"medium", ColorYellow},
    {"moderate", ColorYellow}, {"low", ColorGreen}, {"info", ColorBlue},
};

// The bytes truncateString keeps; "..." follows when they are fewer than the text's.
std::string_view kept(std::string_view text, std::size_t maxLength) {
  // The limit counts bytes and includes the dots: with maxLength 10, a 12-byte text keeps 7 bytes
  // and gains "...", while a 10-byte text stays whole.
  if (text.size() <= maxLength) return text;
  // Texts longer than a maximum below 3 still end in "...", as short as the dots allow.
  return text.substr(0, maxLength >= 3 ? maxLength - 3 : 0);
}

}  // namespace

std::string_view getSeverityColor(std::string_view severity) {
  for (const auto& entry : SeverityColors) {
    if (entry.severity == severity) return entry.color;
  }
  return ColorWhite;
}

std::string_view getPackageIcon(std::string_view severity) {
  // Letter case is folded here but not in getSeverityColor, so "HIGH" gets the red icon and yet
  // ColorWhite.
  const std::string lower = text::toLower(severity);
  if (lower == "critical" || lower == "high") return "🔴";
  if (lower == "medium" || lower == "moderate") return "🟡";
  if (lower == "low") return "🟢";
  return "🔵";
}

void appendVersionColor(std::string& out, std::string_view version) {
  if (version.empty()) {
    out.append(ColorRed).append("unknown");
  } else {
    out.append(ColorCyan);
    text::appendEscaped(out, version);
  }
  out.append(ColorReset);
}

std::string getVersionColor(std::string_view version) {
  std::string out;
  appendVersionColor(out, version);
  return out;
}

void appendTruncated(std::string& out, std::string_view text, std::size_t maxLength) {
  const std::string_view part = kept(text, maxLength);
  text::appendEscaped(out, part);
  // A shorter part is the only sign of a cut, so the sizes compared are those before escaping.
  if (part.size() < text.size()) out.append("...");
}

std::string truncateString(std::string_view text, std::size_t maxLength) {
  std::string out(kept(text, maxLength));
  if (out.size() < text.size()) out.append("...");
  return out;
}

std::string formatBytes(std::int64_t size) {
  constexpr std::int64_t unit = 1024;
  // Negative sizes also end here and are printed as plain bytes.
  if (size < unit) return fmt::format("{} B", size);
  std::int64_t divisor = unit;
  int exponent = 0;
  // 1048576 starts with n = 1024, takes one step and gives "1.0 MB"; 1048575 starts with 1023,
  // takes none and gives "1024.0 KB". The largest 64-bit size takes five steps, so the exponent
  // stays within the six unit letters.
  for (std::int64_t n = size / unit; n >= unit; n /= unit) {
    divisor *= unit;
    ++exponent;
  }
  return fmt::format("{:.1f} {}B", static_cast<double>(size) / static_cast<double>(divisor), "KMGTPE"[exponent]);
}

std::string formatDateTime(const Time& moment) {
  const CivilTime c = civil(moment);
  return fmt::sprintf("%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute,
                      c.second);
}

std::string formatElapsed(Duration elapsed) {
  // A negative span, from a moment later than now, also lands here and keeps its minus sign.
  if (elapsed < kMinute) return fmt::sprintf("%d seconds", elapsed / kSecond);
  if (elapsed < kHour) return fmt::sprintf("%d minutes", elapsed / kMinute);
  if (elapsed < 24 * kHour) return fmt::sprintf("%d hours", elapsed / kHour);
  return fmt::sprintf("%d days", elapsed / kHour / 24);
}

std::string formatTimeSince(const Time& moment, const Time& now) {
  return formatElapsed(now.sub(moment)) + " ago";
}

std::string repeat(std::string_view text, std::size_t count) {
  std::string out;
  out.reserve(text.size() * count);
  for (std::size_t i = 0; i < count; ++i) out.append(text);
  return out;
}

Status writeOutput(std::FILE* out, std::string_view text) {
  // fwrite may only fill the stream's buffer, so a full disk or closed pipe can first show up in
  // the flush.
  if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0) {
    return fail(std::string("write output: ") + std::strerror(errno));
  }
  return ok();
}

std::string withoutColor(std::string_view view) {
  std::string out;
  out.reserve(view.size());
  std::size_t next = 0;
  while (next < view.size()) {
    const std::size_t escape = view.find("\033[", next);
    if (escape == std::string_view::npos) break;
    std::size_t end = escape + 2;
    while (end < view.size() && view[end] >= '0' && view[end] <= '9') ++end;
    out.append(view.substr(next, escape - next));
    // Only a whole colour sequence goes; anything else stays as it is.
    if (end < view.size() && view[end] == 'm') {
      next = end + 1;
    } else {
      // For "\033[2K" this copies "\033[2" and resumes at "K"; next always moves past the escape,
      // so the loop ends.
      out.append(view.substr(escape, end - escape));
      next = end;
    }
  }
  // Adds the tail after the last sequence, or the whole view if it had none; at next == size this
  // is empty.
  out.append(view.substr(next));
  return out;
}

Status writeView(std::FILE* out, std::string_view view) {
  const char* noColor = std::getenv("NO_COLOR");
  if (noColor == nullptr || *noColor == '\0') return writeOutput(out, view);
  return writeOutput(out, withoutColor(view));
}

}  // namespace ostvane::display
