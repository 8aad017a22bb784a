#pragma once
// Which digest a container registry holds for an image name and tag, and the configuration
// digest of that tag for one platform; answers are kept five minutes.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/http.hpp"
#include "platform/time.hpp"

namespace ostvane::scanner {

// The three hosts of the public registry (tests point them at loopback).
struct RegistryHosts {
  std::string registry = "registry-1.docker.io";
  std::string token = "auth.docker.io";
  std::string service = "registry.docker.io";
};

using Clock = std::function<Time()>;

// An image's platform as image inspect gives it; empty fields mean linux/amd64.
struct Platform {
  std::string os;
  std::string architecture;
  std::string variant;
  std::string str() const;  // "linux/arm64/v8", "linux/amd64"
};

class manifestCache {
 public:
  struct cacheEntry {
    std::string digest;        // of the tag: a manifest or an index
    std::string platform;      // which platform configDigest belongs to
    std::string configDigest;  // empty until fetched
    Time expiresAt;
  };

  explicit manifestCache(Clock clock) : clock_(std::move(clock)) {}
  // A live entry; an expired one is deleted and counts as missing.
  std::optional<cacheEntry> get(const std::string& key);
  void set(const std::string& key, const std::string& digest, Duration ttl);
  // Adds the platform's configuration digest to a live entry of that tag digest.
  void setConfigDigest(const std::string& key, const std::string& digest,
                       const std::string& platform, const std::string& configDigest);

 private:
  Clock clock_;
  std::shared_mutex mu_;
  std::map<std::string, cacheEntry> entries_;
};

struct ImageName {
  std::string registry;
  std::string repository;
};
// nginx -> default host, library/nginx; docker.io/x and index.docker.io/x likewise; a first
// part with "." or ":" is a registry host of its own.
ImageName parseImageName(std::string_view name, std::string_view defaultRegistry);

// A manifest reply read for one platform: an index names the entry to fetch for it (empty when
// none fits), a single-platform manifest its configuration digest.
struct ManifestContent {
  std::optional<std::string> indexEntry;
  std::string configDigest;
};
Result<ManifestContent> parseManifest(std::string_view body, const Platform& platform);
// The token of a token service reply: "token", or else "access_token".
Result<std::string> parseTokenResponse(std::string_view body);

class RegistryClient {
 public:
  RegistryClient();
  // proxy: the configuration's, or none for the environment's variables. Nothing else of the
  // transport can be set: a registry's certificate is always verified.
  RegistryClient(RegistryHosts hosts, Clock clock, std::optional<http::ProxySettings> proxy = std::nullopt);

  // The digest the registry holds for the tag (a manifest's or an index's).
  Result<std::string> GetRemoteDigest(const std::string& imageName, const std::string& tag);

  struct ConfigAnswer {
    std::string digest;        // of the tag, as fetched now
    std::string configDigest;  // of the platform's image configuration
  };
  // The configuration digest of the tag's manifest for the platform (through the index).
  Result<ConfigAnswer> GetConfigDigest(const std::string& imageName, const std::string& tag,
                                       const Platform& platform);

 private:
  struct Manifest {
    std::string digest;
    std::string body;
  };
  Result<std::string> getAuthToken(const std::string& registry, const std::string& repository);
  Result<std::string> getDockerHubToken(const std::string& repository);
  // HEAD: the digest header of a 200 answer, or nothing.
  std::optional<std::string> headManifestDigest(const ImageName& image, const std::string& tag,
                                                const std::string& token);
  Result<Manifest> fetchManifest(const ImageName& image, const std::string& reference,
                                 const std::string& token);
  http::Request manifestRequest(const char* method, const ImageName& image,
                                const std::string& reference, const std::string& token) const;

  RegistryHosts hosts_;
  std::unique_ptr<http::Transport> httpClient_;
  manifestCache cache_;
};

std::unique_ptr<RegistryClient> NewRegistryClient(std::optional<http::ProxySettings> proxy = std::nullopt);

}  // namespace ostvane::scanner
