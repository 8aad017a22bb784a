#include "platform/log.hpp"

#include <unistd.h>

#include <ctime>
#include <utility>

#include "platform/text.hpp"

namespace ostvane::log {
namespace {

Writer& writer() {
  static Writer current;
  return current;
}

void writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

std::string prefix() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[32];
  size_t n = std::strftime(buffer, sizeof buffer, "%Y/%m/%d %H:%M:%S ", &local);
  return std::string(buffer, n);
}

void line(std::string_view message) {
  if (message.ends_with('\n')) message.remove_suffix(1);
  std::string text = prefix();
  text::appendEscaped(text, message);
  text += '\n';
  if (writer()) {
    writer()(text);
  } else {
    writeAll(STDERR_FILENO, text);
  }
}

void setWriter(Writer w) { writer() = std::move(w); }

}  // namespace ostvane::log
