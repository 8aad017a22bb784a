// The commands reply of a check-in, read as the loop reads it.
#include "client/records.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto reply = ostvane::client::decode<ostvane::client::CommandsResponse>(ostvane::fuzz::asText(data, size));
  if (reply) {
    for (const auto& command : reply->Commands) {
      ostvane::json::Writer w;
      w.map(command.Params);
      (void)w.finish();
    }
  }
  return 0;
}
