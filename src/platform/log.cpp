/*
 * Turns a message into one finished line and hands it to the current sink. The printf templates
 * and the one-argument line() end in line(Level, ...), which drops what is below the least level,
 * then joins the optional priority, time prefix and escaped message. Sink, least level and
 * priority switch are function-local statics without a lock, so set them before other threads log.
 */
#include "platform/log.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>

#include "platform/text.hpp"

namespace ostvane::log {
namespace {

// A short write carries on with the remaining bytes; an error or a zero return drops them, as
// write() has no result to report it in.
void writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

class StandardErrorLines final : public OutputSink {
 public:
  void write(std::string_view text) override { writeAll(STDERR_FILENO, text); }
};

OutputSink*& sink() {
  static OutputSink* current = &standardErrorLines();
  return current;
}

Level& leastLevel() {
  static Level least = Level::info;
  return least;
}

bool& journalPriorities() {
  static bool on = false;
  return on;
}

std::string_view priorityOf(Level level) {
  switch (level) {
    case Level::error: return "<3>";
    case Level::warning: return "<4>";
    case Level::info: return "<6>";
    case Level::debug: return "<7>";
  }
  return "<6>";
}

}  // namespace

OutputSink& standardErrorLines() {
  static StandardErrorLines lines;
  return lines;
}

OutputSink& writeTo(OutputSink& next) {
  OutputSink& previous = *sink();
  sink() = &next;
  return previous;
}

std::string prefix() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // The prefix takes 20 characters and a terminator, so 32 bytes hold it.
  char buffer[32];
  size_t n = std::strftime(buffer, sizeof buffer, "%Y/%m/%d %H:%M:%S ", &local);
  return std::string(buffer, n);
}

void line(std::string_view message) { line(Level::info, message); }

void line(Level level, std::string_view message) {
  // Relies on the declaration order of Level: with warning set, info compares lower and is
  // dropped.
  if (level < leastLevel()) return;
  // Only one newline goes: of "a\n\n" the second stays in the message and is escaped.
  if (message.ends_with('\n')) message.remove_suffix(1);
  std::string text = journalPriorities() ? std::string(priorityOf(level)) : std::string();
  text += prefix();
  text::appendEscaped(text, message);
  text += '\n';
  sink()->write(text);
}

void setLevel(Level level) { leastLevel() = level; }

Level levelNamed(std::string_view word) {
  if (word == "debug") return Level::debug;
  if (word == "warn") return Level::warning;
  if (word == "error") return Level::error;
  return Level::info;
}

void prefixPrioritiesForTheJournal() {
  // "<device>:<inode>" of the stream systemd connected; a later redirection no longer matches.
  const char* stream = std::getenv("JOURNAL_STREAM");
  struct stat info {};
  if (stream == nullptr || ::fstat(STDERR_FILENO, &info) != 0) return;
  const std::string expected = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
  journalPriorities() = expected == stream;
}

}  // namespace ostvane::log
