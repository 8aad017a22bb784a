#pragma once
// Installs and upgrades packages with dnf, and predicts by a download-only simulation which
// further packages an installation would bring in. Every command goes through the executor.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "installer/executor.hpp"
#include "installer/installer.hpp"

namespace ostvane::installer {

class DNFInstaller final : public Installer {
 public:
  explicit DNFInstaller(std::shared_ptr<const SecureCommandExecutor> executor);

  Outcome DryRun(const std::string& packageName) override;
  std::string GetPackageType() const override { return "dnf"; }
  // An installation of the one package (no caller in the agent uses it).
  Outcome Install(const std::string& packageName) override { return InstallMultiple({packageName}); }
  Outcome InstallMultiple(const std::vector<std::string>& packageNames) override;
  bool IsAvailable() const override;
  Outcome UpdatePackage(const std::string& packageName) override;
  Outcome Upgrade() override;

 private:
  std::shared_ptr<const SecureCommandExecutor> executor_;
};

// An installer whose commands announce themselves on terminal.
std::unique_ptr<DNFInstaller> NewDNFInstaller(OutputSink& terminal);

// The packages of a simulated "dnf install": its "Installing dependencies:" block and its
// transaction summary, without the requested one and without repeats.
std::vector<std::string> parseDependenciesFromDNFOutput(std::string_view output,
                                                        std::string_view packageName);

// The package name of one line of dnf output ("glibc-2.34-100.el9.x86_64" -> "glibc"), or "".
std::string extractPackageNameFromDNFLine(std::string_view line);

}  // namespace ostvane::installer
