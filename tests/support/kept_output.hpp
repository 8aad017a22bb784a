#pragma once
// A terminal that keeps what product code prints (audit, progress and warning lines) instead
// of writing it out, for tests to compare.

#include <string>
#include <string_view>
#include <utility>

#include "platform/output.hpp"

namespace ostvane::testing {

class KeptOutput final : public OutputSink {
 public:
  void write(std::string_view text) override { text_ += text; }
  // What was written since the last take.
  std::string take() { return std::exchange(text_, {}); }

 private:
  std::string text_;
};

}  // namespace ostvane::testing
