// /proc/cpuinfo.
#include "fuzz_input.hpp"
#include "system/listings.hpp"

// The parsed result is dropped; only a crash or escaping exception counts.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)ostvane::system::parseCPUInfo(ostvane::fuzz::asText(data, size));
  return 0;
}
