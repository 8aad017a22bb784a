/*
 * Renders the result of a scan as a coloured summary followed by one section for each kind of
 * update. formatScanResults counts the three kinds in one pass, and those counts decide which of
 * their summary lines and sections appear. Each section function then walks the whole list again
 * and skips what is not its own. The line helpers append to the same string, and several write
 * nothing when their field is empty, which avoids labels without content.
 */
#include "display/scan_results.hpp"

#include "display/export.hpp"
#include "display/style.hpp"
#include "display/upgrade_state.hpp"
#include "platform/text.hpp"

namespace ostvane::display {

namespace {

constexpr std::string_view kAPT = "apt";
constexpr std::string_view kDocker = "docker_image";

// Takes everything the two named sections leave out, so no update is lost and none is listed
// twice. A new section needs its type excluded here and counted in formatScanResults.
bool isOther(const client::UpdateReportItem& u) {
  return u.PackageType != kAPT && u.PackageType != kDocker;
}

void sectionTitle(std::string& out, std::string_view title) {
  append(out, ColorBold, ColorBlue, title, ColorReset, "\n");
  out += repeat("─", 50);
  out += '\n';
}

void severityLine(std::string& out, const client::UpdateReportItem& u) {
  if (u.Severity.empty()) return;
  append(out, "  Severity: ", getSeverityColor(u.Severity), Escaped{u.Severity}, ColorReset, "\n");
}

void versionLine(std::string& out, const client::UpdateReportItem& u) {
  out += "  Version: ";
  appendVersionColor(out, u.CurrentVersion);
  out += "→";
  appendVersionColor(out, u.AvailableVersion);
  out += '\n';
}

// Only for an update an upgrade would not install.
void stateLine(std::string& out, const client::UpdateReportItem& u) {
  auto state = upgradeStateText(u);
  if (!state) return;
  append(out, "  State: ", ColorYellow, Escaped{*state}, ColorReset, "\n");
}

// Only when an upgrade would leave at least one update alone.
void upgradeStatesLine(std::string& out, const std::vector<client::UpdateReportItem>& updates) {
  // Counts the whole list, not only the APT entries. With 2 deferred, 1 held and none kept back
  // the line ends in "2 deferred, 1 held, 0 kept back".
  const UpgradeStateCounts counts = countUpgradeStates(updates);
  if (counts.total() == 0) return;
  append(out, "  Not installed by an upgrade: ", ColorBold, ColorYellow, counts.deferred, " deferred, ", counts.held,
         " held, ", counts.keptBack, " kept back", ColorReset, "\n");
}

void descriptionLine(std::string& out, const client::UpdateReportItem& u) {
  if (u.PackageDescription.empty()) return;
  out += "  Description: ";
  appendTruncated(out, u.PackageDescription, 60);
  out += '\n';
}

void cveLine(std::string& out, const client::UpdateReportItem& u) {
  if (!u.CVEList || u.CVEList->empty()) return;
  append(out, "  CVEs: ", Escaped{text::join(*u.CVEList, ", ")}, "\n");
}

// Leaves the line open: the APT and Docker sections end it themselves, while the section for other
// updates first adds the package type.
void nameLine(std::string& out, std::string_view icon, const client::UpdateReportItem& u) {
  append(out, icon, " ", ColorBold, Escaped{u.PackageName}, ColorReset);
}

}  // namespace

// The title is written before the list is looked at, so a call without any APT update gives a bare
// heading. formatScanResults avoids that by calling only when its count is above zero.
void printAPTUpdates(std::string& out, const std::vector<client::UpdateReportItem>& updates) {
  sectionTitle(out, "📦 APT Package Updates");
  for (const auto& u : updates) {
    if (u.PackageType != kAPT) continue;
    nameLine(out, getPackageIcon(u.Severity), u);
    out += '\n';
    versionLine(out, u);
    stateLine(out, u);
    severityLine(out, u);
    descriptionLine(out, u);
    cveLine(out, u);
    if (!u.RepositorySource.empty()) append(out, "  Source: ", Escaped{u.RepositorySource}, "\n");
    if (u.SizeBytes > 0) append(out, "  Size: ", formatBytes(u.SizeBytes), "\n");
    out += '\n';
  }
}

void printDockerUpdates(std::string& out, const std::vector<client::UpdateReportItem>& updates) {
  sectionTitle(out, "🐳 Docker Image Updates");
  for (const auto& u : updates) {
    if (u.PackageType != kDocker) continue;
    nameLine(out, "🐳", u);
    out += '\n';
    severityLine(out, u);
    // For images the two versions are short digests.
    if (!u.CurrentVersion.empty() && !u.AvailableVersion.empty()) {
      // With one version missing this line would be an arrow with an empty side, hence the test
      // for both. Each digest is cut with a limit of 12.
      out += "  Digest: ";
      appendTruncated(out, u.CurrentVersion, 12);
      out += "→";
      appendTruncated(out, u.AvailableVersion, 12);
      out += '\n';
    }
    descriptionLine(out, u);
    cveLine(out, u);
    out += '\n';
  }
}

void printOtherUpdates(std::string& out, const std::vector<client::UpdateReportItem>& updates) {
  sectionTitle(out, "📋 Other Updates");
  for (const auto& u : updates) {
    if (!isOther(u)) continue;
    nameLine(out, "📦", u);
    // This section can hold several package types, so each entry names its own.
    append(out, " (", Escaped{u.PackageType}, ")\n");
    versionLine(out, u);
    severityLine(out, u);
    descriptionLine(out, u);
    out += '\n';
  }
}

std::string formatScanResults(const std::vector<client::UpdateReportItem>& updates, const Time& now) {
  // The three counts add up to updates.size(): 3 apt, 1 docker_image and 2 of other types give a
  // total of 6. A kind that stays at zero gets neither its summary line nor its section.
  std::size_t apt = 0, docker = 0, other = 0;
  for (const auto& u : updates) {
    if (u.PackageType == kAPT) ++apt;
    else if (u.PackageType == kDocker) ++docker;
    else ++other;
  }
  std::string out;
  out.reserve(256 + 256 * updates.size());
  append(out, ColorBold, ColorRed, "🚩 Ostvane Update Scan Results", ColorReset, "\n");
  append(out, ColorBold, ColorCyan, "Scan completed: ", formatDateTime(now), ColorReset, "\n");
  out += '\n';
  // Returns before the summary, so an empty list gives just the heading, the time and this
  // message, without the closing tip.
  if (updates.empty()) {
    append(out, ColorBold, ColorGreen, "✅ No updates available - system is up to date!", ColorReset, "\n");
    return out;
  }
  append(out, ColorBold, ColorBlue, "📊 Summary:", ColorReset, "\n");
  append(out, "  Total updates: ", ColorBold, ColorYellow, updates.size(), ColorReset, "\n");
  if (apt > 0) append(out, "  APT packages: ", ColorBold, ColorCyan, apt, ColorReset, "\n");
  upgradeStatesLine(out, updates);
  if (docker > 0) append(out, "  Docker images: ", ColorBold, ColorCyan, docker, ColorReset, "\n");
  if (other > 0) append(out, "  Other: ", ColorBold, ColorCyan, other, ColorReset, "\n");
  out += '\n';
  if (apt > 0) printAPTUpdates(out, updates);
  if (docker > 0) printDockerUpdates(out, updates);
  if (other > 0) printOtherUpdates(out, updates);
  out += '\n';
  append(out, ColorBold, ColorYellow,
         "💡 Tip: Use --list-updates for detailed information or --export=json for automation", ColorReset, "\n");
  return out;
}

// An absent list reaches formatScanResults as an empty one, so on screen it reads as no updates;
// the JSON export keeps the two apart.
Status PrintScanResults(std::FILE* out, const cache::UpdateList& updates,
                        const std::string& exportFormat, const Time& now) {
  return viewOrExport(out, updates, exportFormat, formatScanResults, now);
}

}  // namespace ostvane::display
