/*
 * Runs dnf to install, upgrade or simulate, and reads from a simulation's output which further
 * packages would come along. Package names are checked before any command starts, and a refused
 * name ends the call there. Changes run through operationStep, after which the success-only fields
 * are filled in. DryRun instead hands its output to the parser, which reduces each listed line to
 * a package name and gathers the names in one DependencyList.
 */
#include "installer/dnf.hpp"

#include "installer/package_names.hpp"
#include "installer/steps.hpp"
#include "platform/log.hpp"
#include "platform/regex.hpp"
#include "platform/text.hpp"

namespace ostvane::installer {

namespace {

// One dot or ASCII digit anywhere is enough: "5.2.15-1" passes, "libs" and an empty text do not.
bool holdsDotOrDigit(std::string_view s) {
  for (char c : s) {
    if (c == '.' || (c >= '0' && c <= '9')) return true;
  }
  return false;
}

// The lazy group stops at the first blank line, the end of the output or the summary heading,
// whichever comes first, so it doesn't run on into later sections.
const Pattern dependencyBlock(R"((?s)Installing dependencies:(.*?)(\n\n|\z|Transaction Summary:))");
// [\t\n\f\r ] is the white space class these patterns were written for (no vertical tab).
const Pattern transactionSummary(
    R"((?s)Transaction Summary:[\t\n\f\r ]*\n[\t\n\f\r ]*Install[\t\n\f\r ]+(\d+) Packages?[\t\n\f\r ]*\n)"
    R"(((?:[\t\n\f\r ]+\d+[\t\n\f\r ]+[a-zA-Z0-9+._-]+[\t\n\f\r ]+[a-zA-Z0-9:.]+.*\n?)*))");

}  // namespace

// "bash-5.2.15-1.fc38.x86_64" first loses ".x86_64" at its last dot; the rest is then cut at its
// first dash, because "5.2.15-1.fc38" holds digits, which leaves "bash". A line without words
// gives an empty name.
std::string extractPackageNameFromDNFLine(std::string_view line) {
  // A trailing architecture is cut off at its dot (bash.x86_64 -> bash).
  if (auto dot = line.rfind('.'); dot != std::string_view::npos && dot > 0) {
    std::string_view tail = line.substr(dot);
    for (std::string_view arch : {".x86_64", ".noarch", ".i386", ".arm64"}) {
      if (tail.find(arch) != std::string_view::npos) {
        // The cut drops everything from the dot on, including text after the architecture:
        // "bash.x86_64 updates" becomes "bash".
        line = line.substr(0, dot);
        break;
      }
    }
  }
  auto words = text::fields(line);
  if (words.empty()) return "";
  std::string_view first = words.front();
  // The version begins after the first "-" when what follows looks like one.
  if (auto dash = first.find('-'); dash != std::string_view::npos && dash > 0 &&
                                   holdsDotOrDigit(first.substr(dash + 1))) {
    return std::string(first.substr(0, dash));
  }
  return std::string(first);
}

std::vector<std::string> parseDependenciesFromDNFOutput(std::string_view output,
                                                        std::string_view packageName) {
  // Both blocks below feed this one list, so a package named in each is returned once, and the
  // requested package is left out.
  DependencyList kept(packageName);
  if (auto match = dependencyBlock.find(output); match && (*match)[1]) {
    for (std::string_view piece : blockLines(*(*match)[1])) {
      std::string_view line = text::trimSpace(piece);
      // Skips lines that are blank once trimmed, and heading lines, which would otherwise be taken
      // for package names.
      if (line.empty() || line.find("Dependencies") != std::string_view::npos) continue;
      kept.add(extractPackageNameFromDNFLine(line));
    }
  }
  if (auto match = transactionSummary.find(output); match && (*match)[2]) {
    for (std::string_view piece : text::split(*(*match)[2], "\n")) {
      std::string_view line = text::trimSpace(piece);
      // The captured text can be empty or end in a line break, so blank pieces are passed over.
      if (!line.empty()) kept.add(extractPackageNameFromDNFLine(line));
    }
  }
  return kept.take();
}

DNFInstaller::DNFInstaller(std::shared_ptr<const SecureCommandExecutor> executor)
    : executor_(std::move(executor)) {}

std::unique_ptr<DNFInstaller> NewDNFInstaller(OutputSink& terminal) {
  return std::make_unique<DNFInstaller>(std::make_shared<const SecureCommandExecutor>(terminal));
}

bool DNFInstaller::IsAvailable() const { return process::lookPath("dnf").has_value(); }

Outcome DNFInstaller::InstallMultiple(const std::vector<std::string>& packageNames) {
  if (packageNames.empty()) return noPackagesSpecified();
  // One refused name rejects the whole list, so dnf never runs with just the accepted part of it.
  if (const std::string* refused = firstRefusedName(packageNames, isRPMPackageName)) {
    return refusedName(*refused, DryRun::no);
  }
  const auto start = Stopwatch::now();
  // "-y" answers dnf's confirmation in advance, as the run must not wait for input.
  std::vector<std::string> args{"install", "-y"};
  args.insert(args.end(), packageNames.begin(), packageNames.end());
  Outcome install = operationStep(*executor_, "dnf", args, start, "DNF install failed: ");
  // Set only on success, so a failed outcome does not claim the requested packages as installed.
  if (!install.failed()) install.result.PackagesInstalled = packageNames;
  return install;
}

Outcome DNFInstaller::Upgrade() {
  const auto start = Stopwatch::now();
  Outcome makecache = executor_->ExecuteCommand("dnf", {"makecache"});
  // Here a failed refresh ends the operation before any package changes, whereas DryRun carries on
  // with the old cache.
  if (makecache.failed()) {
    InstallResult result = std::move(makecache.result);
    // The clock started before makecache, so the duration includes the refresh.
    result.DurationSeconds = secondsSince(start);
    result.ErrorMessage = "Failed to refresh DNF cache: " + makecache.error().message();
    return failed(std::move(result), wrap("dnf refresh failed", makecache.error()));
  }
  Outcome upgrade = operationStep(*executor_, "dnf", {"upgrade", "-y"}, start, "DNF upgrade failed: ");
  if (!upgrade.failed()) upgrade.result.Action = "upgrade";
  return upgrade;
}

Outcome DNFInstaller::UpdatePackage(const std::string& packageName) {
  if (!isRPMPackageName(packageName)) return refusedName(packageName, DryRun::no);
  const auto start = Stopwatch::now();
  // No makecache precedes this run, unlike in Upgrade, and naming the package keeps the upgrade
  // from covering the whole system.
  Outcome upgrade = operationStep(*executor_, "dnf", {"upgrade", "-y", packageName}, start, "DNF upgrade failed: ");
  if (!upgrade.failed()) {
    upgrade.result.Action = "upgrade";
    upgrade.result.PackagesInstalled = std::vector<std::string>{packageName};
  }
  return upgrade;
}

Outcome DNFInstaller::DryRun(const std::string& packageName) {
  if (!isRPMPackageName(packageName)) return refusedName(packageName, DryRun::yes);
  const auto start = Stopwatch::now();
  // A stale cache still lets the simulation answer, so a failed refresh is only a warning.
  if (Outcome makecache = executor_->ExecuteCommand("dnf", {"makecache"}); makecache.failed()) {
    log::printf(log::Level::warning, "Warning: DNF makecache failed (continuing with dry run): %s",
                makecache.error().message());
  }
  // "--assumeno" makes dnf resolve and print the transaction, then decline it, so nothing is
  // installed.
  Outcome simulation =
      executor_->ExecuteCommand("dnf", {"install", "--assumeno", "--downloadonly", packageName});
  // The output is parsed whether or not the simulation succeeded; dryRunOutcome receives both the
  // outcome and the names found.
  return dryRunOutcome(simulation, start, parseDependenciesFromDNFOutput(simulation.result.Stdout, packageName),
                       "DNF dry run failed: ");
}

}  // namespace ostvane::installer
