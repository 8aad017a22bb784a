// A simulated apt-get installation's listing of further packages. The first line of the input
// is the requested package's name.
#include "fuzz_input.hpp"
#include "installer/apt.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto [name, output] = ostvane::fuzz::splitFirstLine(ostvane::fuzz::asText(data, size));
  (void)ostvane::installer::parseDependenciesFromAPTOutput(output, name);
  return 0;
}
