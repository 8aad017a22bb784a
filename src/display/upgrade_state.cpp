/*
 * Reads the upgrade state that a scan left in an item's metadata, either as text for one item or
 * as totals over a list. Both go through metadataText, which turns absent metadata, a missing key
 * and a non-string value alike into empty text, so such items have no state.
 */
#include "display/upgrade_state.hpp"

#include <string_view>

namespace ostvane::display {

namespace {

// The metadata's text under the key, or empty.
std::string_view metadataText(const client::UpdateReportItem& item, const char* key) {
  if (!item.Metadata) return {};
  auto found = item.Metadata->find(key);
  if (found == item.Metadata->end() || !found->second.isString()) return {};
  return found->second.asString();
}

}  // namespace

std::optional<std::string> upgradeStateText(const client::UpdateReportItem& item) {
  const std::string_view state = metadataText(item, "upgrade_state");
  if (state == "held") return "held";
  if (state == "kept_back") return "kept back";
  if (state != "deferred") return std::nullopt;
  // Only a deferred item shows a percentage; its text is inserted as found, without a numeric
  // check.
  const std::string_view percentage = metadataText(item, "phased_percentage");
  if (percentage.empty()) return "deferred";
  return "deferred (phased " + std::string(percentage) + "%)";
}

UpgradeStateCounts countUpgradeStates(const std::vector<client::UpdateReportItem>& updates) {
  UpgradeStateCounts counts;
  for (const auto& u : updates) {
    const std::string_view state = metadataText(u, "upgrade_state");
    // Items with any other state raise no counter, so total() can be less than the list's size.
    if (state == "deferred") ++counts.deferred;
    else if (state == "held") ++counts.held;
    else if (state == "kept_back") ++counts.keptBack;
  }
  return counts;
}

}  // namespace ostvane::display
