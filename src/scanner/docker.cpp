#include "scanner/docker.hpp"

#include <fmt/printf.h>

#include <map>
#include <set>

#include "platform/process.hpp"
#include "platform/text.hpp"

namespace ostvane::scanner {
namespace {

std::string first12(const std::string& id) { return id.substr(0, 12); }

// The first 12 characters after the first ":", or "unknown".
std::string shortDigest(const std::string& digest) {
  if (digest.size() <= 7) return "unknown";
  std::size_t colon = digest.find(':');
  if (colon == std::string::npos || digest.size() - colon - 1 < 12) return "unknown";
  return digest.substr(colon + 1, 12);
}

// The tag follows the last ":" after the last "/", so a registry port stays in the name.
std::pair<std::string, std::string> splitReference(const std::string& reference) {
  std::size_t slash = reference.rfind('/');
  std::size_t colon = reference.rfind(':');
  if (colon == std::string::npos || (slash != std::string::npos && colon < slash)) return {reference, "latest"};
  return {reference.substr(0, colon), reference.substr(colon + 1)};
}

// The registry's digest names what the host already runs: a manifest it was pulled by, or
// the image itself where the engine's store identifies images by manifest.
bool namesLocalImage(const std::string& digest, const ImageDetails& image) {
  if (digest == image.ID) return true;
  for (const std::string& repoDigest : image.RepoDigests) {
    std::size_t at = repoDigest.find('@');
    if (at != std::string::npos && repoDigest.compare(at + 1, std::string::npos, digest) == 0) return true;
  }
  return false;
}

void warn(OutputSink& terminal, const std::string& imageName, const std::string& tag, const Error& error) {
  // Image names come from the engine and the error from the registry: shown escaped.
  terminal.write(fmt::sprintf("Warning: Failed to check registry for %s:%s: %s\n", text::escapeControls(imageName),
                              text::escapeControls(tag), text::escapeControls(error.message())));
}

}  // namespace

DockerScanner::DockerScanner(std::unique_ptr<EngineClient> engine, std::unique_ptr<RegistryClient> registry,
                             OutputSink& terminal)
    : client_(std::move(engine)), registryClient_(std::move(registry)), terminal_(&terminal) {}

Result<std::unique_ptr<DockerScanner>> NewDockerScanner(OutputSink& terminal,
                                                        std::optional<http::ProxySettings> registryProxy) {
  auto engine = EngineClient::create(engineSettingsFromEnv());
  if (!engine) return engine.error();
  return std::make_unique<DockerScanner>(std::move(*engine), NewRegistryClient(std::move(registryProxy)), terminal);
}

bool DockerScanner::IsAvailable() const {
  if (!process::lookPath("docker")) return false;
  if (client_ == nullptr) return false;
  return client_->Ping().has_value();
}

Result<std::vector<client::UpdateReportItem>> DockerScanner::Scan() {
  skippedLocalImages_ = 0;
  refusalsShown_.clear();
  auto containers = client_->ContainerList();
  if (!containers) return wrap("failed to list containers", containers.error());
  registryClient_->BeginScan();
  std::vector<client::UpdateReportItem> items;
  std::set<std::string> seen;
  std::map<std::string, int> notChecked;  // per registry that is limiting the agent's requests
  std::map<std::string, int> notAsked;    // per registry that refused the credentials
  for (const ContainerSummary& container : *containers) {
    const std::string& reference = container.Image;
    // The first container listed with a reference is the one described.
    if (!seen.insert(reference).second) continue;
    // Pinned by digest (cannot change) or an image ID left after its tag moved: nothing to ask.
    if (reference.find('@') != std::string::npos || reference.starts_with("sha256:")) continue;
    auto image = client_->ImageInspect(reference);
    if (!image) continue;
    // Nothing pulled it, so asking a registry would only find someone else's image or nothing.
    if (image->RepoDigests.empty()) {
      ++skippedLocalImages_;
      continue;
    }
    auto [imageName, tag] = splitReference(reference);
    UpdateCheck check = checkForUpdate(imageName, tag, *image);
    if (check.rateLimited) ++notChecked[registryClient_->RegistryOf(imageName)];
    if (check.refusedAgain) ++notAsked[registryClient_->RegistryOf(imageName)];
    if (!check.available) continue;

    client::UpdateReportItem item;
    item.PackageType = "docker_image";
    item.PackageName = reference;
    item.PackageDescription = fmt::sprintf("Container: %s", text::join(container.Names, ", "));
    item.CurrentVersion = first12(image->ID);
    item.AvailableVersion = shortDigest(check.remoteDigest);
    item.Severity = "moderate";
    item.RepositorySource = imageName;
    item.Metadata.emplace();
    auto& metadata = *item.Metadata;
    metadata["container_id"] = first12(container.ID);
    metadata["container_names"] = json::Any::array(json::Any::Array(container.Names.begin(), container.Names.end()));
    metadata["container_state"] = container.State;
    metadata["image_created"] = image->Created;
    metadata["local_full_digest"] = image->ID;
    metadata["remote_digest"] = check.remoteDigest;
    items.push_back(std::move(item));
  }
  for (const auto& [registry, count] : notChecked) {
    terminal_->write(fmt::sprintf("Warning: Registry %s is limiting requests: %d images not checked in this scan\n",
                                  text::escapeControls(registry), count));
  }
  for (const auto& [registry, count] : notAsked) {
    terminal_->write(fmt::sprintf("Warning: Registry %s refused the credentials: %d more images not checked in this scan\n",
                                  text::escapeControls(registry), count));
  }
  return items;
}

DockerScanner::UpdateCheck DockerScanner::checkForUpdate(const std::string& imageName, const std::string& tag,
                                                         const ImageDetails& image) {
  auto digest = registryClient_->GetRemoteDigest(imageName, tag);
  writeNotices();
  if (!digest) return failedCheck(imageName, tag, digest.error());
  if (namesLocalImage(*digest, image)) return {.available = false, .remoteDigest = *digest};
  // A multi-platform tag re-pushed for other platforms only is no update for this host: compare
  // the configuration this host would pull with the one it runs.
  Platform platform{.os = image.Os, .architecture = image.Architecture, .variant = image.Variant};
  auto config = registryClient_->GetConfigDigest(imageName, tag, platform);
  writeNotices();
  if (!config) return failedCheck(imageName, tag, config.error());
  return {.available = config->configDigest != image.ID, .remoteDigest = config->digest};
}

DockerScanner::UpdateCheck DockerScanner::failedCheck(const std::string& imageName, const std::string& tag,
                                                     const Error& error) {
  // A registry that limits the agent is named once, after the scan, not once per image.
  if (error.httpStatus() == 429) return {.available = false, .remoteDigest = {}, .rateLimited = true};
  // So is one that refused the credentials, after the first image it refused.
  const std::string registry = registryClient_->RegistryOf(imageName);
  if (registryClient_->CredentialsRefused(registry) && !refusalsShown_.insert(registry).second) {
    return {.available = false, .remoteDigest = {}, .rateLimited = false, .refusedAgain = true};
  }
  warn(*terminal_, imageName, tag, error);
  return {};
}

void DockerScanner::writeNotices() {
  for (const std::string& line : registryClient_->TakeNotices()) terminal_->write(line);
}

}  // namespace ostvane::scanner
