// A registry's manifest or index, read for the platforms an image may have.
#include "fuzz_input.hpp"
#include "scanner/registry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using ostvane::scanner::Platform;
  const std::string_view body = ostvane::fuzz::asText(data, size);
  for (const Platform& platform : {Platform{}, Platform{"linux", "arm64", "v8"}, Platform{"linux", "arm", ""}}) {
    (void)ostvane::scanner::parseManifest(body, platform);
  }
  return 0;
}
