#include "installer/apt.hpp"

#include <optional>

#include "installer/package_names.hpp"
#include "installer/steps.hpp"
#include "platform/regex.hpp"
#include "platform/text.hpp"

namespace ostvane::installer {

namespace {

// The words of one heading's block.
void collectBlock(std::string_view block, DependencyList& words) {
  for (std::string_view piece : blockLines(block)) {
    std::string_view line = text::trimSpace(piece);
    if (line.empty() || line.find("will be installed") != std::string_view::npos ||
        line.find("packages") != std::string_view::npos) {
      continue;
    }
    for (std::string_view field : text::fields(line)) {
      std::string_view word = text::trimSpace(field);
      if (word.empty() || word.find("recommended") != std::string_view::npos ||
          word.find("suggested") != std::string_view::npos ||
          word.find("following") != std::string_view::npos) {
        continue;
      }
      words.add(word);
    }
  }
}

// Each heading's text runs to the first blank line or the end, as "(?s)heading(.*?)(\n\n|\z)"
// says; written with possessive runs so that the usual output, which has no blank line, is
// crossed at memchr-like speed instead of one lazy step per byte.
const Pattern additionalHeading(
    R"((?s)The following additional packages will be installed:((?:[^\n]++|\n(?!\n))*+)(\n\n|\z))");
const Pattern addedHeading(
    R"((?s)The following NEW packages will be installed:((?:[^\n]++|\n(?!\n))*+)(\n\n|\z))");

// "apt-get update"; on failure the outcome that ends the operation.
std::optional<Outcome> refreshCache(const SecureCommandExecutor& executor, Stopwatch::time_point start, DryRun dryRun) {
  Outcome update = executor.ExecuteCommand("apt-get", {"update"});
  if (!update.failed()) return std::nullopt;
  InstallResult result = std::move(update.result);
  result.DurationSeconds = secondsSince(start);
  result.ErrorMessage = "Failed to update APT cache: " + update.error().message();
  result.IsDryRun = dryRun == DryRun::yes;
  return failed(std::move(result), wrap("apt-get update failed", update.error()));
}

}  // namespace

std::vector<std::string> parseDependenciesFromAPTOutput(std::string_view output,
                                                        std::string_view packageName) {
  DependencyList words(packageName);
  for (const Pattern* heading : {&additionalHeading, &addedHeading}) {
    if (auto match = heading->find(output); match && (*match)[1]) collectBlock(*(*match)[1], words);
  }
  return words.take();
}

APTInstaller::APTInstaller(std::shared_ptr<const SecureCommandExecutor> executor)
    : executor_(std::move(executor)) {}

std::unique_ptr<APTInstaller> NewAPTInstaller(OutputSink& terminal) {
  return std::make_unique<APTInstaller>(std::make_shared<const SecureCommandExecutor>(terminal));
}

bool APTInstaller::IsAvailable() const { return process::lookPath("apt-get").has_value(); }


Outcome APTInstaller::InstallMultiple(const std::vector<std::string>& packageNames) {
  if (packageNames.empty()) return noPackagesSpecified();
  if (const std::string* refused = firstRefusedName(packageNames, isDebianPackageName)) {
    return refusedName(*refused, DryRun::no);
  }
  const auto start = Stopwatch::now();
  if (auto refreshFailed = refreshCache(*executor_, start, DryRun::no)) return std::move(*refreshFailed);

  std::vector<std::string> args{"install", "-y"};
  args.insert(args.end(), packageNames.begin(), packageNames.end());
  Outcome install = operationStep(*executor_, "apt-get", args, start, "APT install failed: ");
  if (!install.failed()) install.result.PackagesInstalled = packageNames;
  return install;
}

Outcome APTInstaller::Upgrade() {
  const auto start = Stopwatch::now();
  if (auto refreshFailed = refreshCache(*executor_, start, DryRun::no)) return std::move(*refreshFailed);
  Outcome upgrade = operationStep(*executor_, "apt-get", {"upgrade", "-y"}, start, "APT upgrade failed: ");
  if (!upgrade.failed()) upgrade.result.Action = "upgrade";
  return upgrade;
}

Outcome APTInstaller::UpdatePackage(const std::string& packageName) {
  if (!isDebianPackageName(packageName)) return refusedName(packageName, DryRun::no);
  const auto start = Stopwatch::now();
  Outcome install = operationStep(*executor_, "apt-get", {"install", "--only-upgrade", "-y", packageName}, start,
                                  "APT update failed: ");
  if (!install.failed()) {
    install.result.Action = "update";
    install.result.PackagesInstalled = std::vector<std::string>{packageName};
  }
  return install;
}

Outcome APTInstaller::DryRun(const std::string& packageName) {
  if (!isDebianPackageName(packageName)) return refusedName(packageName, DryRun::yes);
  const auto start = Stopwatch::now();
  if (auto refreshFailed = refreshCache(*executor_, start, DryRun::yes)) return std::move(*refreshFailed);
  Outcome simulation = executor_->ExecuteCommand("apt-get", {"install", "--dry-run", "--yes", packageName});
  return dryRunOutcome(simulation, start, parseDependenciesFromAPTOutput(simulation.result.Stdout, packageName),
                       "APT dry run failed: ");
}

}  // namespace ostvane::installer
