#include "installer/apt.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "installer/package_names.hpp"
#include "installer/steps.hpp"
#include "platform/text.hpp"

namespace ostvane::installer {

namespace {

constexpr std::string_view kAdditionalHeading = "The following additional packages will be installed:";
constexpr std::string_view kAddedHeading = "The following NEW packages will be installed:";

// The words of one line, split at runs of white space as text::fields splits them.
void collectLine(std::string_view line, DependencyList& words) {
  if (line.find("will be installed") != std::string_view::npos || line.find("packages") != std::string_view::npos) {
    return;
  }
  text::forEachField(line, [&words](std::string_view word) {
    if (word.find("recommended") == std::string_view::npos && word.find("suggested") == std::string_view::npos &&
        word.find("following") == std::string_view::npos) {
      words.add(word);
    }
  });
}

// The words under the first appearance of the heading: the rest of its own line, then each
// line up to the first blank one (the heading's text ends at the first "\n\n") or the first
// that does not begin with white space (as blockLines reads a block). The lines are walked
// where they lie, so a heading costs no more than the bytes up to the end of its names.
void collectHeading(std::string_view output, std::string_view heading, DependencyList& words) {
  const std::size_t found = output.find(heading);
  if (found == std::string_view::npos) return;
  std::string_view rest = output.substr(found + heading.size());
  for (bool first = true;; first = false) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    const std::string_view line = rest.substr(0, end);
    if (!first && (line.empty() || !text::isSpace(static_cast<unsigned char>(line.front())))) return;
    collectLine(line, words);
    if (end == rest.size()) return;
    rest.remove_prefix(end + 1);
  }
}

// apt-get update takes apt's lists lock at once or fails (DPkg::Lock::Timeout covers dpkg's
// locks only), so while another update holds it the installer runs it again every few seconds,
// up to the lock timeout.
constexpr auto kListsLockRetry = std::chrono::seconds(2);

bool listsLockHeld(const Outcome& update) {
  return update.failed() && update.result.Stdout.find("Could not get lock /var/lib/apt/lists/lock") != std::string::npos;
}

Outcome updateWaitingForLock(const SecureCommandExecutor& executor, std::int64_t lockTimeoutSeconds) {
  const auto deadline = Stopwatch::now() + std::chrono::seconds(lockTimeoutSeconds);
  Outcome update = executor.ExecuteCommand("apt-get", {"update"});
  while (listsLockHeld(update) && Stopwatch::now() + kListsLockRetry <= deadline) {
    std::this_thread::sleep_for(kListsLockRetry);
    update = executor.ExecuteCommand("apt-get", {"update"});
  }
  return update;
}

// "apt-get update"; on failure the outcome that ends the operation.
std::optional<Outcome> refreshCache(const SecureCommandExecutor& executor, std::int64_t lockTimeoutSeconds,
                                    Stopwatch::time_point start, DryRun dryRun) {
  Outcome update = updateWaitingForLock(executor, lockTimeoutSeconds);
  if (!update.failed()) return std::nullopt;
  InstallResult result = std::move(update.result);
  result.DurationSeconds = secondsSince(start);
  result.ErrorMessage = "Failed to update APT cache: " + update.error().message();
  result.IsDryRun = dryRun == DryRun::yes;
  return failed(std::move(result), wrap("apt-get update failed", update.error()));
}

// The options of every apt-get run that changes packages, fixed words that the sudo rules name
// literally: wait up to the lock timeout for dpkg's lock (a daily unattended upgrade, an admin's
// apt-get) instead of failing at once; answer every conffile question without asking: where
// the admin edited the file, keep it (the package's version lands beside it as .dpkg-dist), and
// elsewhere take the package's default.
std::vector<std::string> changeArguments(std::vector<std::string> leading, std::int64_t lockTimeoutSeconds,
                                         const std::vector<std::string>& names = {}) {
  leading.insert(leading.end(), {"-o", "DPkg::Lock::Timeout=" + std::to_string(lockTimeoutSeconds), "-o",
                                 "Dpkg::Options::=--force-confdef", "-o", "Dpkg::Options::=--force-confold"});
  leading.insert(leading.end(), names.begin(), names.end());
  return leading;
}

void endLine(std::string& output) {
  if (!output.empty() && output.back() != '\n') output += '\n';
}

// A dpkg run cut short (a crash, power loss, a kill) leaves its journal behind, and apt-get
// then refuses every change until "dpkg --configure -a" has replayed it.
bool dpkgInterrupted(const Outcome& step) {
  return step.failed() && step.result.Stdout.find("dpkg was interrupted") != std::string::npos;
}

// One apt-get run that changes packages. When dpkg was interrupted, "dpkg --configure -a" runs
// once and the run is repeated once, whatever either gives: never a loop. The result's output
// holds all three in order.
Outcome changeStep(const SecureCommandExecutor& executor, const std::vector<std::string>& args,
                   Stopwatch::time_point start, std::string_view failurePrefix) {
  Outcome step = operationStep(executor, "apt-get", args, start, failurePrefix);
  if (!dpkgInterrupted(step)) return step;
  std::string record = std::move(step.result.Stdout);
  endLine(record);
  record += "Running dpkg --configure -a: dpkg was interrupted\n";
  Outcome repair = executor.ExecuteCommand("dpkg", {"--configure", "-a"});
  record += repair.result.Stdout;
  endLine(record);
  if (repair.failed()) record += "dpkg --configure -a failed: " + repair.error().message() + "\n";
  record += "Running apt-get " + args.front() + " once more\n";
  Outcome retry = operationStep(executor, "apt-get", args, start, failurePrefix);
  retry.result.Stdout = record + retry.result.Stdout;
  return retry;
}

}  // namespace

std::vector<std::string> parseDependenciesFromAPTOutput(std::string_view output,
                                                        std::string_view packageName) {
  DependencyList words(packageName);
  collectHeading(output, kAdditionalHeading, words);
  collectHeading(output, kAddedHeading, words);
  return words.take();
}

APTInstaller::APTInstaller(std::shared_ptr<const SecureCommandExecutor> executor, std::int64_t lockTimeoutSeconds)
    : executor_(std::move(executor)), lockTimeoutSeconds_(lockTimeoutSeconds) {}

std::unique_ptr<APTInstaller> NewAPTInstaller(OutputSink& terminal, std::int64_t lockTimeoutSeconds) {
  return std::make_unique<APTInstaller>(std::make_shared<const SecureCommandExecutor>(terminal), lockTimeoutSeconds);
}

bool APTInstaller::IsAvailable() const { return process::lookPath("apt-get").has_value(); }


Outcome APTInstaller::InstallMultiple(const std::vector<std::string>& packageNames) {
  if (packageNames.empty()) return noPackagesSpecified();
  if (const std::string* refused = firstRefusedName(packageNames, isDebianPackageName)) {
    return refusedName(*refused, DryRun::no);
  }
  const auto start = Stopwatch::now();
  if (auto refreshFailed = refreshCache(*executor_, lockTimeoutSeconds_, start, DryRun::no)) return std::move(*refreshFailed);

  Outcome install = changeStep(*executor_, changeArguments({"install", "-y"}, lockTimeoutSeconds_, packageNames), start,
                               "APT install failed: ");
  if (!install.failed()) install.result.PackagesInstalled = packageNames;
  return install;
}

Outcome APTInstaller::Upgrade() {
  const auto start = Stopwatch::now();
  if (auto refreshFailed = refreshCache(*executor_, lockTimeoutSeconds_, start, DryRun::no)) return std::move(*refreshFailed);
  Outcome upgrade = changeStep(*executor_, changeArguments({"upgrade", "-y"}, lockTimeoutSeconds_), start,
                               "APT upgrade failed: ");
  if (!upgrade.failed()) upgrade.result.Action = "upgrade";
  return upgrade;
}

Outcome APTInstaller::UpdatePackage(const std::string& packageName) {
  if (!isDebianPackageName(packageName)) return refusedName(packageName, DryRun::no);
  const auto start = Stopwatch::now();
  Outcome install = changeStep(*executor_,
                               changeArguments({"install", "--only-upgrade", "-y"}, lockTimeoutSeconds_, {packageName}),
                               start, "APT update failed: ");
  if (!install.failed()) {
    install.result.Action = "update";
    install.result.PackagesInstalled = std::vector<std::string>{packageName};
  }
  return install;
}

Outcome APTInstaller::DryRun(const std::string& packageName) {
  if (!isDebianPackageName(packageName)) return refusedName(packageName, DryRun::yes);
  const auto start = Stopwatch::now();
  if (auto refreshFailed = refreshCache(*executor_, lockTimeoutSeconds_, start, DryRun::yes)) return std::move(*refreshFailed);
  Outcome simulation = executor_->ExecuteCommand("apt-get", {"install", "--dry-run", "--yes", packageName});
  return dryRunOutcome(simulation, start, parseDependenciesFromAPTOutput(simulation.result.Stdout, packageName),
                       "APT dry run failed: ");
}

}  // namespace ostvane::installer
