#include "display/scan_results.hpp"

#include <fmt/printf.h>

#include "display/export.hpp"
#include "display/style.hpp"

namespace ostvane::display {

namespace {

constexpr std::string_view kAPT = "apt";
constexpr std::string_view kDocker = "docker_image";

bool isOther(const client::UpdateReportItem& u) {
  return u.PackageType != kAPT && u.PackageType != kDocker;
}

void sectionTitle(std::string& out, const char* format) {
  out += fmt::sprintf(format, std::string(ColorBold) + std::string(ColorBlue), ColorReset);
  out += repeat("─", 50);
  out += '\n';
}

void severityLine(std::string& out, const client::UpdateReportItem& u) {
  if (u.Severity.empty()) return;
  out += fmt::sprintf("  Severity: %s%s%s\n", getSeverityColor(u.Severity), u.Severity, ColorReset);
}

void versionLine(std::string& out, const client::UpdateReportItem& u) {
  out += fmt::sprintf("  Version: %s→%s\n", getVersionColor(u.CurrentVersion),
                      getVersionColor(u.AvailableVersion));
}

void descriptionLine(std::string& out, const client::UpdateReportItem& u) {
  if (u.PackageDescription.empty()) return;
  out += fmt::sprintf("  Description: %s\n", truncateString(u.PackageDescription, 60));
}

void cveLine(std::string& out, const client::UpdateReportItem& u) {
  if (!u.CVEList || u.CVEList->empty()) return;
  out += fmt::sprintf("  CVEs: %s\n", joinList(u.CVEList, ", "));
}

void nameLine(std::string& out, std::string_view icon, const client::UpdateReportItem& u) {
  out += fmt::sprintf("%s %s%s%s", icon, ColorBold, u.PackageName, ColorReset);
}

}  // namespace

void printAPTUpdates(std::string& out, const std::vector<client::UpdateReportItem>& updates) {
  sectionTitle(out, "%s📦 APT Package Updates%s\n");
  for (const auto& u : updates) {
    if (u.PackageType != kAPT) continue;
    nameLine(out, getPackageIcon(u.Severity), u);
    out += '\n';
    versionLine(out, u);
    severityLine(out, u);
    descriptionLine(out, u);
    cveLine(out, u);
    if (!u.RepositorySource.empty()) out += fmt::sprintf("  Source: %s\n", u.RepositorySource);
    if (u.SizeBytes > 0) out += fmt::sprintf("  Size: %s\n", formatBytes(u.SizeBytes));
    out += '\n';
  }
}

void printDockerUpdates(std::string& out, const std::vector<client::UpdateReportItem>& updates) {
  sectionTitle(out, "%s🐳 Docker Image Updates%s\n");
  for (const auto& u : updates) {
    if (u.PackageType != kDocker) continue;
    nameLine(out, "🐳", u);
    out += '\n';
    severityLine(out, u);
    // For images the two versions are short digests.
    if (!u.CurrentVersion.empty() && !u.AvailableVersion.empty()) {
      out += fmt::sprintf("  Digest: %s→%s\n", truncateString(u.CurrentVersion, 12),
                          truncateString(u.AvailableVersion, 12));
    }
    descriptionLine(out, u);
    cveLine(out, u);
    out += '\n';
  }
}

void printOtherUpdates(std::string& out, const std::vector<client::UpdateReportItem>& updates) {
  sectionTitle(out, "%s📋 Other Updates%s\n");
  for (const auto& u : updates) {
    if (!isOther(u)) continue;
    nameLine(out, "📦", u);
    out += fmt::sprintf(" (%s)\n", u.PackageType);
    versionLine(out, u);
    severityLine(out, u);
    descriptionLine(out, u);
    out += '\n';
  }
}

std::string formatScanResults(const std::vector<client::UpdateReportItem>& updates, const Time& now) {
  std::size_t apt = 0, docker = 0, other = 0;
  for (const auto& u : updates) {
    if (u.PackageType == kAPT) ++apt;
    else if (u.PackageType == kDocker) ++docker;
    else ++other;
  }
  const std::string boldRed = std::string(ColorBold) + std::string(ColorRed);
  const std::string boldCyan = std::string(ColorBold) + std::string(ColorCyan);
  const std::string boldYellow = std::string(ColorBold) + std::string(ColorYellow);

  std::string out;
  out.reserve(256 + 256 * updates.size());
  out += fmt::sprintf("%s🚩 Ostvane Update Scan Results%s\n", boldRed, ColorReset);
  out += fmt::sprintf("%s%sScan completed: %s%s\n", ColorBold, ColorCyan, formatDateTime(now), ColorReset);
  out += '\n';
  if (updates.empty()) {
    out += fmt::sprintf("%s✅ No updates available - system is up to date!%s\n",
                        std::string(ColorBold) + std::string(ColorGreen), ColorReset);
    return out;
  }
  out += fmt::sprintf("%s📊 Summary:%s\n", std::string(ColorBold) + std::string(ColorBlue), ColorReset);
  out += fmt::sprintf("  Total updates: %s%d%s\n", boldYellow, updates.size(), ColorReset);
  if (apt > 0) out += fmt::sprintf("  APT packages: %s%d%s\n", boldCyan, apt, ColorReset);
  if (docker > 0) out += fmt::sprintf("  Docker images: %s%d%s\n", boldCyan, docker, ColorReset);
  if (other > 0) out += fmt::sprintf("  Other: %s%d%s\n", boldCyan, other, ColorReset);
  out += '\n';
  if (apt > 0) printAPTUpdates(out, updates);
  if (docker > 0) printDockerUpdates(out, updates);
  if (other > 0) printOtherUpdates(out, updates);
  out += '\n';
  out += fmt::sprintf("%s💡 Tip: Use --list-updates for detailed information or --export=json for automation%s\n",
                      boldYellow, ColorReset);
  return out;
}

Status PrintScanResults(std::FILE* out, const cache::UpdateList& updates,
                        const std::string& exportFormat, const Time& now) {
  return viewOrExport(out, updates, exportFormat, formatScanResults, now);
}

}  // namespace ostvane::display
