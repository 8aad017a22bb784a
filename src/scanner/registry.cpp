/*
 * Finds the digest a registry holds for a tag, and the configuration digest behind that tag for
 * one platform. Both queries resolve the image name, look in the cache, and otherwise authorize
 * and fetch. When GetRemoteDigest() had to use a GET, it leaves the manifest's body in the cache,
 * and GetConfigDigest() reads that body without fetching it again. If the body is an index,
 * GetConfigDigest() fetches a second manifest, the entry parseManifest() picked for the platform.
 */
#include "scanner/registry.hpp"

#include <fmt/printf.h>

#include "platform/json.hpp"
#include "platform/sha256.hpp"
#include "platform/text.hpp"

namespace ostvane::scanner {
namespace {

constexpr Duration kCacheLife = 5 * kMinute;

std::string cacheKey(const ImageName& image, const std::string& tag) {
  // Built from the resolved name, so "nginx" and "docker.io/nginx" with tag "latest" share the
  // entry "registry-1.docker.io/library/nginx:latest".
  return fmt::sprintf("%s/%s:%s", image.registry, image.repository, tag);
}

std::string readText(const json::Document& object, std::string_view key) {
  json::ObjectReader reader(object);
  std::string value;
  reader.read(key, value);
  // A field that cannot be read gives empty text and no error, so one odd entry does not fail the
  // whole index.
  return reader.ok() ? value : std::string();
}

// The platform entry of an index for this host's image, or empty when there is none. An
// entry without a variant serves any variant and the other way round; an exact one wins.
std::string pickPlatform(const json::Document& manifests, const Platform& platform) {
  // The same defaults as in Platform::str(), so the platform searched for is the one named in the
  // cache and in errors.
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
    // Two empty variants are an exact match as well. For a host with "v8" and entries "" and then
    // "v8", the first is kept as loose and the second returned. For "v7" with just "v6" and "v8"
    // on offer the result is empty.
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
    // Cut from the original text, so later slashes stay: "docker.io/team/app" gives "team/app",
    // while "docker.io/nginx" has two parts and gives "library/nginx".
    std::string rest(name.substr(parts[0].size() + 1));
    if (parts.size() == 2) rest = "library/" + rest;
    return {registry, rest};
  }
  // "registry.local:5000/team/app" is asked at registry.local:5000 for team/app. In "team/app" the
  // first part has neither "." nor ":", so it belongs to the repository on the default registry. A
  // name of one part is not taken for a host, whatever it contains.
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
    // Set even when nothing fits: an empty string means an index without this platform, nullopt a
    // reply that has no "manifests" array. GetConfigDigest() depends on the difference.
    content.indexEntry = pickPlatform(*manifests, platform);
  }
  if (const json::Document* config = reader.find("config"); config != nullptr && config->isObject()) {
    content.configDigest = readText(*config, "digest");
  }
  return content;
}

namespace {

std::unique_ptr<http::Transport> registryTransport(std::optional<http::ProxySettings> proxy) {
  http::TransportOptions options;
  options.proxy = std::move(proxy);
  return std::make_unique<http::Transport>(std::move(options));
}

}  // namespace

RegistryClient::RegistryClient() : RegistryClient(RegistryHosts{}, [] { return Time::now(); }) {}

// Fields are initialized in the order the class declares them, not the order written here. The
// clock and the proxy are copied for the earlier fields and moved into the last one that needs
// them, so reordering the declarations could hand a field a moved-from value.
RegistryClient::RegistryClient(RegistryHosts hosts, Clock clock, std::optional<http::ProxySettings> proxy)
    : hosts_(std::move(hosts)),
      clock_(clock),
      httpClient_(registryTransport(proxy)),
      cache_(clock),
      credentials_(dockerConfigPath()),
      tokenService_(std::move(proxy)),
      tokens_(std::move(clock)) {}

std::string RegistryClient::RegistryOf(const std::string& imageName) const {
  return parseImageName(imageName, hosts_.registry).registry;
}

std::unique_ptr<RegistryClient> NewRegistryClient(std::optional<http::ProxySettings> proxy) {
  return std::make_unique<RegistryClient>(RegistryHosts{}, [] { return Time::now(); }, std::move(proxy));
}

Result<std::string> RegistryClient::GetRemoteDigest(const std::string& imageName, const std::string& tag) {
  const ImageName image = parseImageName(imageName, hosts_.registry);
  const std::string key = cacheKey(image, tag);
  // A hit returns before authorize(), so it costs no request at all.
  if (auto cached = cache_.get(key)) return cached->digest;

  auto authorization = authorize(image);
  if (!authorization) return authorization.error();
  // HEAD first: it does not count as a pull where pulls are rate limited.
  if (std::optional<std::string> digest = headManifestDigest(image, tag, *authorization)) {
    // A HEAD brings no body, so this entry has an empty manifest and a later GetConfigDigest() has
    // to fetch it.
    cache_.set(key, *digest, kCacheLife);
    return *digest;
  }
  // Reached whenever the HEAD gave no digest, for whatever reason; the caller sees the error of
  // this GET, not that of the HEAD.
  auto manifest = fetchManifest(image, tag, *authorization);
  if (!manifest) return wrap("failed to fetch manifest", manifest.error());
  // Kept with the digest: the configuration digest is read from it, not fetched again.
  cache_.set(key, manifest->digest, kCacheLife, std::move(manifest->body));
  return manifest->digest;
}

Result<RegistryClient::ConfigAnswer> RegistryClient::GetConfigDigest(const std::string& imageName,
                                                                     const std::string& tag,
                                                                     const Platform& platform) {
  const ImageName image = parseImageName(imageName, hosts_.registry);
  const std::string key = cacheKey(image, tag);
  const std::string platformName = platform.str();
  auto cached = cache_.get(key);
  // An entry holds the configuration digest of one platform at a time. A question for another
  // platform reads the manifest again and replaces it.
  if (cached && cached->platform == platformName && !cached->configDigest.empty()) {
    return ConfigAnswer{cached->digest, cached->configDigest};
  }

  // The manifest a GET fetched for the digest is the one read; its entry's life stays as it was.
  const bool fetchedNow = !cached || cached->manifest.empty();
  // Authorized at the first request, if one is needed.
  std::optional<std::string> authorization;
  // Shared by both fetches below, so a successful authorization is asked for once. A cached
  // single-platform manifest needs neither fetch and is answered without touching the network.
  auto authorized = [&]() -> Status {
    if (authorization) return ok();
    auto asked = authorize(image);
    if (!asked) return asked.error();
    authorization = std::move(*asked);
    return ok();
  };
  Manifest tagged;
  if (fetchedNow) {
    if (auto ready = authorized(); !ready) return ready.error();
    auto fetched = fetchManifest(image, tag, *authorization);
    if (!fetched) return wrap("failed to fetch manifest", fetched.error());
    tagged = std::move(*fetched);
  } else {
    tagged = Manifest{cached->digest, cached->manifest};
  }

  auto read = parseManifest(tagged.body, platform);
  if (!read) return wrap("failed to fetch manifest", read.error());
  std::string configDigest = read->configDigest;
  if (read->indexEntry) {
    if (read->indexEntry->empty()) {
      return fail(fmt::sprintf("no manifest for platform %s in the image index", platformName));
    }
    if (auto ready = authorized(); !ready) return ready.error();
    // Fetched by the entry's digest in place of a tag. Just its configuration digest is used; the
    // answer and the cache keep the digest of the tag itself.
    auto fetched = fetchManifest(image, *read->indexEntry, *authorization);
    if (!fetched) return wrap("failed to fetch manifest", fetched.error());
    // An index nested in the index is not followed; without a configuration digest of its own it
    // ends in the error below.
    auto entry = parseManifest(fetched->body, platform);
    if (!entry) return wrap("failed to fetch manifest", entry.error());
    configDigest = entry->configDigest;
  }
  if (configDigest.empty()) {
    return wrap("failed to fetch manifest", Error("manifest does not contain a config digest"));
  }
  // Order matters: set() clears the configuration digest and setConfigDigest() needs an entry with
  // this tag digest. Calling set() for a manifest that came from the cache would extend its life.
  if (fetchedNow) cache_.set(key, tagged.digest, kCacheLife, tagged.body);
  cache_.setConfigDigest(key, tagged.digest, platformName, configDigest);
  return ConfigAnswer{tagged.digest, configDigest};
}

}  // namespace ostvane::scanner
