#pragma once
// The steps the installers share: running a child with its output captured, timing an
// operation, the fixed refusals, reading a package manager's listing, and shaping a result.
// Private to the installer library: the agent sees only installer/installer.hpp.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "installer/executor.hpp"
#include "installer/installer.hpp"
#include "platform/error.hpp"
#include "platform/process.hpp"

namespace ostvane::installer {

inline Outcome succeeded(InstallResult result) { return {std::move(result), ok()}; }
inline Outcome failed(InstallResult result, Error error) { return {std::move(result), std::move(error)}; }

// The exit code reported for a failed child run: its exit status when it exited, -1 when a
// signal ended it, 1 when it could not be started at all.
int getExitCode(const Result<process::Completed>& run);

// A child started from argv (never a shell) with standard input from /dev/null and both
// output streams captured together.
struct CombinedRun {
  std::string output;
  Status status;      // "exit status 100", "signal: killed", or the start failure
  int exitCode = 0;   // getExitCode of a failed run, else 0
};
CombinedRun runCombined(std::vector<std::string> argv);

// Measures how long an operation took; the time of day comes from the agent's wall clock.
using Stopwatch = std::chrono::steady_clock;

// Whole seconds since start, fraction dropped.
std::int64_t secondsSince(Stopwatch::time_point start);

// "No packages specified for installation" / "no packages specified".
Outcome noPackagesSpecified();

// "Invalid package name: %s" in the result and "invalid package name: %s" as the error, for a
// name outside its tool's grammar (installer/package_names.hpp).
Outcome refusedName(const std::string& name, DryRun dryRun);

// The lines of a heading's block in a package manager's listing: the rest of the heading's own
// line, then the lines up to the first one that does not begin with white space. Both apt-get
// and dnf indent the names under a heading and go straight on to the next heading or summary
// line with no blank line between.
std::vector<std::string_view> blockLines(std::string_view block);

// Names in order of first appearance, without repeats and without the requested package. The
// names are looked up in an open-addressed index of their hashes and positions, so a repeat
// costs no copy and a new name one.
class DependencyList {
 public:
  explicit DependencyList(std::string_view requested) : requested_(requested) {}
  void add(std::string_view name);
  std::vector<std::string> take() { return std::move(names_); }

 private:
  struct Slot {
    std::size_t hash = 0;
    std::size_t position = 0;  // in names_, plus one; 0 marks a free slot
  };
  void grow();
  std::string_view requested_;
  std::vector<std::string> names_;
  std::vector<Slot> slots_;  // a power of two, at most half of them taken
};

// A new result with the outputs and exit code of an executed command and the elapsed time.
InstallResult resultOf(const InstallResult& executed, Stopwatch::time_point start);

// One command of an installer operation that began at start: a new result with the command's
// outputs, exit code and the elapsed time, successful when the command was; on failure its
// ErrorMessage is failurePrefix followed by the error, and the executor's error is returned as it is.
Outcome operationStep(const SecureCommandExecutor& executor, const std::string& baseCommand,
                      const std::vector<std::string>& args, Stopwatch::time_point start, std::string_view failurePrefix);

// The answer of a simulated installation: a success with the dependencies it found, also when
// the simulation exited non-zero but listed packages; otherwise a failure whose message is
// failurePrefix followed by the run's error.
Outcome dryRunOutcome(const Outcome& simulation, Stopwatch::time_point start, std::vector<std::string> dependencies,
                      std::string_view failurePrefix);

}  // namespace ostvane::installer
