#pragma once
// Installs and upgrades packages with apt-get, and predicts by a simulated installation which
// further packages an installation would bring in. Every command goes through the executor.
// Nothing stops to wait for an answer: apt-get waits for dpkg's lock up to the lock timeout, a
// conffile the admin edited is kept, and a dpkg run that was cut short is repaired once.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "installer/executor.hpp"
#include "installer/installer.hpp"

namespace ostvane::installer {

class APTInstaller final : public Installer {
 public:
  explicit APTInstaller(std::shared_ptr<const SecureCommandExecutor> executor,
                        std::int64_t lockTimeoutSeconds = InstallerSettings{}.aptLockTimeoutSeconds);

  Outcome DryRun(const std::string& packageName) override;
  std::string GetPackageType() const override { return "apt"; }
  // An installation of the one package (no caller in the agent uses it).
  Outcome Install(const std::string& packageName) override { return InstallMultiple({packageName}); }
  Outcome InstallMultiple(const std::vector<std::string>& packageNames) override;
  bool IsAvailable() const override;
  Outcome UpdatePackage(const std::string& packageName) override;
  Outcome Upgrade() override;

 private:
  std::shared_ptr<const SecureCommandExecutor> executor_;
  std::int64_t lockTimeoutSeconds_;
};

// An installer whose commands announce themselves on terminal.
std::unique_ptr<APTInstaller> NewAPTInstaller(OutputSink& terminal,
                                              std::int64_t lockTimeoutSeconds = InstallerSettings{}.aptLockTimeoutSeconds);

// The packages that a simulated "apt-get install" lists under its additional and NEW headings,
// without the requested one and without repeats, in order of first appearance.
std::vector<std::string> parseDependenciesFromAPTOutput(std::string_view output,
                                                        std::string_view packageName);

}  // namespace ostvane::installer
