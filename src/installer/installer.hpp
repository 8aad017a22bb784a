#pragma once
// What every installer shares: the result of one operation, the operations themselves, the
// factory that maps a package-type word to an installer, and two small helpers.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "client/records.hpp"
#include "platform/error.hpp"
#include "platform/json.hpp"
#include "platform/process.hpp"

namespace ostvane::installer {

// The outcome of one installer operation; written like the API client's InstallResult.
struct InstallResult {
  bool Success = false;
  std::string ErrorMessage;
  std::string Stdout;
  std::string Stderr;
  std::int64_t ExitCode = 0;
  std::int64_t DurationSeconds = 0;
  std::string Action;
  json::StringList PackagesInstalled;  // an operation that sets a list sets it, even empty
  json::StringList ContainersUpdated;
  json::StringList Dependencies;
  bool IsDryRun = false;
};

// The API client's twin of the result, field by field.
client::InstallResult toClientRecord(const InstallResult& result);
// "success", "exit_code", "duration_seconds" and "is_dry_run" always; the rest when not empty.
void write(json::Writer& w, const InstallResult& result);

// What an operation hands back: a result (absent only where an installer has nothing to
// report, the Windows Update and winget installers) and, when the operation failed, the error.
// Callers take the error, not Success, as the sign of a failed operation.
struct Outcome {
  std::optional<InstallResult> result;
  std::optional<Error> error;

  bool failed() const { return error.has_value(); }
};

inline Outcome succeeded(InstallResult result) { return {std::move(result), std::nullopt}; }
inline Outcome failed(InstallResult result, Error error) {
  return {std::move(result), std::move(error)};
}

class Installer {
 public:
  virtual ~Installer() = default;

  virtual Outcome DryRun(const std::string& packageName) = 0;
  virtual std::string GetPackageType() const = 0;
  virtual Outcome Install(const std::string& packageName) = 0;
  virtual Outcome InstallMultiple(const std::vector<std::string>& packageNames) = 0;
  virtual bool IsAvailable() const = 0;
  virtual Outcome UpdatePackage(const std::string& packageName) = 0;
  virtual Outcome Upgrade() = 0;
};

// "apt", "dnf", "docker_image" (only when a docker program is on PATH), "winget",
// "windows_update"; anything else is "unsupported package type: %s".
Result<std::unique_ptr<Installer>> InstallerFactory(const std::string& packageType);

// The exit code reported for a failed child run: its exit status when it exited, -1 when a
// signal ended it, 1 when it could not be started at all.
int getExitCode(const Result<process::Completed>& run);

// A child started from argv (never a shell) with standard input from /dev/null and both
// output streams captured together.
struct CombinedRun {
  std::string output;
  std::optional<Error> error;  // "exit status 100", "signal: killed", or the start failure
  int exitCode = 0;            // getExitCode of a failed run, else 0
};
CombinedRun runCombined(std::vector<std::string> argv);

using Clock = std::chrono::steady_clock;

// "No packages specified for installation" / "no packages specified".
Outcome noPackagesSpecified();

// "Invalid package name: %s" in the result and "invalid package name: %s" as the error, for a
// name outside its tool's grammar (installer/package_names.hpp).
Outcome refusedName(const std::string& name, bool isDryRun);

// The lines of a heading's block in a package manager's listing: the rest of the heading's own
// line, then the lines up to the first one that does not begin with white space. Both apt-get
// and dnf indent the names under a heading and go straight on to the next heading or summary
// line with no blank line between.
std::vector<std::string_view> blockLines(std::string_view block);

// Names in order of first appearance, without repeats and without the requested package.
class DependencyList {
 public:
  explicit DependencyList(std::string_view requested) : requested_(requested) {}
  void add(std::string_view name);
  std::vector<std::string> take() { return std::move(names_); }

 private:
  std::string_view requested_;
  std::vector<std::string> names_;
  std::unordered_set<std::string> seen_;
};

// A new result with the outputs and exit code of an executed command and the elapsed time.
InstallResult resultOf(const InstallResult& executed, Clock::time_point start);

// Whole seconds since start, fraction dropped.
std::int64_t secondsSince(Clock::time_point start);

// The answer of a simulated installation: a success with the dependencies it found, also when
// the simulation exited non-zero but listed packages; otherwise a failure whose message is
// failurePrefix followed by the run's error.
Outcome dryRunOutcome(const Outcome& simulation, Clock::time_point start, std::vector<std::string> dependencies,
                      std::string_view failurePrefix);

}  // namespace ostvane::installer
