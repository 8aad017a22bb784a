/*
 * Runs the APT, DNF and Docker scanners one after another and gathers their updates, result lines
 * and errors in one ScanOutcome. The command log is built from that outcome and sent first; the
 * updates follow in a separate report, which takes them out of the outcome. One scanner's error
 * does not stop the others, and the scan counts as failed only when there were errors and no
 * update was found.
 */
#include "agent/handle_scan_updates.hpp"

#include <fmt/printf.h>

#include <string_view>
#include <vector>

#include "platform/log.hpp"
#include "platform/text.hpp"
#include "platform/time.hpp"

namespace ostvane::agent {
namespace {

using Items = std::vector<client::UpdateReportItem>;

// runScanner adds to these lists; an unavailable scanner adds a line to results, not to errors,
// and so cannot make the scan fail.
struct ScanOutcome {
  Items updates;
  std::vector<std::string> results;
  std::vector<std::string> errors;
};

// Runs one available scanner and records its line; label is "APT", "DNF" or "Docker".
template <class Scanner>
void runScanner(Scanner& scanner, const char* progress, const char* label, const char* found,
                ScanOutcome& outcome) {
  log::line(progress);
  auto items = scanner.Scan();
  if (!items) {
    std::string message = fmt::sprintf("%s scan failed: %s", label, items.error().message());
    log::printf("    %s\n", message);
    outcome.errors.push_back(std::move(message));
    return;
  }
  // found is a printf format with one %d for the number of items.
  std::string message = fmt::sprintf(found, items->size());
  log::printf("    %s\n", message);
  outcome.results.push_back(std::move(message));
  for (auto& item : *items) outcome.updates.push_back(std::move(item));
}

// Sections without content are left out, heading included, and a newline is put only between
// sections. One result line, one error and 5 updates give Scan Results, Scan Errors and then Total
// Updates Found: 5.
std::string combinedOutput(const ScanOutcome& outcome) {
  std::string out;
  if (!outcome.results.empty()) out += "Scan Results:\n" + text::join(outcome.results, "\n");
  if (!outcome.errors.empty()) {
    if (!out.empty()) out += "\n";
    out += "Scan Errors:\n" + text::join(outcome.errors, "\n");
  }
  if (!outcome.updates.empty()) {
    if (!out.empty()) out += "\n";
    out += fmt::sprintf("Total Updates Found: %d", outcome.updates.size());
  }
  return out;
}

}  // namespace

Status handleScanUpdates(CommandContext& context, const client::Command& command) {
  const std::string& commandID = command.ID;
  scanner::APTScanner& apt = context.scanners.apt;
  scanner::DNFScanner& dnf = context.scanners.dnf;
  scanner::DockerScanner* docker = context.scanners.docker.get();
  log::line("Scanning for updates...");
  ScanOutcome outcome;

  if (apt.IsAvailable()) {
    runScanner(apt, "  - Scanning APT packages...", "APT", "Found %d APT updates", outcome);
  } else {
    outcome.results.emplace_back("APT scanner not available");
  }
  if (dnf.IsAvailable()) {
    runScanner(dnf, "  - Scanning DNF packages...", "DNF", "Found %d DNF updates", outcome);
  } else {
    outcome.results.emplace_back("DNF scanner not available");
  }
  // The null test must come first, since the context may hold no Docker scanner.
  if (docker != nullptr && docker->IsAvailable()) {
    runScanner(*docker, "  - Scanning Docker images...", "Docker", "Found %d Docker image updates", outcome);
  } else {
    outcome.results.emplace_back("Docker scanner not available");
  }
  // The Windows Update and winget scanners have no operations on Linux.
  outcome.results.emplace_back("Windows Update scanner not available");
  outcome.results.emplace_back("Winget scanner not available");

  // If APT fails and Docker finds 2 updates, the result is success with exit code 0, and Stderr
  // still carries the APT error.
  const bool failed = !outcome.errors.empty() && outcome.updates.empty();
  client::LogReport report{
      .CommandID = commandID,
      .Action = "scan_updates",
      .Result = failed ? "failure" : "success",
      .Stdout = combinedOutput(outcome),
      .Stderr = text::join(outcome.errors, "\n"),
      .ExitCode = failed ? 1 : 0,
      .DurationSeconds = 0,
  };
  sendCommandLog(context, report, "Failed to report scan log: %s\n");

  if (!outcome.updates.empty()) {
    // Counted before the move below, after which the vector no longer tells how many there were.
    const std::size_t count = outcome.updates.size();
    client::UpdateReport updates{
        .CommandID = commandID,
        .Timestamp = context.env.now(),
        .Updates = std::move(outcome.updates),
    };
    if (auto sent = sendReport(context, updates); !sent) {
      return wrap("failed to report updates", sent.error());
    }
    log::printf("✓ Reported %d updates to server\n", count);
  } else {
    log::line("✓ No updates found");
  }

  if (failed) return fail(fmt::sprintf("all scanners failed: %s", text::join(outcome.errors, "; ")));
  return ok();
}

}  // namespace ostvane::agent
