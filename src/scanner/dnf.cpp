#include "scanner/dnf.hpp"

#include <algorithm>
#include <map>
#include <optional>

#include "platform/log.hpp"
#include "platform/process.hpp"
#include "platform/regex.hpp"
#include "platform/text.hpp"
#include "scanner/dnf_advisories.hpp"
#include "scanner/line_reader.hpp"
#include "scanner/severity.hpp"

namespace ostvane::scanner {
namespace {

// name.arch version repository: exactly three columns; the name is greedy, so it runs up to
// the last "." of the first column. The line is trimmed first, so \z is the end of the line.
const Pattern dnfLinePattern(
    R"(^([^\t\n\f\r ]+)\.([^\t\n\f\r ]+)[\t\n\f\r ]+([^\t\n\f\r ]+)[\t\n\f\r ]+([^\t\n\f\r ]+)\z)");

bool isNoticeLine(std::string_view line) {
  return line.empty() || line.starts_with("Last metadata") || line.starts_with("Dependencies") ||
         line.starts_with("Obsoleting") || line.find("Upgraded") != std::string_view::npos;
}

constexpr int kUpdatesAvailable = 100;

// One rpm run asks for many names. After each name comes a separator name that no package has,
// so rpm answers "not installed" for it, and the byte that names it marks where one name's
// answer ends: rpm answers each argument on its own, in order, exactly as it would alone.
// Each version is framed, so the lines rpm prints for a name it does not know are told apart.
constexpr char kSeparator = '\x1d';
constexpr std::string_view kSeparatorName = "\x1d";
constexpr std::string_view kVersionFormat = "\x1e%{VERSION}\x1f";
constexpr std::size_t kNamesPerRun = 1'000;

// Names of printable ASCII only go into a shared run: no byte of theirs can pass for a frame.
bool sharesARun(std::string_view name) {
  return std::all_of(name.begin(), name.end(), [](char c) { return c > ' ' && c < '\x7f'; });
}

// The answer to each name, in order, or nothing when rpm's output does not hold one answer per
// name (rpm could not start, ended early, or printed a separator of its own).
std::optional<std::vector<std::string>> askTogether(const std::vector<std::string>& names) {
  std::vector<std::string> argv = {"rpm", "-q", "--queryformat", std::string(kVersionFormat)};
  for (const std::string& name : names) {
    argv.push_back(name);
    argv.emplace_back(kSeparatorName);
  }
  auto run = process::run({.argv = std::move(argv)});
  if (!run) return std::nullopt;
  std::string_view rest = run->output;
  std::vector<std::string> versions;
  for (std::size_t end = rest.find(kSeparator); end != std::string_view::npos; end = rest.find(kSeparator)) {
    std::string_view answer = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    std::string joined;
    bool framed = false;
    for (std::size_t open = answer.find('\x1e'); open != std::string_view::npos; open = answer.find('\x1e', open)) {
      const std::size_t close = answer.find('\x1f', open);
      if (close == std::string_view::npos) break;
      joined.append(answer.substr(open + 1, close - open - 1));
      framed = true;
      open = close;
    }
    // As getInstalledVersion: rpm fails for a name it does not know, and the versions of a name
    // installed more than once follow each other.
    versions.push_back(framed ? std::string(text::trimSpace(joined)) : "unknown");
  }
  if (versions.size() != names.size()) return std::nullopt;
  return versions;
}

}  // namespace

bool DNFScanner::IsAvailable() const { return process::lookPath("dnf").has_value(); }

Result<std::vector<client::UpdateReportItem>> DNFScanner::Scan() {
  auto run = process::run({.argv = {"dnf", "check-update"}, .timeLimit = timeLimit_});
  if (!run) return wrap("failed to run dnf check-update", run.error());
  const process::Exit& exit = run->exit;
  if (!exit.success() && !(exit.signal == 0 && exit.status == kUpdatesAvailable)) {
    return wrap("failed to run dnf check-update", run->status().error());
  }
  std::vector<client::UpdateReportItem> items = parseDNFOutput(run->output);
  if (items.empty()) return items;
  auto advisories = queryAdvisories(timeLimit_);
  if (!advisories) {
    log::printf(log::Level::warning, "Warning: Failed to read the DNF advisories, grading by repository names: %s",
                advisories.error().message());
    return items;
  }
  applyAdvisories(*advisories, items);
  return items;
}

std::vector<client::UpdateReportItem> parseDNFOutput(std::string_view output) {
  std::vector<client::UpdateReportItem> items = parseDNFOutput(output, [](const std::string&) { return std::string(); });
  std::vector<std::string> names;
  names.reserve(items.size());
  for (const auto& item : items) names.push_back(item.PackageName);
  std::vector<std::string> versions = getInstalledVersions(names);
  for (std::size_t i = 0; i < items.size(); ++i) items[i].CurrentVersion = std::move(versions[i]);
  return items;
}

std::vector<client::UpdateReportItem> parseDNFOutput(
    std::string_view output, const std::function<std::string(const std::string&)>& installedVersion) {
  std::vector<client::UpdateReportItem> items;
  LineReader lines(output);
  std::string_view raw;
  while (lines.next(raw)) {
    std::string_view line = text::trimSpace(raw);
    if (isNoticeLine(line)) continue;
    auto groups = dnfLinePattern.find(line);
    if (!groups) continue;
    client::UpdateReportItem item;
    item.PackageName = groupText(*groups, 1);
    // The name goes to rpm as an argument: one beginning with "-" would be read as an option.
    if (item.PackageName.starts_with('-')) continue;
    item.PackageType = "dnf";
    item.AvailableVersion = groupText(*groups, 3);
    item.RepositorySource = groupText(*groups, 4);
    item.CurrentVersion = installedVersion(item.PackageName);
    item.Severity = determineSeverity(item.RepositorySource, item.PackageName, item.AvailableVersion);
    item.Metadata.emplace();
    (*item.Metadata)["architecture"] = groupText(*groups, 2);
    items.push_back(std::move(item));
  }
  return items;
}

std::string getInstalledVersion(const std::string& packageName) {
  auto version = process::output({"rpm", "-q", "--queryformat", "%{VERSION}", packageName});
  if (!version) return "unknown";
  return std::string(text::trimSpace(*version));
}

std::vector<std::string> getInstalledVersions(const std::vector<std::string>& packageNames) {
  // Each name is asked once, however often the listing names it.
  std::map<std::string, std::string, std::less<>> known;
  std::vector<std::string> together;
  for (const std::string& name : packageNames) {
    if (known.contains(name)) continue;
    if (sharesARun(name)) {
      known[name];
      together.push_back(name);
    } else {
      known[name] = getInstalledVersion(name);
    }
  }
  for (std::size_t from = 0; from < together.size(); from += kNamesPerRun) {
    const auto first = together.begin() + static_cast<std::ptrdiff_t>(from);
    const std::vector<std::string> chunk(first, first + static_cast<std::ptrdiff_t>(std::min(kNamesPerRun, together.size() - from)));
    auto versions = askTogether(chunk);
    for (std::size_t i = 0; i < chunk.size(); ++i) {
      known[chunk[i]] = versions ? std::move((*versions)[i]) : getInstalledVersion(chunk[i]);
    }
  }
  std::vector<std::string> out;
  out.reserve(packageNames.size());
  for (const std::string& name : packageNames) {
    out.push_back(known.find(name)->second);
  }
  return out;
}

}  // namespace ostvane::scanner
