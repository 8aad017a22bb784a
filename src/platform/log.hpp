#pragma once
// The one standard log: "YYYY/MM/DD HH:MM:SS " in local time, the message, and a newline
// unless the message ends with one, handed as one text per line to the log's sink: main hands
// in standard error, written in one write per line.
// Messages carry outside text (command IDs, package names, error bodies, tool output), so every
// control character of a message but its final newline is escaped (text::escapeControls): one
// message is one line, and nothing from outside reaches a terminal or a log reader raw.

#include <fmt/printf.h>

#include <string>
#include <string_view>

#include "platform/output.hpp"

namespace ostvane::log {

// error: a failure that loses a cycle or a command; warning: a degraded result; info: the
// rest; debug: per-request detail.
enum class Level { debug, info, warning, error };

// Writes one line (prefix added here, the message escaped), unless its level is below the one
// set; a line without a level is info.
void line(std::string_view message);
void line(Level level, std::string_view message);

// printf-style formats, kept exactly as the messages are written: log::printf("Processing command: %s (%s)\n", ...).
template <class... Args>
void printf(const char* format, const Args&... args) {
  line(fmt::sprintf(format, args...));
}
template <class... Args>
void printf(Level level, const char* format, const Args&... args) {
  line(level, fmt::sprintf(format, args...));
}

// The least level written; info unless set. The configuration's words: "debug", "info",
// "warn", "error" (an empty word is info).
void setLevel(Level level);
Level levelNamed(std::string_view word);

// When standard error is the journal's stream (JOURNAL_STREAM names its device and inode),
// every line starts with its syslog priority, "<3>" "<4>" "<6>" or "<7>", which journald takes
// as the line's priority; on a terminal or a file nothing changes.
void prefixPrioritiesForTheJournal();

// Where finished lines go (prefix and newline included); gives the sink it replaces, so that
// whoever hands one in for a while can hand the old one back. Until main hands one in, lines go
// to standardErrorLines().
OutputSink& writeTo(OutputSink& sink);

// Standard error with each line in a single write(2) and no buffer between, so that the lines
// of the agent and of the children sharing the stream never cut into each other.
OutputSink& standardErrorLines();

// The "YYYY/MM/DD HH:MM:SS " prefix for the current local time.
std::string prefix();

}  // namespace ostvane::log
