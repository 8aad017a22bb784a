// The local cache file. A cache that reads must write, and read back to the same bytes; what a
// repeated scan reads of it, all but the list of updates, must read the same.
#include "cache/local_cache.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostvane;
  const std::string_view text = fuzz::asText(data, size);
  auto cache = cache::parseCache(text);
  auto rest = cache::parseCacheWithoutUpdates(text);
  if (!cache) return 0;
  auto written = cache::marshalCache(*cache);
  fuzz::require(written.has_value(), "a cache that reads also writes");
  fuzz::require(rest.has_value(), "a cache that reads whole reads without its list");
  rest->Updates = cache->Updates;
  auto around = cache::marshalCache(*rest);
  fuzz::require(around.has_value() && *around == *written, "the record around the list reads the same");
  auto reread = cache::parseCache(*written);
  fuzz::require(reread.has_value(), "a written cache reads");
  auto rewritten = cache::marshalCache(*reread);
  fuzz::require(rewritten.has_value() && *rewritten == *written, "a written cache reads back unchanged");
  return 0;
}
