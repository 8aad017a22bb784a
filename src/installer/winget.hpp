#pragma once
// The installer for "winget". This agent serves Linux hosts: it reports itself unavailable and
// every single install fails with an empty result; InstallMultiple still combines those
// outcomes into one result.

#include <string>
#include <vector>

#include "installer/installer.hpp"

namespace ostvane::installer {

class WingetInstaller final : public Installer {
 public:
  Outcome DryRun(const std::string& packageName) override { return installPackage(packageName, DryRun::yes); }
  std::string GetPackageType() const override { return "winget"; }
  Outcome Install(const std::string& packageName) override { return installPackage(packageName, DryRun::no); }
  // Reports the failures inside its result and never returns an error but for an empty list.
  Outcome InstallMultiple(const std::vector<std::string>& packageNames) override;
  bool IsAvailable() const override { return false; }
  Outcome UpdatePackage(const std::string& packageName) override { return Install(packageName); }
  Outcome Upgrade() override;

 private:
  static Outcome installPackage(const std::string& packageName, installer::DryRun dryRun);
};

}  // namespace ostvane::installer
