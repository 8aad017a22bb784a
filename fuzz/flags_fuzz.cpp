// The agent's command line: arguments separated by NUL bytes, through the agent's flag table.
#include <string>
#include <vector>

#include "agent/cli.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostvane;
  std::vector<std::string> args;
  std::string_view text = fuzz::asText(data, size);
  // An empty argument between two NULs is kept, but a final NUL adds none: "a", NUL, NUL, "b", NUL
  // gives "a", "" and "b".
  while (!text.empty()) {
    const std::size_t end = text.find('\0');
    args.emplace_back(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  agent::CommandLine values;
  FlagSet flags("ostvane-agent");
  agent::defineFlags(flags, values);
  auto parsed = flags.parse(args);
  // The values are converted only after a parse that succeeded in full.
  if (parsed.outcome == FlagSet::Outcome::ok) (void)agent::makeCLIFlags(values);
  return 0;
}
