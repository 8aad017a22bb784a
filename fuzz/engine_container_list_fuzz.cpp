// The container engine's list of containers.
#include "fuzz_input.hpp"
#include "scanner/docker_engine.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)ostvane::scanner::parseContainerList(ostvane::fuzz::asText(data, size));
  return 0;
}
