/*
 * Captures stream output in memory and reads files whole, so tests can compare text.
 */
#include "support/capture_file.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace ostvane::testing {

std::string captureFile(const std::function<void(std::FILE*)>& write) {
  char* buffer = nullptr;
  std::size_t length = 0;
  std::FILE* stream = ::open_memstream(&buffer, &length);
  if (stream == nullptr) return "<open_memstream failed>";
  write(stream);
  // Must come before the buffer is read: closing flushes the stream and settles buffer and length.
  std::fclose(stream);
  std::string text(buffer, length);
  std::free(buffer);
  return text;
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace ostvane::testing
