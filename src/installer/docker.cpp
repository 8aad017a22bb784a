/*
 * Pulls images with sudo docker and answers dry runs from docker's inspect commands, without going
 * through the shared command executor. Image names are checked before any docker command is built,
 * because nothing further down checks them. Each command then runs with both output streams in one
 * string, and its status decides between a failed and a succeeded outcome. The installer keeps no
 * state beyond the terminal pointer, so the terminal must outlive it.
 */
#include "installer/docker.hpp"

#include <fmt/printf.h>

#include "installer/package_names.hpp"
#include "installer/steps.hpp"
#include "platform/text.hpp"

namespace ostvane::installer {

namespace {

// Callers pass only the words after docker. A null status in the returned run means a failed
// start, a non-zero exit or a signal, with the details in the status error and exit code.
CombinedRun docker(std::vector<std::string> args) {
  // docker itself is found by sudo.
  args.insert(args.begin(), {"sudo", "docker"});
  return runCombined(std::move(args));
}

// A progress line naming an image: the reference comes from the server, so its control
// characters are escaped before it reaches the terminal.
void print(OutputSink& terminal, const char* format, std::string_view image) {
  terminal.write(fmt::sprintf(format, text::escapeControls(image)));
}

// The DryRun argument only marks the result, so a refused simulation is still reported as one. No
// action, output or duration is filled in, since no command has run.
Outcome invalidImageName(const std::string& imageName, DryRun dryRun) {
  const std::string message = "invalid docker image name: " + imageName;
  InstallResult result;
  result.ErrorMessage = message;
  result.IsDryRun = dryRun == DryRun::yes;
  return failed(std::move(result), Error(message));
}

}  // namespace

Result<std::unique_ptr<DockerInstaller>> NewDockerInstaller(OutputSink& terminal) {
  if (auto found = process::lookPath("docker"); !found) return found.error();
  return std::make_unique<DockerInstaller>(terminal);
}

bool DockerInstaller::IsAvailable() const { return process::lookPath("docker").has_value(); }

Outcome DockerInstaller::Update(const std::string& imageName, const std::string& /*targetVersion*/) {
  if (!isDockerReference(imageName)) return invalidImageName(imageName, DryRun::no);
  const auto start = Stopwatch::now();
  print(*terminal_, "Pulling Docker image: %s...\n", imageName);
  CombinedRun pull = docker({"pull", imageName});
  InstallResult result;
  // Copied rather than moved, because the failure message below quotes the same output again.
  result.Stdout = pull.output;
  result.Action = "pull";
  if (!pull.status) {
    result.ErrorMessage = fmt::sprintf("Failed to pull Docker image: %s\nStdout: %s", pull.status.error().message(), pull.output);
    result.ExitCode = pull.exitCode;
    result.DurationSeconds = secondsSince(start);
    return failed(std::move(result), wrap("docker pull failed", pull.status.error()));
  }
  print(*terminal_, "Successfully pulled image: %s\n", imageName);
  result.Success = true;
  result.DurationSeconds = secondsSince(start);
  // A single pull reports an empty list here, whereas InstallMultiple reports the names it was
  // given.
  result.ContainersUpdated = std::vector<std::string>{};
  return succeeded(std::move(result));
}

Outcome DockerInstaller::InstallMultiple(const std::vector<std::string>& imageNames) {
  if (imageNames.empty()) {
    InstallResult result;
    result.ErrorMessage = "No images specified for installation";
    return failed(std::move(result), Error("no images specified"));
  }
  // The whole list is checked before the first pull: for "nginx" and "-x", the second is refused
  // and nginx is not pulled either.
  if (const std::string* refused = firstRefusedName(imageNames, isDockerReference)) {
    return invalidImageName(*refused, DryRun::no);
  }
  const auto start = Stopwatch::now();
  std::string combined;
  std::vector<std::string> errors;
  // A failed pull does not stop the loop. If the second of three images fails, the first and third
  // are still pulled, yet the outcome is a failure naming the second.
  for (const auto& image : imageNames) {
    print(*terminal_, "Pulling Docker image: %s...\n", image);
    CombinedRun pull = docker({"pull", image});
    combined += pull.output;
    if (!pull.status) {
      errors.push_back(fmt::sprintf("Failed to pull %s: %s", image, pull.status.error().message()));
    } else {
      print(*terminal_, "Successfully pulled image: %s\n", image);
    }
  }
  InstallResult result;
  result.Stdout = std::move(combined);
  result.Action = "pull_multiple";
  result.DurationSeconds = secondsSince(start);
  if (!errors.empty()) {
    result.ErrorMessage = "Docker pull errors: " + text::join(errors, "; ");
    // Several pulls may have failed with different codes, so a fixed 1 stands for them all; the
    // separate reasons are in the message.
    result.ExitCode = 1;
    return failed(std::move(result), Error("docker pull failed for some images"));
  }
  result.Success = true;
  // Reached only when no pull failed, so the full request can be reported as it came.
  result.ContainersUpdated = imageNames;
  return succeeded(std::move(result));
}

Outcome DockerInstaller::Upgrade() {
  InstallResult result;
  result.ErrorMessage = "Docker upgrade not implemented - use specific image updates";
  result.ExitCode = 1;
  result.Action = "upgrade";
  return failed(std::move(result), Error("docker upgrade not implemented"));
}

Outcome DockerInstaller::DryRun(const std::string& imageName) {
  // Before "::" the compiler looks up only types and namespaces, so DryRun here is the enum and
  // not this method.
  if (!isDockerReference(imageName)) return invalidImageName(imageName, DryRun::yes);
  const auto start = Stopwatch::now();
  InstallResult result;
  result.Dependencies = std::vector<std::string>{};
  result.IsDryRun = true;
  result.Action = "dry_run";
  // The local check comes first, so an image already present is answered without asking a
  // registry. Any failure of this command, not just a missing image, leads on to the remote check.
  CombinedRun local = docker({"image", "inspect", imageName});
  if (local.status) {
    result.Success = true;
    result.Stdout = "Docker image " + imageName + " is already available locally";
    // Stdout holds the readable sentence, so docker's own output is put in Stderr, even though the
    // command succeeded.
    result.Stderr = std::move(local.output);
    result.DurationSeconds = secondsSince(start);
    return succeeded(std::move(result));
  }
  CombinedRun remote = docker({"manifest", "inspect", imageName});
  result.DurationSeconds = secondsSince(start);
  if (remote.status) {
    result.Success = true;
    result.Stdout = "Docker image " + imageName + " is available for download";
    result.Stderr = std::move(remote.output);
    return succeeded(std::move(result));
  }
  result.ErrorMessage = "Docker image " + imageName + " not found locally or in remote registry";
  // With both checks failed, the two output fields keep them apart: the local one in Stdout, the
  // remote one in Stderr. The exit code is the remote one's.
  result.Stdout = std::move(local.output);
  result.Stderr = std::move(remote.output);
  result.ExitCode = remote.exitCode;
  return failed(std::move(result), Error("docker image not found"));
}

}  // namespace ostvane::installer
