#include "platform/output.hpp"

#include <cstdio>

namespace ostvane {
namespace {

class StandardOutput final : public OutputSink {
 public:
  void write(std::string_view text) override {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
};

}  // namespace

OutputSink& standardOutput() {
  static StandardOutput sink;
  return sink;
}

}  // namespace ostvane
