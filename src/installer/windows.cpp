/*
 * Dry run or real, one package or many, every operation ends here and fails without looking at its
 * arguments.
 */
#include "installer/windows.hpp"

namespace ostvane::installer {

Outcome WindowsUpdateInstaller::installUpdates(const std::vector<std::string>& /*packageNames*/,
                                               installer::DryRun /*dryRun*/) {
  return {InstallResult{}, Error("Windows Update installer is only available on Windows")};
}

}  // namespace ostvane::installer
