#pragma once
// Which digest a container registry holds for an image name and tag, and the configuration
// digest of that tag for one platform; answers are kept five minutes. Every registry is asked
// the same way: what its 401 challenge asks for (a token, Basic credentials), with the
// credentials of the Docker client configuration; a registry that limits the agent's requests
// is not asked again in the same scan.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/http.hpp"
#include "platform/time.hpp"
#include "scanner/docker_credentials.hpp"
#include "scanner/registry_auth.hpp"

namespace ostvane::scanner {

// The public registry's host, for names without one (tests point it at loopback); its token
// service is the one its challenge names.
struct RegistryHosts {
  std::string registry = "registry-1.docker.io";
};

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
    std::string manifest;      // the tag's manifest when a GET fetched it for the digest
    Time expiresAt;
  };

  explicit manifestCache(Clock clock) : clock_(std::move(clock)) {}
  // A live entry; an expired one is deleted and counts as missing.
  std::optional<cacheEntry> get(const std::string& key);
  void set(const std::string& key, const std::string& digest, Duration ttl, std::string manifest = {});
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

class RegistryClient {
 public:
  RegistryClient();
  // proxy: the configuration's, or none for the environment's variables. Nothing else of the
  // transport can be set: a registry's certificate is always verified. Credentials come from
  // the Docker client configuration at dockerConfigPath() as it is when the client is made,
  // read again at each scan.
  RegistryClient(RegistryHosts hosts, Clock clock, std::optional<http::ProxySettings> proxy = std::nullopt);

  // A scan starts: registries that limited the last one are asked again (unless the
  // Retry-After they gave has not passed), and credentials are read afresh. Until then a
  // registry that limited the agent is not asked.
  void BeginScan();
  // The registry host an image name is asked at.
  std::string RegistryOf(const std::string& imageName) const;
  // The registry refused the host's credentials in this scan: it is not asked again with them
  // until the next one, so that a wrong password cannot lock the account.
  bool CredentialsRefused(const std::string& registry) const { return refusedCredentials_.contains(registry); }
  // Warning lines about credentials that could not be used (each once a scan), since the last
  // call.
  std::vector<std::string> TakeNotices();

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
  struct RateLimit {
    bool thisScan = false;  // no more requests until the next scan
    Time retryAfter;        // nor before this time
  };

  // The requests below carry the authorization, which a 401 with a new challenge renews.
  // HEAD: the digest header of a 200 answer, or nothing.
  std::optional<std::string> headManifestDigest(const ImageName& image, const std::string& tag,
                                                std::string& authorization);
  Result<Manifest> fetchManifest(const ImageName& image, const std::string& reference, std::string& authorization);
  http::Request manifestRequest(const char* method, const ImageName& image, const std::string& reference) const;

  // The Authorization value the image's registry asks for (empty: none); a rate-limited
  // registry is not asked (a refusal of status 429).
  Result<std::string> authorize(const ImageName& image);
  // The request with the authorization; a 401 with a new challenge is answered once.
  Result<http::Response> send(const ImageName& image, http::Request request, std::string& authorization);
  // What the registry asks for, learnt once from its answer to GET /v2/.
  Result<Challenge> challengeOf(const std::string& registry);
  // The Authorization value for the challenge, or empty for none.
  Result<std::string> authorization(const ImageName& image, const Challenge& challenge);
  // The credentials of the Docker client configuration, read once a scan; a failure to read
  // them is one notice and no credentials.
  std::optional<RegistryCredentials> credentialsFor(const std::string& registry);
  bool rateLimited(const std::string& registry) const;
  void noteRateLimit(const std::string& registry, const http::Response& response);

  RegistryHosts hosts_;
  Clock clock_;
  std::unique_ptr<http::Transport> httpClient_;
  manifestCache cache_;
  DockerCredentials credentials_;
  TokenService tokenService_;
  TokenCache tokens_;
  std::map<std::string, Challenge> challenges_;
  std::map<std::string, std::optional<RegistryCredentials>> scanCredentials_;
  std::map<std::string, RateLimit> rateLimits_;
  std::map<std::string, Error> refusedCredentials_;  // this scan's, with the error of the refusal
  std::vector<std::string> notices_;
};

std::unique_ptr<RegistryClient> NewRegistryClient(std::optional<http::ProxySettings> proxy = std::nullopt);

}  // namespace ostvane::scanner
