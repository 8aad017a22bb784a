/*
 * Asks the container engine over HTTP for its containers and for the details of one image.
 * EngineClient::create() turns the settings into a base URL and transport options without
 * connecting. Both queries go through get(), which settles the API version first, with a ping when
 * none was set, and puts it in front of the path. replyBody() then turns a transport error or a
 * status outside 2xx into an Error, and the parse functions read the JSON. The client keeps the
 * version and the transport between requests and has no lock, so calls on one client must not
 * overlap.
 */
#include "scanner/docker_engine.hpp"

#include <fmt/printf.h>

#include "platform/env.hpp"
#include "platform/files.hpp"
#include "platform/json.hpp"
#include "platform/text.hpp"

namespace ostvane::scanner {
namespace {

// A path segment of an engine request: unreserved characters and the sub-delimiters a path may
// hold stay, everything else is %XX, so an image reference can never reach another endpoint.
std::string escapePath(std::string_view segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Taken as unsigned bytes: with a signed char, a byte above 0x7f would make c >> 4 negative and
  // index outside kHex. A character of several UTF-8 bytes becomes several escapes.
  for (unsigned char c : segment) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                std::string_view("-_.~$&+,/:;=@").find(static_cast<char>(c)) != std::string_view::npos;
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High half first: "?" is 0x3F and gives %3F, so it cannot start a query. "%" is not kept
      // either, so text that is already escaped gets escaped again.
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
    }
  }
  return out;
}

// Each dot-separated part compared as a number (a part that is not one counts as 0).
int compareVersions(std::string_view a, std::string_view b) {
  auto as = text::split(a, ".");
  auto bs = text::split(b, ".");
  // Runs to the end of the longer version with missing parts as 0, so "1.44" equals "1.44.0".
  // Compared as numbers, 1.9 is below 1.24; compared as text it would be above.
  for (std::size_t i = 0; i < std::max(as.size(), bs.size()); ++i) {
    std::int64_t x = i < as.size() ? text::parseInt(as[i]).value_or(0) : 0;
    std::int64_t y = i < bs.size() ? text::parseInt(bs[i]).value_or(0) : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// The engine's own refusal: its JSON "message", or the body as sent.
Error daemonError(const http::Response& response) {
  std::string message = response.body;
  // The body stands unless it is a JSON object with a readable, non-empty "message", so a
  // plain-text error page still reaches the user.
  if (auto doc = json::parseFirst(response.body); doc && doc->isObject()) {
    json::ObjectReader reader(*doc);
    std::string text;
    reader.read("message", text);
    if (reader.ok() && !text.empty()) message = text;
  }
  return Error(fmt::sprintf("Error response from daemon: %s", http::bodyExcerpt(text::trimSpace(message))));
}

http::Request getRequest(std::string url) {
  http::Request request;
  request.method = "GET";
  request.url = std::move(url);
  return request;
}

// Takes the result by value so that the body can be moved out. The transport error has to be ruled
// out before the status is looked at, since a failed result holds no response.
Result<std::string> replyBody(Result<http::Response> response) {
  if (!response) return response.error();
  if (response->status < 200 || response->status > 299) return daemonError(*response);
  return std::move(response->body);
}

}  // namespace

EngineSettings engineSettingsFromEnv() {
  EngineSettings settings;
  if (std::string host = env::get("DOCKER_HOST"); !host.empty()) settings.host = host;
  settings.apiVersion = env::get("DOCKER_API_VERSION");
  settings.certPath = env::get("DOCKER_CERT_PATH");
  if (settings.certPath.empty() && !env::get("DOCKER_TLS_VERIFY").empty()) {
    settings.certPath = env::get("HOME") + "/.docker";
  }
  return settings;
}

std::string negotiatedVersion(std::string_view engineVersion) {
  if (engineVersion.empty()) engineVersion = kOldestAPIVersion;
  // "1.43" stays "1.43", "1.60" becomes "1.51", and an empty version becomes "1.24". There is no
  // lower bound: an engine that names "1.12" is spoken to in 1.12.
  return std::string(compareVersions(engineVersion, kNewestAPIVersion) < 0 ? engineVersion : kNewestAPIVersion);
}

Result<std::unique_ptr<EngineClient>> EngineClient::create(const EngineSettings& settings) {
  const std::string& host = settings.host;
  http::TransportOptions options;
  options.timeout = std::chrono::milliseconds{0};  // engine calls have no time limit
  options.followRedirects = false;
  options.useProxies = false;
  std::string baseURL;
  if (host.starts_with("unix://") && host.size() > 7) {
    options.unixSocket = host.substr(7);
    baseURL = "http://localhost";
  } else if (host.starts_with("tcp://") && host.size() > 6 && host.find('/', 6) == std::string::npos) {
    std::string address = host.substr(6);
    const bool tls = !settings.certPath.empty();
    if (address.find(':') == std::string::npos) address += tls ? ":2376" : ":2375";
    if (tls) {
      // Always verified against the given CA, whether or not DOCKER_TLS_VERIFY is set.
      options.caFile = settings.certPath + "/ca.pem";
      options.certFile = settings.certPath + "/cert.pem";
      options.keyFile = settings.certPath + "/key.pem";
      // The contents are dropped, as the transport is given the paths. Reading the files here
      // makes a missing one fail at creation with its name, not at the first request.
      for (const std::string* file : {&options.caFile, &options.certFile, &options.keyFile}) {
        if (auto read = files::readFile(*file); !read) {
          return fail(fmt::sprintf("could not read TLS file %s: %s", *file, read.error().message()));
        }
      }
    }
    baseURL = (tls ? "https://" : "http://") + address;
  } else {
    return fail(fmt::sprintf("unable to parse docker host `%s`", host));
  }
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<EngineClient>(new EngineClient(std::move(baseURL), std::move(options), settings.apiVersion));
}

EngineClient::EngineClient(std::string baseURL, http::TransportOptions options, std::string version)
    : baseURL_(std::move(baseURL)),
      options_(std::move(options)),
      version_(std::move(version)) {}

http::Transport& EngineClient::transport() {
  if (!transport_) transport_ = std::make_unique<http::Transport>(options_);
  return *transport_;
}

Status EngineClient::Ping() {
  // The one request without a version in its path, since its answer is what settles the version.
  auto response = transport().send(getRequest(baseURL_ + "/_ping"));
  if (!response) return response.error();
  if (response->status != 200) return daemonError(*response);
  // A version set by DOCKER_API_VERSION or by an earlier ping is kept. After a failed ping
  // version_ is still empty, so the next request pings again.
  if (version_.empty()) version_ = negotiatedVersion(response->header("API-Version").value_or(""));
  return ok();
}

Status EngineClient::negotiate() {
  if (!version_.empty()) return ok();
  return Ping();
}

Result<http::Response> EngineClient::get(const std::string& path) {
  // Has to come before the URL is built: with version_ still empty the path would begin with
  // "/v/".
  if (auto negotiated = negotiate(); !negotiated) return negotiated.error();
  return transport().send(getRequest(baseURL_ + "/v" + version_ + path));
}

Result<std::vector<ContainerSummary>> EngineClient::ContainerList() {
  auto body = replyBody(get("/containers/json?all=1"));
  if (!body) return body.error();
  return parseContainerList(*body);
}

Result<ImageDetails> EngineClient::ImageInspect(const std::string& reference) {
  auto body = replyBody(get("/images/" + escapePath(reference) + "/json"));
  if (!body) return body.error();
  return parseImageDetails(*body);
}

Result<std::vector<ContainerSummary>> parseContainerList(std::string_view body) {
  auto doc = json::parseFirst(body);
  if (!doc) return doc.error();
  if (!doc->isArray()) return fail("invalid container list: not a JSON array");
  std::vector<ContainerSummary> containers;
  for (const json::Document& entry : doc->items()) {
    json::ObjectReader reader(entry);
    ContainerSummary container;
    json::StringList names;
    reader.read("Id", container.ID);
    reader.read("Names", names);
    reader.read("Image", container.Image);
    reader.read("State", container.State);
    // One entry that cannot be read fails the whole list; a partial list is not returned.
    if (!reader.ok()) return reader.error();
    container.Names = names.value_or(std::vector<std::string>{});
    containers.push_back(std::move(container));
  }
  return containers;
}

Result<ImageDetails> parseImageDetails(std::string_view body) {
  auto doc = json::parseFirst(body);
  if (!doc) return doc.error();
  json::ObjectReader reader(*doc);
  ImageDetails image;
  json::StringList repoDigests;
  reader.read("Id", image.ID);
  reader.read("Created", image.Created);
  reader.read("RepoDigests", repoDigests);
  reader.read("Os", image.Os);
  reader.read("Architecture", image.Architecture);
  reader.read("Variant", image.Variant);
  if (!reader.ok()) return reader.error();
  image.RepoDigests = repoDigests.value_or(std::vector<std::string>{});
  return image;
}

}  // namespace ostvane::scanner
