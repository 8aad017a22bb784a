#pragma once
// Pushes to a test registry through its API, as an image build would: blobs by monolithic
// upload, manifests by PUT, over TLS that trusts the test CA. A refused push throws.
//
//   RegistryPusher push(registry.port(), ca.caFile());
//   auto image = push.pushImage("single/app", "1.0", "amd64", "one", false);  // Docker media types

#include <memory>
#include <string>
#include <vector>

namespace ostvane::testing {

class RegistryPusher {
 public:
  struct Pushed {
    std::string config;
    std::string manifest;
    std::string manifestBody;
  };
  RegistryPusher(int port, const std::string& caFile);
  ~RegistryPusher();
  RegistryPusher(const RegistryPusher&) = delete;
  RegistryPusher& operator=(const RegistryPusher&) = delete;

  // Returns the blob's digest.
  std::string pushBlob(const std::string& repository, const std::string& content);
  // Returns the manifest's digest.
  std::string pushManifest(const std::string& repository, const std::string& reference, const std::string& mediaType,
                           const std::string& body);

  // An index of the manifests (pushed before) under the tag; entries are {digest, size, arch, variant}.
  struct Entry {
    Pushed image;
    std::string arch;
    std::string variant;
  };
  std::string pushIndex(const std::string& repository, const std::string& tag, const std::vector<Entry>& entries);

  // A single-platform image: its config (which names the platform) and one layer.
  Pushed pushImage(const std::string& repository, const std::string& reference, const std::string& arch,
                   const std::string& marker, bool oci);

 private:
  struct Connection;
  std::unique_ptr<Connection> connection_;
};

}  // namespace ostvane::testing
