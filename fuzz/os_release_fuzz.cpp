// /etc/os-release.
#include "client/os_detect.hpp"
#include "fuzz_input.hpp"

// No property is checked here beyond the parser returning without a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)ostvane::client::parseOSRelease(ostvane::fuzz::asText(data, size));
  return 0;
}
