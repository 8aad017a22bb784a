#pragma once
// Takes the standard log away from standard error while it lives, and gives it back after:
//
//   LogCapture log;                                           // keeps the messages: log.lines()
//   LogCapture counted{[&](std::string) { ++lines; }};        // or hands each one on
//
// A message is a line as the log wrote it without its "YYYY/MM/DD HH:MM:SS " prefix and its
// final newline.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace ostvane::testing {

class LogCapture {
 public:
  using Sink = std::function<void(std::string message)>;

  LogCapture();
  explicit LogCapture(Sink sink);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The messages kept so far (none when a sink was given).
  std::vector<std::string> lines() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace ostvane::testing
