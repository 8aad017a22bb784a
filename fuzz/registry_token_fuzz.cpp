// The token service's reply.
#include "fuzz_input.hpp"
#include "scanner/registry.hpp"

// The reply is parsed whole, and either outcome, token or error, passes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)ostvane::scanner::parseTokenResponse(ostvane::fuzz::asText(data, size));
  return 0;
}
