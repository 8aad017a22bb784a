/*
 * Installs itself as the log's sink on construction, strips each line to its message, then stores
 * it or passes it on.
 */
#include "support/log_capture.hpp"

#include "platform/log.hpp"

namespace ostvane::testing {
namespace {

constexpr std::size_t kPrefixLength = std::string_view("YYYY/MM/DD HH:MM:SS ").size();

std::string messageOf(std::string_view line) {
  // Clamped because substr throws when the start lies past the end of a short line.
  std::string message(line.substr(std::min(kPrefixLength, line.size())));
  if (message.ends_with('\n')) message.pop_back();
  return message;
}

}  // namespace

LogCapture::LogCapture() : previous_(&log::writeTo(*this)) {}

LogCapture::LogCapture(Sink sink) : sink_(std::move(sink)), previous_(&log::writeTo(*this)) {}

LogCapture::~LogCapture() { log::writeTo(*previous_); }

void LogCapture::write(std::string_view line) {
  if (sink_) {
    // Called without the mutex, so the given sink must do its own locking if several threads log.
    sink_(messageOf(line));
    return;
  }
  std::lock_guard lock(mutex_);
  lines_.push_back(messageOf(line));
}

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

}  // namespace ostvane::testing
