/*
 * Builds small image manifests as JSON text and uploads them over HTTPS to a registry on
 * 127.0.0.1. pushImage sends a config and a layer through pushBlob before the manifest that names
 * them, and pushIndex lists manifests from earlier pushImage results, so what is referred to is
 * already there. The calls share one client, and the digests they return are computed from the
 * bytes sent, not taken from the replies.
 */
#include "support/registry_pusher.hpp"

#include <httplib.h>

#include <stdexcept>

#include "platform/sha256.hpp"

namespace ostvane::testing {

struct RegistryPusher::Connection {
  explicit Connection(int port) : client("127.0.0.1", port) {}
  httplib::SSLClient client;
};

RegistryPusher::RegistryPusher(int port, const std::string& caFile)
    : connection_(std::make_unique<Connection>(port)) {
  connection_->client.set_ca_cert_path(caFile.c_str());
  connection_->client.enable_server_certificate_verification(true);
}

// Defined here because unique_ptr needs the complete Connection type to delete it.
RegistryPusher::~RegistryPusher() = default;

// Takes two requests: the POST opens an upload and must answer 202, then the PUT sends the content
// with its digest to the returned location and must answer 201.
std::string RegistryPusher::pushBlob(const std::string& repository, const std::string& content) {
  const std::string digest = sha256Digest(content);
  auto started = connection_->client.Post(("/v2/" + repository + "/blobs/uploads/").c_str());
  if (!started || started->status != 202) throw std::runtime_error("blob upload refused");
  std::string location = started->get_header_value("Location");
  if (auto scheme = location.find("://"); scheme != std::string::npos) location = location.substr(location.find('/', scheme + 3));
  // The location may already carry a query, which has to be kept.
  location += (location.find('?') == std::string::npos ? "?digest=" : "&digest=") + digest;
  auto done = connection_->client.Put(location.c_str(), content, "application/octet-stream");
  if (!done || done->status != 201) throw std::runtime_error("blob upload failed");
  return digest;
}

std::string RegistryPusher::pushManifest(const std::string& repository, const std::string& reference,
                                         const std::string& mediaType, const std::string& body) {
  auto put = connection_->client.Put(("/v2/" + repository + "/manifests/" + reference).c_str(), body, mediaType.c_str());
  if (!put || put->status != 201) {
    // Without a reply there is no body to quote, so the transport error is given instead.
    throw std::runtime_error("manifest push failed: " + (put ? put->body : httplib::to_string(put.error())));
  }
  return sha256Digest(body);
}

std::string RegistryPusher::pushIndex(const std::string& repository, const std::string& tag,
                                      const std::vector<Entry>& entries) {
  std::string body = R"({"schemaVersion":2,"mediaType":"application/vnd.oci.image.index.v1+json","manifests":[)";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    if (i > 0) body += ",";
    // The size and digest must describe the exact bytes that were pushed, which is why Pushed
    // keeps the manifest body. An empty variant leaves the field out.
    body += R"({"mediaType":"application/vnd.oci.image.manifest.v1+json","size":)" +
            std::to_string(e.image.manifestBody.size()) + R"(,"digest":")" + e.image.manifest +
            R"(","platform":{"architecture":")" + e.arch + R"(","os":"linux")" +
            (e.variant.empty() ? "" : R"(,"variant":")" + e.variant + "\"") + "}}";
  }
  body += "]}";
  return pushManifest(repository, tag, "application/vnd.oci.image.index.v1+json", body);
}

RegistryPusher::Pushed RegistryPusher::pushImage(const std::string& repository, const std::string& reference,
                                                 const std::string& arch, const std::string& marker, bool oci) {
  // The values go in without escaping, so arch and marker must not contain quotes or backslashes.
  // The marker appears in both config and layer, so images with different markers get different
  // digests.
  std::string configBody = R"({"architecture":")" + arch + R"(","os":"linux","config":{"Labels":{"m":")" + marker +
                           R"("}},"rootfs":{"type":"layers","diff_ids":[]}})";
  std::string layerBody = "layer of " + marker;
  std::string config = pushBlob(repository, configBody);
  std::string layer = pushBlob(repository, layerBody);
  // The three media types switch together, so a manifest never mixes the two families.
  const std::string type = oci ? "application/vnd.oci.image.manifest.v1+json"
                               : "application/vnd.docker.distribution.manifest.v2+json";
  const std::string configType = oci ? "application/vnd.oci.image.config.v1+json"
                                     : "application/vnd.docker.container.image.v1+json";
  const std::string layerType = oci ? "application/vnd.oci.image.layer.v1.tar+gzip"
                                    : "application/vnd.docker.image.rootfs.diff.tar.gzip";
  std::string body = R"({"schemaVersion":2,"mediaType":")" + type + R"(","config":{"mediaType":")" + configType +
                     R"(","size":)" + std::to_string(configBody.size()) + R"(,"digest":")" + config +
                     R"("},"layers":[{"mediaType":")" + layerType + R"(","size":)" + std::to_string(layerBody.size()) +
                     R"(,"digest":")" + layer + R"("}]})";
  // Without a tag the manifest is pushed by its own digest (an index entry).
  const std::string pushedAs = reference.empty() ? sha256Digest(body) : reference;
  return {config, pushManifest(repository, pushedAs, type, body), body};
}

}  // namespace ostvane::testing
