/*
 * Turns a package-type word into a newly built installer owned by the caller. The match is exact
 * and case-sensitive, and the terminal is handed on to the apt, dnf and docker installers, so it
 * must outlive them.
 */
#include "installer/installer.hpp"

#include "installer/apt.hpp"
#include "installer/dnf.hpp"
#include "installer/docker.hpp"
#include "installer/windows.hpp"
#include "installer/winget.hpp"

namespace ostvane::installer {

Result<std::unique_ptr<Installer>> InstallerFactory(const std::string& packageType, OutputSink& terminal,
                                                    const InstallerSettings& settings) {
  if (packageType == "apt") return std::unique_ptr<Installer>(NewAPTInstaller(terminal, settings.aptLockTimeoutSeconds));
  if (packageType == "dnf") return std::unique_ptr<Installer>(NewDNFInstaller(terminal));
  if (packageType == "docker_image") {
    // The only branch whose construction can fail; its lookup error is passed on unchanged, so a
    // missing docker is distinguishable from an unsupported type.
    auto docker = NewDockerInstaller(terminal);
    if (!docker) return docker.error();
    return std::unique_ptr<Installer>(std::move(*docker));
  }
  if (packageType == "winget") return std::unique_ptr<Installer>(std::make_unique<WingetInstaller>());
  if (packageType == "windows_update") {
    return std::unique_ptr<Installer>(std::make_unique<WindowsUpdateInstaller>());
  }
  return fail("unsupported package type: " + packageType);
}

}  // namespace ostvane::installer
