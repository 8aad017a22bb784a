/*
 * Wraps a stdio stream as a sink that flushes after each write; both shared sinks are built on
 * first use and borrow their stream, never closing it.
 */
#include "platform/output.hpp"

#include <cstdio>

namespace ostvane {
namespace {

class StandardStream final : public OutputSink {
 public:
  explicit StandardStream(std::FILE* stream) : stream_(stream) {}
  void write(std::string_view text) override {
    std::fwrite(text.data(), 1, text.size(), stream_);
    std::fflush(stream_);
  }

 private:
  std::FILE* stream_;
};

}  // namespace

OutputSink& standardOutput() {
  static StandardStream sink(stdout);
  return sink;
}

OutputSink& standardError() {
  static StandardStream sink(stderr);
  return sink;
}

}  // namespace ostvane
