#pragma once
// The installer for "windows_update". This agent serves Linux hosts: it reports itself
// unavailable and every operation fails with a fixed message and an empty result.

#include <string>
#include <vector>

#include "installer/installer.hpp"

namespace ostvane::installer {

class WindowsUpdateInstaller final : public Installer {
 public:
  Outcome DryRun(const std::string& packageName) override { return installUpdates({packageName}, DryRun::yes); }
  std::string GetPackageType() const override { return "windows_update"; }
  Outcome Install(const std::string& packageName) override { return installUpdates({packageName}, DryRun::no); }
  Outcome InstallMultiple(const std::vector<std::string>& packageNames) override {
    return installUpdates(packageNames, DryRun::no);
  }
  bool IsAvailable() const override { return false; }
  Outcome UpdatePackage(const std::string& packageName) override { return Install(packageName); }
  Outcome Upgrade() override { return installUpdates({}, DryRun::no); }

 private:
  static Outcome installUpdates(const std::vector<std::string>& packageNames, installer::DryRun dryRun);
};

}  // namespace ostvane::installer
