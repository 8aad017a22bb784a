/*
 * Builds an index of what dnf's advisories say about each package and grades update items from it.
 * queryAdvisories learns dnf's generation, runs the two listings chosen for it and parses both
 * into one index, so advisory ids from the first and CVE ids from the second meet under the same
 * "name.arch" key. If a run fails, the error is returned and the partly filled index dropped.
 * applyAdvisories is a separate step that only reads the index.
 */
#include "scanner/dnf_advisories.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "platform/process.hpp"
#include "platform/regex.hpp"
#include "platform/text.hpp"
#include "scanner/line_reader.hpp"

namespace ostvane::scanner {
namespace {

const Pattern cvePattern(R"(^CVE-[0-9]{4}-[0-9]{4,}\z)");
// The vendors' ids: FEDORA-2024-a1b2c3d4e5, RHSA-2024:1234, RLSA-2024:0001, ALSA-2024:0002.
const Pattern advisoryIdPattern(R"(^[A-Za-z0-9][A-Za-z0-9._:+-]*\z)");
// name-[epoch:]version-release.arch; the name is greedy, so it keeps its own dashes.
const Pattern nevraPattern(R"(^(.+)-[^-]+-[^-]+\.([^.]+)\z)");

struct Rating {
  std::string_view word;
  AdvisorySeverity severity;
};
// Read in both directions: rating() turns a word into a severity and severityText turns it back,
// so these words also end up in an item's Severity.
constexpr std::array<Rating, 4> kRatings = {{{"critical", AdvisorySeverity::critical},
                                             {"important", AdvisorySeverity::important},
                                             {"moderate", AdvisorySeverity::moderate},
                                             {"low", AdvisorySeverity::low}}};

// Case does not matter, so "Important" and "important" are the same; a word such as "Unknown"
// gives nullopt.
std::optional<AdvisorySeverity> rating(std::string_view word) {
  const std::string lower = text::toLower(word);
  for (const Rating& r : kRatings) {
    if (lower == r.word) return r.severity;
  }
  return std::nullopt;
}

struct Kind {
  AdvisoryType type = AdvisoryType::none;
  AdvisorySeverity severity = AdvisorySeverity::none;
};

// dnf 4 writes a security advisory as "<rating>/Sec." ("Unknown/Sec." when it has none), the
// others by type; dnf 5 writes the type alone. Other types (newpackage, unknown) do not count.
std::optional<Kind> kind(std::string_view word) {
  if (word == "bugfix") return Kind{AdvisoryType::bugfix};
  if (word == "enhancement") return Kind{AdvisoryType::enhancement};
  if (word == "security") return Kind{AdvisoryType::security};
  constexpr std::string_view kSec = "/Sec.";
  // The strict comparison refuses a bare "/Sec."; "Important/Sec." has 14 characters, and dropping
  // 5 leaves "Important" to be rated.
  if (word.size() > kSec.size() && word.ends_with(kSec)) {
    return Kind{AdvisoryType::security, rating(word.substr(0, word.size() - kSec.size()))
                                            .value_or(AdvisorySeverity::none)};
  }
  return std::nullopt;
}

// One cursor moves through the words, looking for the type after the id and for the package after
// the type. The index is touched only once all three are found, so a skipped line leaves no empty
// entry behind.
void parseLine(std::string_view line, AdvisoryIndex& index) {
  const std::vector<std::string_view> words = text::fields(line);
  if (words.size() < 3) return;
  // A line of the CVE listing begins with the CVE id; one that is malformed spoils the line.
  const bool firstIsCve = cvePattern.matches(words[0]);
  // The id pattern alone would accept a malformed "CVE-2024-12" as an advisory id, hence the test
  // of the prefix.
  if (!firstIsCve && (words[0].starts_with("CVE-") || !advisoryIdPattern.matches(words[0]))) return;
  std::size_t at = 1;
  std::optional<Kind> found;
  // The increment still runs after a match, so the cursor ends on the word following the type.
  for (; at < words.size() && !found; ++at) found = kind(words[at]);
  if (!found) return;
  std::optional<Regex::Groups> package;
  for (; at < words.size() && !package; ++at) {
    // In "security Moderate bash-5.2.26-1.fc40.x86_64" the rating is picked up on the way to the
    // package. Words after the package are not read for a rating.
    if (auto r = rating(words[at]); r && found->type == AdvisoryType::security) found->severity = *r;
    package = nevraPattern.find(words[at]);
  }
  if (!package) return;
  // "python3-libs-3.12.3-2.fc40.x86_64" becomes "python3-libs.x86_64"; an epoch goes away with the
  // version.
  const std::string key = std::string(*(*package)[1]) + "." + std::string(*(*package)[2]);
  PackageAdvisories& entry = index[key];
  // A line of the CVE listing adds its CVE id, type and severity but no advisory id, so an entry
  // made from such lines alone has empty ids.
  if (!firstIsCve) entry.ids.emplace(words[0]);
  for (std::string_view word : words) {
    if (cvePattern.matches(word)) entry.cves.emplace(word);
  }
  // Lines come in any order, and max keeps the highest type seen; this relies on the enumerators
  // being declared in rank order.
  entry.type = std::max(entry.type, found->type);
  if (found->type == AdvisoryType::security) {
    // A security advisory without a rating weighs as an important one.
    const AdvisorySeverity severity =
        found->severity == AdvisorySeverity::none ? AdvisorySeverity::important : found->severity;
    entry.severity = std::max(entry.severity, severity);
  }
}

// Anything but a security advisory counts as "low". parseLine gives each security entry a
// severity, so the last return only matters for an index filled some other way.
std::string severityText(const PackageAdvisories& advisories) {
  if (advisories.type != AdvisoryType::security) return "low";
  for (const Rating& r : kRatings) {
    if (r.severity == advisories.severity) return std::string(r.word);
  }
  return "important";
}

std::string typeText(AdvisoryType type) {
  switch (type) {
    case AdvisoryType::security: return "security";
    case AdvisoryType::bugfix: return "bugfix";
    default: return "enhancement";
  }
}

std::string joined(const std::set<std::string>& values, std::string_view separator) {
  std::string out;
  for (const std::string& value : values) {
    if (!out.empty()) out += separator;
    out += value;
  }
  return out;
}

Result<std::string> runQuery(const std::vector<std::string>& argv, std::chrono::seconds timeLimit) {
  auto run = process::output(argv, timeLimit);
  if (!run) {
    std::string command;
    for (const std::string& arg : argv) command += (command.empty() ? "" : " ") + arg;
    return fail(wrap("failed to run " + command, run.error()));
  }
  return run;
}

}  // namespace

// Adds to the index without clearing it, which lets queryAdvisories merge two listings.
void parseAdvisoryOutput(std::string_view output, AdvisoryIndex& index) {
  LineReader lines(output);
  std::string_view line;
  while (lines.next(line)) parseLine(line, index);
}

DnfGeneration dnfGeneration(std::string_view versionOutput) {
  const std::string_view firstLine = versionOutput.substr(0, versionOutput.find('\n'));
  // The first word that starts with "dnf5" or a digit decides: "4.14.0" gives major 4, so dnf 4. A
  // number that does not parse also counts as dnf 4.
  for (std::string_view word : text::fields(firstLine)) {
    if (word.starts_with("dnf5")) return DnfGeneration::five;
    if (word.front() < '0' || word.front() > '9') continue;
    const auto major = text::parseInt(word.substr(0, word.find('.')));
    return major && *major >= 5 ? DnfGeneration::five : DnfGeneration::four;
  }
  return DnfGeneration::four;
}

std::vector<std::vector<std::string>> advisoryQueries(DnfGeneration generation) {
  if (generation == DnfGeneration::five) {
    return {{"dnf", "-q", "advisory", "list", "--updates"}, {"dnf", "-q", "advisory", "list", "--updates", "--with-cve"}};
  }
  return {{"dnf", "-q", "updateinfo", "list", "--updates"},
          {"dnf", "-q", "updateinfo", "list", "--updates", "--with-cve"}};
}

// The limit applies to each run separately, so with 60 seconds the three runs together may take up
// to 180.
Result<AdvisoryIndex> queryAdvisories(std::chrono::seconds timeLimit) {
  auto version = runQuery({"dnf", "--version"}, timeLimit);
  if (!version) return fail(version.error());
  AdvisoryIndex index;
  for (const auto& query : advisoryQueries(dnfGeneration(*version))) {
    auto output = runQuery(query, timeLimit);
    if (!output) return fail(output.error());
    parseAdvisoryOutput(*output, index);
  }
  return index;
}

void applyAdvisories(const AdvisoryIndex& index, std::vector<client::UpdateReportItem>& items) {
  for (client::UpdateReportItem& item : items) {
    if (!item.Metadata) continue;
    const auto arch = item.Metadata->find("architecture");
    if (arch == item.Metadata->end() || !arch->second.isString()) continue;
    const auto found = index.find(item.PackageName + "." + arch->second.asString());
    // Without an advisory id there is nothing to record as "advisory", so a package known only
    // from the CVE listing keeps its earlier grade.
    if (found == index.end() || found->second.ids.empty()) continue;
    const PackageAdvisories& advisories = found->second;
    item.Severity = severityText(advisories);
    // With no CVE ids known, the item's CVEList stays as it was rather than becoming an empty
    // list.
    if (!advisories.cves.empty()) {
      item.CVEList = std::vector<std::string>(advisories.cves.begin(), advisories.cves.end());
    }
    (*item.Metadata)["advisory"] = joined(advisories.ids, ",");
    (*item.Metadata)["advisory_type"] = typeText(advisories.type);
  }
}

}  // namespace ostvane::scanner
