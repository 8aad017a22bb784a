#pragma once
// The state an APT scan gives an update that "apt-get upgrade" would not install, as the views
// show it: the metadata "upgrade_state" ("deferred", "held", "kept_back") and, for a deferred
// one, "phased_percentage".

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "client/records.hpp"

namespace ostvane::display {

// "deferred (phased 40%)", "deferred", "held" or "kept back"; none for an item without one of
// the three states (the text is from the cache file: views show it escaped).
std::optional<std::string> upgradeStateText(const client::UpdateReportItem& item);

struct UpgradeStateCounts {
  std::size_t deferred = 0;
  std::size_t held = 0;
  std::size_t keptBack = 0;
  std::size_t total() const { return deferred + held + keptBack; }
};
UpgradeStateCounts countUpgradeStates(const std::vector<client::UpdateReportItem>& updates);

}  // namespace ostvane::display
