#include "installer/windows.hpp"

namespace ostvane::installer {

Outcome WindowsUpdateInstaller::installUpdates(const std::vector<std::string>& /*packageNames*/,
                                               bool /*dryRun*/) {
  return {std::nullopt, Error("Windows Update installer is only available on Windows")};
}

}  // namespace ostvane::installer
