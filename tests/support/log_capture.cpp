#include "support/log_capture.hpp"

#include <string_view>

#include "platform/log.hpp"

namespace ostvane::testing {
namespace {

constexpr std::size_t kPrefixLength = std::string_view("YYYY/MM/DD HH:MM:SS ").size();

std::string messageOf(std::string_view line) {
  std::string message(line.substr(std::min(kPrefixLength, line.size())));
  if (message.ends_with('\n')) message.pop_back();
  return message;
}

}  // namespace

LogCapture::LogCapture() {
  log::setWriter([this](std::string_view line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(messageOf(line));
  });
}

LogCapture::LogCapture(Sink sink) {
  log::setWriter([sink = std::move(sink)](std::string_view line) { sink(messageOf(line)); });
}

LogCapture::~LogCapture() { log::setWriter({}); }

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

}  // namespace ostvane::testing
