#pragma once
// Container images whose registry holds something newer than the image the host runs, as
// update items of type "docker_image".

#include <cstddef>
#include <memory>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include "client/records.hpp"
#include "platform/error.hpp"
#include "platform/output.hpp"
#include "scanner/docker_engine.hpp"
#include "scanner/registry.hpp"

namespace ostvane::scanner {

class DockerScanner {
 public:
  // Warnings about images the registry cannot tell about go to terminal.
  DockerScanner(std::unique_ptr<EngineClient> engine, std::unique_ptr<RegistryClient> registry, OutputSink& terminal);

  // A "docker" program on the search path and an engine that answers its ping.
  bool IsAvailable() const;
  // Every distinct image reference of the host's containers, running or not, checked once. A
  // registry that limits the agent's requests gets one warning line for the images not checked,
  // and so does one that refused the credentials, after the warning of the first refusal.
  Result<std::vector<client::UpdateReportItem>> Scan();
  // References the last Scan left alone because their image has no repository digest: built or
  // imported on this host and never pulled, so no registry holds what they name.
  std::size_t SkippedLocalImages() const { return skippedLocalImages_; }

 private:
  struct UpdateCheck {
    bool available = false;
    std::string remoteDigest;
    bool rateLimited = false;  // not asked, or refused: the registry is limiting requests
    bool refusedAgain = false;  // not asked: the registry refused the credentials earlier
  };
  // No update and a warning line on the terminal when the registry cannot tell.
  UpdateCheck checkForUpdate(const std::string& imageName, const std::string& tag,
                             const ImageDetails& image);
  UpdateCheck failedCheck(const std::string& imageName, const std::string& tag, const Error& error);
  // The registry client's warnings about credentials, on the terminal.
  void writeNotices();

  std::unique_ptr<EngineClient> client_;
  std::unique_ptr<RegistryClient> registryClient_;
  OutputSink* terminal_;
  std::size_t skippedLocalImages_ = 0;
  std::set<std::string> refusalsShown_;  // registries whose refusal of the credentials was shown
};

// An engine client from the standard Docker client environment, and a new registry client on the
// given proxy (none: the environment's variables); warnings go to the terminal. When the engine
// client cannot be made, its error is returned unchanged.
Result<std::unique_ptr<DockerScanner>> NewDockerScanner(OutputSink& terminal,
                                                        std::optional<http::ProxySettings> registryProxy = std::nullopt);

}  // namespace ostvane::scanner
