// Fields from outside (scanner output, a cache file anyone with root can edit) holding control
// characters: every view shows them escaped, so that only the views' own colour sequences reach
// the terminal; the exports are data and follow their own rules.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display/details.hpp"
#include "display/export.hpp"
#include "display/scan_results.hpp"
#include "display/style.hpp"

namespace ostvane::display {
namespace {

using namespace std::string_literals;

const Time kNow = Time::fromUnix(1741356309, 0);  // 2025-03-07 14:05:09 UTC

// ESC[1A moves the cursor up over the line before, CR returns over the label, U+009B is CSI.
const std::string kName = "pkg\x1b[1A\a\0\r"s;
const std::string kEscapedName = R"(pkg\x1b[1A\a\x00\r)";

client::UpdateReportItem hostile(const std::string& type) {
  client::UpdateReportItem u;
  u.PackageType = type;
  u.PackageName = kName;
  u.CurrentVersion = "1.0\n2026/01/01 00:00:00 forged";
  u.AvailableVersion = "sha256:\u009b2J0123456789";
  u.Severity = "critical\x7f";
  u.PackageDescription = "first line\nsecond line\x1b]0;title\a";
  u.CVEList = std::vector<std::string>{"CVE-1\x1b[2K", "CVE-2"};
  u.KBID = "KB\t1";
  u.RepositorySource = "jammy\x1b[8m";
  u.Metadata = std::map<std::string, json::Any>{{"key\r", json::Any("value\x1b[5m")}};
  return u;
}

// The output with the colour sequences of style.hpp taken out: what is left must hold no
// control but line feeds, and no C1 control.
std::string rawControls(std::string shown) {
  for (std::string_view colour : {ColorReset, ColorBold, ColorRed, ColorGreen, ColorYellow, ColorBlue,
                                  ColorMagenta, ColorCyan, ColorWhite}) {
    for (std::size_t at; (at = shown.find(colour)) != std::string::npos;) shown.erase(at, colour.size());
  }
  std::string found;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const auto c = static_cast<unsigned char>(shown[i]);
    const bool c1 = c == 0xC2 && i + 1 < shown.size() && static_cast<unsigned char>(shown[i + 1]) < 0xA0;
    if ((c < 0x20 && c != '\n') || c == 0x7F || c1) found += std::to_string(i) + " ";
  }
  return found;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(OutsideText, ScanResultsShowEveryFieldEscaped) {
  const std::vector<client::UpdateReportItem> updates = {hostile("apt"), hostile("docker_image"), hostile("snap\x1b[2J")};
  const std::string shown = formatScanResults(updates, kNow);
  EXPECT_EQ(rawControls(shown), "") << shown;
  for (const std::string& line : std::vector<std::string>{
           "🔵 \x1b[1m" + kEscapedName + "\x1b[0m\n",
           R"(  Version: )"s + "\x1b[36m" + R"(1.0\n2026/01/01 00:00:00 forged)" + "\x1b[0m→\x1b[36m" +
               R"(sha256:\u009b2J0123456789)" + "\x1b[0m\n",
           "  Severity: \x1b[37m" R"(critical\x7f)" "\x1b[0m\n",
           R"(  Description: first line\nsecond line\x1b]0;title\a)" "\n",
           R"(  CVEs: CVE-1\x1b[2K, CVE-2)" "\n",
           R"(  Source: jammy\x1b[8m)" "\n",
           // Digests are cut on their own bytes first: the C1 control is two of the twelve.
           R"(  Digest: 1.0\n2026/...→sha256:\u009b...)" "\n",
           "📦 \x1b[1m" + kEscapedName + "\x1b[0m" R"( (snap\x1b[2J))" "\n",
       }) {
    EXPECT_TRUE(contains(shown, line)) << "missing: " << line << "\nin:\n" << shown;
  }
}

TEST(OutsideText, DetailsAndStatusShowEveryFieldEscaped) {
  const std::string details = formatDetailedUpdates({hostile("apt")}, kNow);
  EXPECT_EQ(rawControls(details), "") << details;
  for (const std::string& line : std::vector<std::string>{
           "\x1b[1mPackage:\x1b[0m " + kEscapedName + "\n",
           "\x1b[1mCurrent Version:\x1b[0m " R"(1.0\n2026/01/01 00:00:00 forged)" "\n",
           "\x1b[1mSeverity:\x1b[0m \x1b[37m" R"(critical\x7f)" "\x1b[0m\n",
           "\x1b[1mDescription:\x1b[0m " R"(first line\nsecond line\x1b]0;title\a)" "\n",
           "\x1b[1mKB Article:\x1b[0m " R"(KB\t1)" "\n",
           "\x1b[1mRepository:\x1b[0m " R"(jammy\x1b[8m)" "\n",
           R"(  key\r: value\x1b[5m)" "\n",
       }) {
    EXPECT_TRUE(contains(details, line)) << "missing: " << line << "\nin:\n" << details;
  }

  const std::string status = formatAgentStatus(
      {.agentID = "id\x1b[1A", .serverURL = "https://server\r\n2026/01/01 forged", .status = "online\x1b[2J"}, kNow);
  EXPECT_EQ(rawControls(status), "") << status;
  EXPECT_TRUE(contains(status, "\x1b[1mAgent ID:\x1b[0m " R"(id\x1b[1A)" "\n")) << status;
  EXPECT_TRUE(contains(status, "\x1b[1mServer:\x1b[0m " R"(https://server\r\n2026/01/01 forged)" "\n")) << status;
  EXPECT_TRUE(contains(status, "\x1b[1mStatus:\x1b[0m \x1b[37m" R"(online\x1b[2J)" "\x1b[0m\n")) << status;
}

// The exports are data for scripts: JSON escapes control characters by its own rules, CSV keeps
// every byte as it was given (only the description is cleaned of commas and line feeds).
TEST(OutsideText, ExportsKeepTheirData) {
  const UpdateList updates = std::vector<client::UpdateReportItem>{hostile("apt")};
  auto json = formatJSONExport(updates);
  ASSERT_TRUE(json);
  EXPECT_TRUE(contains(*json, R"("package_name": "pkg\u001b[1A\u0007\u0000\r")")) << *json;
  const std::string csv = formatCSVExport(updates);
  EXPECT_TRUE(contains(csv, "apt," + kName + ",1.0\n2026/01/01 00:00:00 forged,")) << csv;
}

}  // namespace
}  // namespace ostvane::display
