#pragma once
// The installer for "windows_update". This agent serves Linux hosts: it reports itself
// unavailable and every operation fails with a fixed message and no result.

#include <string>
#include <vector>

#include "installer/installer.hpp"

namespace ostvane::installer {

class WindowsUpdateInstaller final : public Installer {
 public:
  Outcome DryRun(const std::string& packageName) override { return installUpdates({packageName}, true); }
  std::string GetPackageType() const override { return "windows_update"; }
  Outcome Install(const std::string& packageName) override { return installUpdates({packageName}, false); }
  Outcome InstallMultiple(const std::vector<std::string>& packageNames) override {
    return installUpdates(packageNames, false);
  }
  bool IsAvailable() const override { return false; }
  Outcome UpdatePackage(const std::string& packageName) override { return Install(packageName); }
  Outcome Upgrade() override { return installUpdates({}, false); }

 private:
  static Outcome installUpdates(const std::vector<std::string>& packageNames, bool dryRun);
};

}  // namespace ostvane::installer
