// The local cache file. A cache that reads must write, and read back to the same bytes.
#include "cache/local_cache.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostvane;
  auto cache = cache::parseCache(fuzz::asText(data, size));
  if (!cache) return 0;
  auto written = cache::marshalCache(*cache);
  fuzz::require(written.has_value(), "a cache that reads also writes");
  auto reread = cache::parseCache(*written);
  fuzz::require(reread.has_value(), "a written cache reads");
  auto rewritten = cache::marshalCache(*reread);
  fuzz::require(rewritten.has_value() && *rewritten == *written, "a written cache reads back unchanged");
  return 0;
}
