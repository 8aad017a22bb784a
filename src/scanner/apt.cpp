#include "scanner/apt.hpp"

#include <fmt/printf.h>

#include "platform/process.hpp"
#include "platform/regex.hpp"
#include "platform/text.hpp"
#include "scanner/apt_upgrade_states.hpp"
#include "scanner/line_reader.hpp"

namespace ostvane::scanner {
namespace {

// name/suites candidate architecture [upgradable from: installed]; white space written out as
// [\t\n\f\r ] because PCRE2's \s would also take a vertical tab.
const Pattern aptLinePattern(
    R"(^([^\t\n\f\r /]+)/([^\t\n\f\r ]+)[\t\n\f\r ]+([^\t\n\f\r ]+)[\t\n\f\r ]+([^\t\n\f\r ]+))"
    R"([\t\n\f\r ]+\[upgradable from:[\t\n\f\r ]+([^\]]+)\])");

constexpr const char* kDpkgStatusPath = "/var/lib/dpkg/status";

}  // namespace

bool APTScanner::IsAvailable() const { return process::lookPath("apt").has_value(); }

Result<std::vector<client::UpdateReportItem>> APTScanner::Scan() {
  return scanAPTUpdates(kDpkgStatusPath, *terminal_, timeLimit_);
}

Result<std::vector<client::UpdateReportItem>> scanAPTUpdates(const std::string& dpkgStatusPath, OutputSink& terminal,
                                                             std::chrono::seconds timeLimit) {
  // Without root rights, or cut short at its limit, the refresh fails quietly and the lists
  // already on the host are used.
  (void)process::run({.argv = {"apt-get", "update"}, .timeLimit = timeLimit});
  auto listing = process::output({"apt", "list", "--upgradable"}, timeLimit);
  if (!listing) return wrap("failed to run apt list", listing.error());
  auto items = parseAPTOutput(*listing);
  if (items.empty()) return items;
  if (auto learnt = learnUpgradeStates(items, dpkgStatusPath, timeLimit); !learnt) {
    // The error quotes tool output: shown escaped.
    terminal.write(fmt::sprintf("Warning: Failed to learn which APT updates an upgrade would install: %s\n",
                                text::escapeControls(learnt.error().message())));
  }
  return items;
}

std::vector<client::UpdateReportItem> parseAPTOutput(std::string_view output) {
  std::vector<client::UpdateReportItem> items;
  LineReader lines(output);
  std::string_view line;
  while (lines.next(line)) {
    if (line.starts_with("Listing...")) continue;
    auto groups = aptLinePattern.find(line);
    if (!groups) continue;
    client::UpdateReportItem item;
    item.PackageType = "apt";
    item.PackageName = groupText(*groups, 1);
    item.RepositorySource = groupText(*groups, 2);
    item.AvailableVersion = groupText(*groups, 3);
    item.CurrentVersion = groupText(*groups, 5);
    item.Severity = item.RepositorySource.find("security") != std::string::npos ? "important" : "moderate";
    item.Metadata.emplace();
    (*item.Metadata)["architecture"] = groupText(*groups, 4);
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace ostvane::scanner
