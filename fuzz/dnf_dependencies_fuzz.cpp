// A download-only dnf installation's listing of further packages. The first line of the input is
// the requested package's name.
#include "fuzz_input.hpp"
#include "installer/dnf.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto [name, output] = ostvane::fuzz::splitFirstLine(ostvane::fuzz::asText(data, size));
  (void)ostvane::installer::parseDependenciesFromDNFOutput(output, name);
  (void)ostvane::installer::extractPackageNameFromDNFLine(name);
  return 0;
}
