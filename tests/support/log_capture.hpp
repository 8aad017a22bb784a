#pragma once
// Takes the standard log away from its sink while it lives, and hands the old sink back after:
//
//   LogCapture log;                                           // keeps the messages: log.lines()
//   LogCapture counted{[&](std::string) { ++lines; }};        // or hands each one on
//
// A message is a line as the log wrote it without its "YYYY/MM/DD HH:MM:SS " prefix and its
// final newline.

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/output.hpp"

namespace ostvane::testing {

class LogCapture final : public OutputSink {
 public:
  using Sink = std::function<void(std::string message)>;

  LogCapture();
  explicit LogCapture(Sink sink);
  ~LogCapture() override;
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The messages kept so far (none when a sink was given).
  std::vector<std::string> lines() const;

  void write(std::string_view line) override;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  Sink sink_;
  OutputSink* previous_;
};

}  // namespace ostvane::testing
