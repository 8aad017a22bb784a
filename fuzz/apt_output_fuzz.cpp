// The upgradable listing of apt, and the severity words chosen for what it finds.
#include "fuzz_input.hpp"
#include "scanner/apt.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)ostvane::scanner::parseAPTOutput(ostvane::fuzz::asText(data, size));
  return 0;
}
