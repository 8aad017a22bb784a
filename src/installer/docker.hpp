#pragma once
// Brings container images up to date by pulling them, and answers a dry run by checking
// whether an image is present locally or in its registry. Runs sudo docker itself, with
// progress lines of its own on the terminal it is given.

#include <memory>
#include <string>
#include <vector>

#include "installer/installer.hpp"
#include "platform/output.hpp"

namespace ostvane::installer {

class DockerInstaller final : public Installer {
 public:
  explicit DockerInstaller(OutputSink& terminal) : terminal_(&terminal) {}

  Outcome DryRun(const std::string& imageName) override;
  std::string GetPackageType() const override { return "docker_image"; }
  // A pull of the one image (no caller in the agent uses it).
  Outcome Install(const std::string& imageName) override { return UpdatePackage(imageName); }
  Outcome InstallMultiple(const std::vector<std::string>& imageNames) override;
  bool IsAvailable() const override;
  Outcome UpdatePackage(const std::string& imageName) override { return Update(imageName, ""); }
  Outcome Upgrade() override;

  // Pulls the image by the name given; the target version is accepted and not used.
  Outcome Update(const std::string& imageName, const std::string& targetVersion);

 private:
  OutputSink* terminal_;
};

// Fails with the lookup error when no docker program is on PATH.
Result<std::unique_ptr<DockerInstaller>> NewDockerInstaller(OutputSink& terminal);

}  // namespace ostvane::installer
