#pragma once
// What the agent sees of the installers: the result of one operation, the operations
// themselves, and the factory that maps a package-type word to an installer. The helpers the
// installers share are private to this library (installer/steps.hpp).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/records.hpp"
#include "platform/error.hpp"
#include "platform/output.hpp"

namespace ostvane::installer {

// The result of one operation is the very record the server is told about.
using InstallResult = client::InstallResult;

// Whether an operation only simulates what it would do.
enum class DryRun { no, yes };

// What an operation hands back: always a result, and the status of the operation. Neither
// Result<InstallResult> nor Status would do: a failed operation still reports its outputs, exit
// code and duration. Callers take the status, not Success, as the sign of a failed operation.
// An installer that has nothing to report (Windows Update, winget) hands back an empty result.
struct Outcome {
  InstallResult result;
  Status status;

  bool failed() const { return !status; }
  const Error& error() const { return status.error(); }
};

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

// What the configuration tells the installers.
struct InstallerSettings {
  // How long apt-get waits for dpkg's lock, and the APT installer for apt's lists lock.
  std::int64_t aptLockTimeoutSeconds = 300;
};

// "apt", "dnf", "docker_image" (only when a docker program is on PATH), "winget",
// "windows_update"; anything else is "unsupported package type: %s". The installer's own lines
// (audit, progress) go to terminal.
Result<std::unique_ptr<Installer>> InstallerFactory(const std::string& packageType, OutputSink& terminal,
                                                    const InstallerSettings& settings = {});

}  // namespace ostvane::installer
