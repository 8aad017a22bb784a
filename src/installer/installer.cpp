#include "installer/installer.hpp"

#include "installer/apt.hpp"
#include "installer/dnf.hpp"
#include "installer/docker.hpp"
#include "installer/windows.hpp"
#include "installer/winget.hpp"
#include "platform/text.hpp"

namespace ostvane::installer {

client::InstallResult toClientRecord(const InstallResult& result) {
  client::InstallResult twin;
  twin.Success = result.Success;
  twin.ErrorMessage = result.ErrorMessage;
  twin.Stdout = result.Stdout;
  twin.Stderr = result.Stderr;
  twin.ExitCode = result.ExitCode;
  twin.DurationSeconds = result.DurationSeconds;
  twin.Action = result.Action;
  twin.PackagesInstalled = result.PackagesInstalled;
  twin.ContainersUpdated = result.ContainersUpdated;
  twin.Dependencies = result.Dependencies;
  twin.IsDryRun = result.IsDryRun;
  return twin;
}

// The twin record of the API client carries the same fields under the same keys.
void write(json::Writer& w, const InstallResult& result) { client::write(w, toClientRecord(result)); }

Result<std::unique_ptr<Installer>> InstallerFactory(const std::string& packageType) {
  if (packageType == "apt") return std::unique_ptr<Installer>(NewAPTInstaller());
  if (packageType == "dnf") return std::unique_ptr<Installer>(NewDNFInstaller());
  if (packageType == "docker_image") {
    auto docker = NewDockerInstaller();
    if (!docker) return docker.error();
    return std::unique_ptr<Installer>(std::move(*docker));
  }
  if (packageType == "winget") return std::unique_ptr<Installer>(std::make_unique<WingetInstaller>());
  if (packageType == "windows_update") {
    return std::unique_ptr<Installer>(std::make_unique<WindowsUpdateInstaller>());
  }
  return fail("unsupported package type: " + packageType);
}

int getExitCode(const Result<process::Completed>& run) {
  if (!run) return 1;
  if (run->exit.signal != 0) return -1;
  return run->exit.status;
}

CombinedRun runCombined(std::vector<std::string> argv) {
  auto run = process::run({.argv = std::move(argv), .capture = process::Capture::combined});
  CombinedRun out;
  if (!run) {
    out.error = run.error();
    out.exitCode = getExitCode(run);
    return out;
  }
  out.error = run->failure();
  if (out.error) out.exitCode = getExitCode(run);
  out.output = std::move(run->output);
  return out;
}

Outcome noPackagesSpecified() {
  InstallResult result;
  result.ErrorMessage = "No packages specified for installation";
  return failed(std::move(result), Error("no packages specified"));
}

Outcome refusedName(const std::string& name, bool isDryRun) {
  InstallResult result;
  result.ErrorMessage = "Invalid package name: " + name;
  result.IsDryRun = isDryRun;
  return failed(std::move(result), Error("invalid package name: " + name));
}

std::vector<std::string_view> blockLines(std::string_view block) {
  std::vector<std::string_view> lines;
  // Walks the lines one at a time: the block may run on through the whole rest of the output.
  for (std::size_t start = 0; start <= block.size();) {
    std::size_t end = block.find('\n', start);
    if (end == std::string_view::npos) end = block.size();
    std::string_view piece = block.substr(start, end - start);
    const bool indented = !piece.empty() && text::isSpace(static_cast<unsigned char>(piece.front()));
    if (!lines.empty() && !piece.empty() && !indented) break;
    lines.push_back(piece);
    start = end + 1;
  }
  return lines;
}

void DependencyList::add(std::string_view name) {
  if (name.empty() || name == requested_ || !seen_.emplace(name).second) return;
  names_.emplace_back(name);
}

InstallResult resultOf(const InstallResult& executed, Clock::time_point start) {
  InstallResult result;
  result.Stdout = executed.Stdout;
  result.Stderr = executed.Stderr;
  result.ExitCode = executed.ExitCode;
  result.DurationSeconds = secondsSince(start);
  return result;
}

Outcome dryRunOutcome(const Outcome& simulation, Clock::time_point start, std::vector<std::string> dependencies,
                      std::string_view failurePrefix) {
  InstallResult result = resultOf(*simulation.result, start);
  result.IsDryRun = true;
  result.Action = "dry_run";
  if (!simulation.failed() || !dependencies.empty()) {
    result.Success = true;
    result.Dependencies = std::move(dependencies);
    return succeeded(std::move(result));
  }
  result.ErrorMessage = std::string(failurePrefix) + simulation.error->message();
  return failed(std::move(result), *simulation.error);
}

std::int64_t secondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
}

}  // namespace ostvane::installer
