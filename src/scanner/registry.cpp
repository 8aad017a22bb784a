#include "scanner/registry.hpp"

#include <fmt/printf.h>

#include "platform/json.hpp"
#include "platform/sha256.hpp"
#include "platform/text.hpp"

namespace ostvane::scanner {
namespace {

constexpr Duration kCacheLife = 5 * kMinute;

// Every form a tag may be served in: a registry refuses an index to a client that accepts
// only the single-platform manifest.
constexpr const char* kManifestTypes =
    "application/vnd.docker.distribution.manifest.v2+json, "
    "application/vnd.docker.distribution.manifest.list.v2+json, "
    "application/vnd.oci.image.manifest.v1+json, "
    "application/vnd.oci.image.index.v1+json";

std::string cacheKey(const ImageName& image, const std::string& tag) {
  return fmt::sprintf("%s/%s:%s", image.registry, image.repository, tag);
}

std::string readText(const json::Document& object, std::string_view key) {
  json::ObjectReader reader(object);
  std::string value;
  reader.read(key, value);
  return reader.ok() ? value : std::string();
}

// The platform entry of an index for this host's image, or empty when there is none. An
// entry without a variant serves any variant and the other way round; an exact one wins.
std::string pickPlatform(const json::Document& manifests, const Platform& platform) {
  const std::string os = platform.os.empty() ? "linux" : platform.os;
  const std::string arch = platform.architecture.empty() ? "amd64" : platform.architecture;
  std::string loose;
  for (const json::Document& entry : manifests.items()) {
    json::ObjectReader reader(entry);
    const json::Document* described = reader.find("platform");
    if (!reader.ok() || described == nullptr || !described->isObject()) continue;
    if (readText(*described, "os") != os || readText(*described, "architecture") != arch) continue;
    const std::string variant = readText(*described, "variant");
    const std::string digest = readText(entry, "digest");
    if (variant == platform.variant) return digest;
    if (loose.empty() && (variant.empty() || platform.variant.empty())) loose = digest;
  }
  return loose;
}

}  // namespace

std::string Platform::str() const {
  std::string out = (os.empty() ? "linux" : os) + "/" + (architecture.empty() ? "amd64" : architecture);
  if (!variant.empty()) out += "/" + variant;
  return out;
}

ImageName parseImageName(std::string_view name, std::string_view defaultRegistry) {
  auto parts = text::split(name, "/");
  const std::string registry(defaultRegistry);
  if (parts.size() > 1 && (parts[0] == "docker.io" || parts[0] == "index.docker.io")) {
    std::string rest(name.substr(parts[0].size() + 1));
    if (parts.size() == 2) rest = "library/" + rest;
    return {registry, rest};
  }
  if (parts.size() > 1 && parts[0].find_first_of(".:") != std::string_view::npos) {
    return {std::string(parts[0]), std::string(name.substr(parts[0].size() + 1))};
  }
  if (parts.size() == 1) return {registry, "library/" + std::string(name)};
  return {registry, std::string(name)};
}

Result<ManifestContent> parseManifest(std::string_view body, const Platform& platform) {
  auto doc = json::parseFirst(body);
  if (!doc) return wrap("failed to decode manifest", doc.error());
  if (!doc->isObject()) return fail("failed to decode manifest: not a JSON object");
  ManifestContent content;
  json::ObjectReader reader(*doc);
  if (const json::Document* manifests = reader.find("manifests"); manifests != nullptr && manifests->isArray()) {
    content.indexEntry = pickPlatform(*manifests, platform);
  }
  if (const json::Document* config = reader.find("config"); config != nullptr && config->isObject()) {
    content.configDigest = readText(*config, "digest");
  }
  return content;
}

Result<std::string> parseTokenResponse(std::string_view body) {
  auto doc = json::parseFirst(body);
  if (!doc) return wrap("failed to decode token response", doc.error());
  json::ObjectReader reader(*doc);
  std::string token, accessToken;
  std::int64_t expiresIn = 0;
  Time issued;
  reader.read("token", token);
  reader.read("access_token", accessToken);
  reader.read("expires_in", expiresIn);
  reader.read("issued_at", issued);
  if (!reader.ok()) return wrap("failed to decode token response", reader.error());
  return token.empty() ? accessToken : token;
}

namespace {

std::unique_ptr<http::Transport> registryTransport(std::optional<http::ProxySettings> proxy) {
  http::TransportOptions options;
  options.proxy = std::move(proxy);
  return std::make_unique<http::Transport>(std::move(options));
}

}  // namespace

RegistryClient::RegistryClient() : RegistryClient(RegistryHosts{}, [] { return Time::now(); }) {}

RegistryClient::RegistryClient(RegistryHosts hosts, Clock clock, std::optional<http::ProxySettings> proxy)
    : hosts_(std::move(hosts)), httpClient_(registryTransport(std::move(proxy))), cache_(std::move(clock)) {}

std::unique_ptr<RegistryClient> NewRegistryClient(std::optional<http::ProxySettings> proxy) {
  return std::make_unique<RegistryClient>(RegistryHosts{}, [] { return Time::now(); }, std::move(proxy));
}

Result<std::string> RegistryClient::GetRemoteDigest(const std::string& imageName, const std::string& tag) {
  const ImageName image = parseImageName(imageName, hosts_.registry);
  const std::string key = cacheKey(image, tag);
  if (auto cached = cache_.get(key)) return cached->digest;

  auto token = getAuthToken(image.registry, image.repository);
  if (!token) return wrap("failed to get auth token", token.error());
  // HEAD first: it does not count as a pull where pulls are rate limited.
  std::optional<std::string> digest = headManifestDigest(image, tag, *token);
  if (!digest) {
    auto manifest = fetchManifest(image, tag, *token);
    if (!manifest) return wrap("failed to fetch manifest", manifest.error());
    digest = std::move(manifest->digest);
  }
  cache_.set(key, *digest, kCacheLife);
  return *digest;
}

Result<RegistryClient::ConfigAnswer> RegistryClient::GetConfigDigest(const std::string& imageName,
                                                                     const std::string& tag,
                                                                     const Platform& platform) {
  const ImageName image = parseImageName(imageName, hosts_.registry);
  const std::string key = cacheKey(image, tag);
  const std::string platformName = platform.str();
  if (auto cached = cache_.get(key); cached && cached->platform == platformName && !cached->configDigest.empty()) {
    return ConfigAnswer{cached->digest, cached->configDigest};
  }

  auto token = getAuthToken(image.registry, image.repository);
  if (!token) return wrap("failed to get auth token", token.error());
  auto tagged = fetchManifest(image, tag, *token);
  if (!tagged) return wrap("failed to fetch manifest", tagged.error());

  auto read = parseManifest(tagged->body, platform);
  if (!read) return wrap("failed to fetch manifest", read.error());
  std::string configDigest = read->configDigest;
  if (read->indexEntry) {
    if (read->indexEntry->empty()) {
      return fail(fmt::sprintf("no manifest for platform %s in the image index", platformName));
    }
    auto fetched = fetchManifest(image, *read->indexEntry, *token);
    if (!fetched) return wrap("failed to fetch manifest", fetched.error());
    auto entry = parseManifest(fetched->body, platform);
    if (!entry) return wrap("failed to fetch manifest", entry.error());
    configDigest = entry->configDigest;
  }
  if (configDigest.empty()) {
    return wrap("failed to fetch manifest", Error("manifest does not contain a config digest"));
  }
  cache_.set(key, tagged->digest, kCacheLife);
  cache_.setConfigDigest(key, tagged->digest, platformName, configDigest);
  return ConfigAnswer{tagged->digest, configDigest};
}

Result<std::string> RegistryClient::getAuthToken(const std::string& registry, const std::string& repository) {
  // Other registries are asked without credentials.
  if (registry != hosts_.registry) return std::string();
  return getDockerHubToken(repository);
}

Result<std::string> RegistryClient::getDockerHubToken(const std::string& repository) {
  const std::string url = fmt::sprintf("https://%s/token?service=%s&scope=repository:%s:pull", hosts_.token,
                                       hosts_.service, repository);
  http::Request request;
  request.method = "GET";
  request.url = url;
  auto response = httpClient_->send(request);
  if (!response) return response.error();
  if (response->status != 200) {
    return fail(fmt::sprintf("auth request failed with status %d: %s", response->status,
                             http::bodyExcerpt(response->body)));
  }
  return parseTokenResponse(response->body);
}

http::Request RegistryClient::manifestRequest(const char* method, const ImageName& image,
                                              const std::string& reference, const std::string& token) const {
  http::Request request{
      .method = method,
      .url = fmt::sprintf("https://%s/v2/%s/manifests/%s", image.registry, image.repository, reference),
      .headers = {{"Accept", kManifestTypes}},
      .body = std::nullopt,
  };
  if (!token.empty()) request.headers.push_back({"Authorization", "Bearer " + token});
  return request;
}

std::optional<std::string> RegistryClient::headManifestDigest(const ImageName& image, const std::string& tag,
                                                              const std::string& token) {
  auto response = httpClient_->send(manifestRequest("HEAD", image, tag, token));
  if (!response || response->status != 200) return std::nullopt;
  std::string digest = response->header("Docker-Content-Digest").value_or("");
  if (digest.empty()) return std::nullopt;
  return digest;
}

Result<RegistryClient::Manifest> RegistryClient::fetchManifest(const ImageName& image, const std::string& reference,
                                                               const std::string& token) {
  auto response = httpClient_->send(manifestRequest("GET", image, reference, token));
  if (!response) return response.error();
  if (response->status == 429) return fail("rate limited by registry (429 Too Many Requests)");
  if (response->status == 401) {
    return fail(fmt::sprintf("unauthorized: authentication failed for %s/%s:%s", image.registry,
                             image.repository, reference));
  }
  if (response->status != 200) {
    return fail(fmt::sprintf("manifest request failed with status %d: %s", response->status,
                             http::bodyExcerpt(response->body)));
  }
  std::string digest = response->header("Docker-Content-Digest").value_or("");
  // Without the header the manifest's digest is that of the bytes served.
  if (digest.empty()) digest = sha256Digest(response->body);
  return Manifest{std::move(digest), std::move(response->body)};
}

}  // namespace ostvane::scanner
