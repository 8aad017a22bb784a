/*
 * Runs child processes and shapes what they return into installer outcomes. A run's status and
 * exit code are settled first, then copied with its output into a fresh result, and the status
 * alone decides success, except that a simulation which listed packages also counts. The listing
 * helpers cut out a heading's block and gather its names without repeats.
 */
#include "installer/steps.hpp"

#include <algorithm>
#include <functional>

#include "platform/text.hpp"

namespace ostvane::installer {

int getExitCode(const Result<process::Completed>& run) {
  if (!run) return 1;
  if (run->exit.signal != 0) return -1;
  return run->exit.status;
}

CombinedRun runCombined(std::vector<std::string> argv) {
  auto run = process::run({.argv = std::move(argv), .capture = process::Capture::combined});
  CombinedRun out;
  if (!run) {
    out.status = run.error();
    out.exitCode = getExitCode(run);
    return out;
  }
  out.status = run->status();
  // A successful run keeps the default 0. The output is kept either way, so a failure can still
  // show what the child printed.
  if (!out.status) out.exitCode = getExitCode(run);
  out.output = std::move(run->output);
  return out;
}

Outcome noPackagesSpecified() {
  InstallResult result;
  result.ErrorMessage = "No packages specified for installation";
  return failed(std::move(result), Error("no packages specified"));
}

Outcome refusedName(const std::string& name, DryRun dryRun) {
  InstallResult result;
  result.ErrorMessage = "Invalid package name: " + name;
  result.IsDryRun = dryRun == DryRun::yes;
  return failed(std::move(result), Error("invalid package name: " + name));
}

// Blank lines are kept and do not end the block: "\n glibc\n\nSummary" gives "", " glibc" and "",
// then stops at "Summary". An empty block gives one empty line.
std::vector<std::string_view> blockLines(std::string_view block) {
  std::vector<std::string_view> lines;
  // Walks the lines one at a time: the block may run on through the whole rest of the output.
  for (std::size_t start = 0; start <= block.size();) {
    std::size_t end = block.find('\n', start);
    if (end == std::string_view::npos) end = block.size();
    std::string_view piece = block.substr(start, end - start);
    const bool indented = !piece.empty() && text::isSpace(static_cast<unsigned char>(piece.front()));
    // The first piece is the rest of the heading's line and is taken even when not indented, hence
    // the test for an empty list.
    if (!lines.empty() && !piece.empty() && !indented) break;
    lines.push_back(piece);
    start = end + 1;
  }
  return lines;
}

void DependencyList::add(std::string_view name) {
  if (name.empty() || name == requested_) return;
  // Must come before the mask is computed, since the table starts with no slots. Keeping it at
  // most half full guarantees a free slot, which ends the probe loop below. With 64 slots, the
  // table doubles once 32 names are held.
  if (2 * (names_.size() + 1) > slots_.size()) grow();
  const std::size_t hash = std::hash<std::string_view>{}(name);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (slot.position == 0) {
      names_.emplace_back(name);
      // The name is appended first, so the new size is its index plus one, never the 0 that marks
      // a free slot.
      slot = {hash, names_.size()};
      return;
    }
    if (slot.hash == hash && names_[slot.position - 1] == name) return;
  }
}

void DependencyList::grow() {
  std::vector<Slot> larger(std::max<std::size_t>(64, 2 * slots_.size()));
  const std::size_t mask = larger.size() - 1;
  for (const Slot& slot : slots_) {
    if (slot.position == 0) continue;
    // The stored hash gives the new place without reading the names. They are already distinct, so
    // finding a free slot is enough.
    std::size_t i = slot.hash & mask;
    while (larger[i].position != 0) i = (i + 1) & mask;
    larger[i] = slot;
  }
  slots_ = std::move(larger);
}

InstallResult resultOf(const InstallResult& executed, Stopwatch::time_point start) {
  // Success and ErrorMessage are deliberately not carried over; each caller sets its own.
  InstallResult result;
  result.Stdout = executed.Stdout;
  result.Stderr = executed.Stderr;
  result.ExitCode = executed.ExitCode;
  result.DurationSeconds = secondsSince(start);
  return result;
}

Outcome dryRunOutcome(const Outcome& simulation, Stopwatch::time_point start, std::vector<std::string> dependencies,
                      std::string_view failurePrefix) {
  InstallResult result = resultOf(simulation.result, start);
  result.IsDryRun = true;
  result.Action = "dry_run";
  // A run that exits 1 but lists two packages becomes a success, with ExitCode still 1. A clean
  // run with no dependencies is a success too.
  if (!simulation.failed() || !dependencies.empty()) {
    result.Success = true;
    result.Dependencies = std::move(dependencies);
    return succeeded(std::move(result));
  }
  result.ErrorMessage = std::string(failurePrefix) + simulation.error().message();
  return failed(std::move(result), simulation.error());
}

std::int64_t secondsSince(Stopwatch::time_point start) {
  // The steady clock is unaffected by changes to the system time. The cast truncates, so 2.9
  // seconds count as 2 and anything under one second as 0.
  return std::chrono::duration_cast<std::chrono::seconds>(Stopwatch::now() - start).count();
}

Outcome operationStep(const SecureCommandExecutor& executor, const std::string& baseCommand,
                      const std::vector<std::string>& args, Stopwatch::time_point start, std::string_view failurePrefix) {
  Outcome executed = executor.ExecuteCommand(baseCommand, args);
  InstallResult result = resultOf(executed.result, start);
  if (executed.failed()) {
    // Built from the error, not from the executor's own ErrorMessage, so the caller's prefix
    // replaces the executor's wording.
    result.ErrorMessage = std::string(failurePrefix) + executed.error().message();
    return failed(std::move(result), executed.error());
  }
  result.Success = true;
  return succeeded(std::move(result));
}

}  // namespace ostvane::installer
