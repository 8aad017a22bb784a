// The escape of outside text for log lines and the terminal: whatever the bytes, what comes out
// holds no control character (C0, DEL, C1) and is valid UTF-8; text without controls, valid
// UTF-8 throughout, comes out byte for byte.
#include <string>
#include <string_view>

#include "fuzz_input.hpp"
#include "platform/text.hpp"
#include "platform/utf8.hpp"

namespace {

bool hasControl(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    const bool c1 = c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xA0;
    if (c < 0x20 || c == 0x7F || c1) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostvane;
  const std::string_view in = fuzz::asText(data, size);
  const std::string out = text::escapeControls(in);
  fuzz::require(!hasControl(out), "no control character is left");
  fuzz::require(utf8::isValid(out), "the escaped text is valid UTF-8");
  if (!hasControl(in) && utf8::isValid(in)) fuzz::require(out == in, "printable text is kept byte for byte");
  return 0;
}
