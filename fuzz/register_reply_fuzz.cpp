// The reply to a registration.
#include "client/records.hpp"
#include "fuzz_input.hpp"

// Whether the bytes decode or are refused is ignored; decode only has to return.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)ostvane::client::decode<ostvane::client::RegisterResponse>(ostvane::fuzz::asText(data, size));
  return 0;
}
