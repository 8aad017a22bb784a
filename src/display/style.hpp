#pragma once
// What every terminal view shares: the ANSI colour sequences (written whatever the output is
// connected to, unless NO_COLOR is set), the severity colours, and the small formatting helpers.
// The fields shown come from outside (scanner output, the cache file, which anyone with root
// can edit): views write them escaped (text::appendEscaped), so that only the colour sequences
// written here reach the terminal as controls.

#include <fmt/format.h>

#include <concepts>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/text.hpp"
#include "platform/time.hpp"

namespace ostvane::display {

inline constexpr std::string_view ColorReset = "\033[0m";
inline constexpr std::string_view ColorBold = "\033[1m";
inline constexpr std::string_view ColorRed = "\033[31m";
inline constexpr std::string_view ColorGreen = "\033[32m";
inline constexpr std::string_view ColorYellow = "\033[33m";
inline constexpr std::string_view ColorBlue = "\033[34m";
inline constexpr std::string_view ColorMagenta = "\033[35m";
inline constexpr std::string_view ColorCyan = "\033[36m";
inline constexpr std::string_view ColorWhite = "\033[37m";

// The SeverityColors entry for the severity exactly as given (letter case counts), or
// ColorWhite. Status words ("online", "offline") go through the same table.
std::string_view getSeverityColor(std::string_view severity);
// 🔴 🟡 🟢 or 🔵, from the severity in lower case.
std::string_view getPackageIcon(std::string_view severity);
// Cyan version (escaped), or a red "unknown" for an empty one.
std::string getVersionColor(std::string_view version);
void appendVersionColor(std::string& out, std::string_view version);
// At most maxLength bytes: longer texts keep maxLength - 3 bytes and end in "...".
std::string truncateString(std::string_view text, std::size_t maxLength);
// A field as truncateString cuts it, the kept bytes escaped: the cut counts the field's own
// bytes, and the escape comes last, so that no cut can leave a raw control behind.
void appendTruncated(std::string& out, std::string_view text, std::size_t maxLength);
// 512 B, 1.5 KB, 1024.0 KB, 2.0 GB: steps of 1024, unit from the integer quotient.
std::string formatBytes(std::int64_t size);

// 2025-03-07 14:05:09 in the moment's own offset.
std::string formatDateTime(const Time& moment);
// "59 seconds", "1 minutes", "23 hours", "2 days": whole units cut toward zero.
std::string formatElapsed(Duration elapsed);
// formatElapsed of the time from moment to now, followed by " ago".
std::string formatTimeSince(const Time& moment, const Time& now);

// A run of the same text, such as a rule of 50 "─".
std::string repeat(std::string_view text, std::size_t count);

// Appends every part: texts as they are, integers in decimal. Views build their lines with it
// instead of printf formats, which parse the format and allocate a string for every line.
inline void appendPart(std::string& out, std::string_view part) { out.append(part); }
inline void appendPart(std::string& out, std::integral auto number) { out.append(fmt::format_int(number).c_str()); }
// A field's text from outside, appended escaped: append(out, "  Source: ", Escaped{source}, "\n").
struct Escaped {
  std::string_view text;
};
inline void appendPart(std::string& out, Escaped part) { text::appendEscaped(out, part.text); }
template <class... Parts>
void append(std::string& out, const Parts&... parts) {
  (appendPart(out, parts), ...);
}

// Writes the whole text and flushes; the error names the failure ("write output: ...").
Status writeOutput(std::FILE* out, std::string_view text);

// The text without its colour sequences ("\033[" digits "m"); views escape every field from
// outside, so these are the only escape sequences a view holds.
std::string withoutColor(std::string_view view);
// Writes a view as writeOutput does; with NO_COLOR set to anything but the empty text, the
// view goes out without a single escape sequence.
Status writeView(std::FILE* out, std::string_view view);

}  // namespace ostvane::display
