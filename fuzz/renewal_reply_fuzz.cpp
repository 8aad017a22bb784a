// The reply to a token renewal.
#include "client/records.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)ostvane::client::decode<ostvane::client::TokenRenewalResponse>(ostvane::fuzz::asText(data, size));
  return 0;
}
