// The configuration file. What reads must save, and a saved file must read back to the same bytes:
// otherwise a save at run time would change or lose settings.
#include "config/file_format.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostvane;
  auto config = config::decodeConfig(fuzz::asText(data, size));
  if (!config) return 0;
  (void)config::validateConfig(*config);
  auto saved = config::encodeConfig(*config);
  fuzz::require(saved.has_value(), "a configuration that reads also saves");
  auto reread = config::decodeConfig(*saved);
  fuzz::require(reread.has_value(), "a saved configuration reads");
  auto resaved = config::encodeConfig(*reread);
  fuzz::require(resaved.has_value() && *resaved == *saved, "a saved configuration reads back unchanged");
  return 0;
}
