// A registry's WWW-Authenticate header, and a configuration's base64 auth entry.
#include "fuzz_input.hpp"
#include "scanner/base64.hpp"
#include "scanner/registry_auth.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = ostvane::fuzz::asText(data, size);
  (void)ostvane::scanner::parseChallenge(text);
  if (auto decoded = ostvane::scanner::base64Decode(text)) {
    // What decodes encodes back to the same bytes.
    if (ostvane::scanner::base64Decode(ostvane::scanner::base64Encode(*decoded)) != decoded) __builtin_trap();
  }
  return 0;
}
