#include "scanner/dnf.hpp"

#include "platform/process.hpp"
#include "platform/regex.hpp"
#include "platform/text.hpp"
#include "scanner/line_reader.hpp"
#include "scanner/severity.hpp"

namespace ostvane::scanner {
namespace {

// name.arch version repository: exactly three columns; the name is greedy, so it runs up to
// the last "." of the first column. The line is trimmed first, so \z is the end of the line.
const Regex& dnfLinePattern() {
  static const Regex pattern(
      R"(^([^\t\n\f\r ]+)\.([^\t\n\f\r ]+)[\t\n\f\r ]+([^\t\n\f\r ]+)[\t\n\f\r ]+([^\t\n\f\r ]+)\z)");
  return pattern;
}

bool isNoticeLine(std::string_view line) {
  return line.empty() || line.starts_with("Last metadata") || line.starts_with("Dependencies") ||
         line.starts_with("Obsoleting") || line.find("Upgraded") != std::string_view::npos;
}

std::string group(const Regex::Groups& groups, std::size_t index) {
  return std::string(groups[index].value_or(std::string_view{}));
}

constexpr int kUpdatesAvailable = 100;

}  // namespace

bool DNFScanner::IsAvailable() const { return process::lookPath("dnf").has_value(); }

Result<std::vector<client::UpdateReportItem>> DNFScanner::Scan() {
  auto run = process::run({.argv = {"dnf", "check-update"}});
  if (!run) return wrap("failed to run dnf check-update", run.error());
  const process::Exit& exit = run->exit;
  if (!exit.success() && !(exit.signal == 0 && exit.status == kUpdatesAvailable)) {
    return wrap("failed to run dnf check-update", run->status().error());
  }
  return parseDNFOutput(run->output);
}

std::vector<client::UpdateReportItem> parseDNFOutput(std::string_view output) {
  return parseDNFOutput(output, getInstalledVersion);
}

std::vector<client::UpdateReportItem> parseDNFOutput(
    std::string_view output, const std::function<std::string(const std::string&)>& installedVersion) {
  const Regex& pattern = dnfLinePattern();
  std::vector<client::UpdateReportItem> items;
  LineReader lines(output);
  std::string_view raw;
  while (lines.next(raw)) {
    std::string_view line = text::trimSpace(raw);
    if (isNoticeLine(line)) continue;
    auto groups = pattern.find(line);
    if (!groups) continue;
    client::UpdateReportItem item;
    item.PackageName = group(*groups, 1);
    // The name goes to rpm as an argument: one beginning with "-" would be read as an option.
    if (item.PackageName.starts_with('-')) continue;
    item.PackageType = "dnf";
    item.AvailableVersion = group(*groups, 3);
    item.RepositorySource = group(*groups, 4);
    item.CurrentVersion = installedVersion(item.PackageName);
    item.Severity = determineSeverity(item.RepositorySource, item.PackageName, item.AvailableVersion);
    item.Metadata.emplace();
    (*item.Metadata)["architecture"] = group(*groups, 2);
    items.push_back(std::move(item));
  }
  return items;
}

std::string getInstalledVersion(const std::string& packageName) {
  auto version = process::output({"rpm", "-q", "--queryformat", "%{VERSION}", packageName});
  if (!version) return "unknown";
  return std::string(text::trimSpace(*version));
}

}  // namespace ostvane::scanner
