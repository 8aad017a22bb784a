// The listing of df, and the sizes in it.
#include "fuzz_input.hpp"
#include "system/info.hpp"
#include "system/listings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = ostvane::fuzz::asText(data, size);
  (void)ostvane::system::parseDiskFree(text);
  (void)ostvane::system::parseSize(ostvane::fuzz::splitFirstLine(text).head);
  return 0;
}
