#pragma once
// A client of the container engine's HTTP API: over its unix socket or TCP (with TLS and client
// certificates), with the API version taken from DOCKER_API_VERSION or negotiated through the
// engine's ping.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/http.hpp"

namespace ostvane::scanner {

struct ContainerSummary {
  std::string ID;
  std::vector<std::string> Names;  // as the engine gives them, each beginning with "/"
  std::string Image;               // the reference the container was created from
  std::string State;               // running, exited, ...
};

struct ImageDetails {
  std::string ID;       // sha256:<hex> of the image configuration (or manifest, on some stores)
  std::string Created;  // as the engine reports it
  std::vector<std::string> RepoDigests;  // name@sha256:<hex>
  std::string Os;
  std::string Architecture;
  std::string Variant;
};

// Where and how to reach the engine, from DOCKER_HOST, DOCKER_API_VERSION, DOCKER_CERT_PATH and
// DOCKER_TLS_VERIFY.
struct EngineSettings {
  std::string host = "unix:///var/run/docker.sock";
  std::string apiVersion;  // empty: negotiated
  std::string certPath;    // ca.pem, cert.pem, key.pem; TLS over tcp:// when set
};
EngineSettings engineSettingsFromEnv();

// The newest API version this client speaks, and the one assumed when the engine names none.
inline constexpr std::string_view kNewestAPIVersion = "1.51";
inline constexpr std::string_view kOldestAPIVersion = "1.24";

class EngineClient {
 public:
  // Fails on a host this client cannot reach ("unable to parse docker host `...`").
  static Result<std::unique_ptr<EngineClient>> create(const EngineSettings& settings);

  Status Ping();
  // All containers, running or not, in the engine's order.
  Result<std::vector<ContainerSummary>> ContainerList();
  Result<ImageDetails> ImageInspect(const std::string& reference);

  // The version in use once settled (empty before the first request when negotiating).
  const std::string& apiVersion() const { return version_; }

 private:
  EngineClient(std::string baseURL, http::TransportOptions options, std::string version);
  Result<http::Response> get(const std::string& path);
  Status negotiate();
  http::Transport& transport();

  std::string baseURL_;
  http::TransportOptions options_;
  // Made at the first request: the check-in loop keeps this client from its start, and most of
  // its cycles never scan, so an idle agent holds no handle for the engine.
  std::unique_ptr<http::Transport> transport_;
  std::string version_;
};

// Readers of the bodies of the container list and image inspect replies.
Result<std::vector<ContainerSummary>> parseContainerList(std::string_view body);
Result<ImageDetails> parseImageDetails(std::string_view body);

// The lower of the engine's version ("" meaning 1.24) and the newest this client speaks.
std::string negotiatedVersion(std::string_view engineVersion);

}  // namespace ostvane::scanner
