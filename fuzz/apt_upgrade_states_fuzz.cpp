// The upgrade simulation, apt-cache policy and dpkg status readers on one input, and the states
// they give a fixed listing: nothing in them adds or removes an item, and only the two state
// keys are ever added.
#include "fuzz_input.hpp"
#include "scanner/apt.hpp"
#include "scanner/apt_upgrade_states.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostvane::scanner;
  const std::string_view input = ostvane::fuzz::asText(data, size);
  auto items = parseAPTOutput(
      "demo-held/stable 1.1 all [upgradable from: 1.0]\n"
      "demo-phased/stable 1.1 all [upgradable from: 1.0]\n"
      "libc6/stable 2.36 amd64 [upgradable from: 2.35]\n"
      "libc6/stable 2.36 i386 [upgradable from: 2.35]\n");
  const auto before = items;
  const auto held = parseHeldPackages(input);
  const auto policy = parsePolicyCandidates(input);
  if (auto simulation = parseUpgradeSimulation(input)) {
    (void)namesNeedingPolicy(items, *simulation, held);
    assignUpgradeStates(items, *simulation, held, policy);
  }
  ostvane::fuzz::require(items.size() == before.size(), "items added or removed");
  for (std::size_t i = 0; i < items.size(); ++i) {
    ostvane::fuzz::require(items[i].PackageName == before[i].PackageName, "item replaced");
    for (const auto& [key, value] : *items[i].Metadata) {
      ostvane::fuzz::require(key == "architecture" || key == "upgrade_state" || key == "phased_percentage",
                             "unknown key added");
    }
  }
  return 0;
}
