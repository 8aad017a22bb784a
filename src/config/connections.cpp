#include "config/connections.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "platform/http_url.hpp"
#include "platform/os_error.hpp"

namespace ostvane::config {
namespace {

// The transport adds these itself; the package managers get them too, so that no connection
// to this host goes through a proxy.
constexpr const char* kLoopback = "localhost,127.0.0.0/8,::1";

// Longer than any request could wait, and short enough that the deadline arithmetic stays in
// range.
constexpr Duration kLongestTimeout = 365 * 24 * kHour;

// The proxy for one scheme, or empty (with a warning) when the text is no proxy URL.
std::string usableProxy(const std::string& proxy, const char* setting, std::vector<std::string>& warnings) {
  if (proxy.empty()) return {};
  if (auto checked = http::url::checkProxy(proxy); !checked) {
    // The reason never quotes the URL: it may hold a password.
    warnings.push_back(std::string("⚠️  Warning: ") + setting + " not used: " + checked.error().message());
    return {};
  }
  return proxy;
}

// The file's path when it can be opened for reading; otherwise empty, with a warning naming the
// setting and the file.
std::string readableFile(const std::string& path, const char* setting, std::vector<std::string>& warnings) {
  if (path.empty()) return {};
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    warnings.push_back(std::string("⚠️  Warning: ") + setting + " not applied: " +
                       os::pathError("open", path, errno).message());
    return {};
  }
  ::close(fd);
  return path;
}

// Whole milliseconds, rounded up so that a positive limit never becomes "no limit".
std::chrono::milliseconds requestLimit(Duration timeout) {
  if (timeout <= 0) return http::TransportOptions{}.timeout;
  const Duration bounded = std::min(timeout, kLongestTimeout);
  return std::chrono::milliseconds((bounded + 999'999) / 1'000'000);
}

std::string withLoopback(const std::string& noProxy) {
  return noProxy.empty() ? kLoopback : noProxy + "," + kLoopback;
}

}  // namespace

Connections connectionSettings(const Config& cfg) {
  Connections connections;
  std::vector<std::string>& warnings = connections.warnings;

  if (cfg.Proxy.Enabled) {
    const http::ProxySettings proxy{.http = usableProxy(cfg.Proxy.HTTP, "proxy.http", warnings),
                                    .https = usableProxy(cfg.Proxy.HTTPS, "proxy.https", warnings),
                                    .noProxy = cfg.Proxy.NoProxy,
                                    .username = cfg.Proxy.Username,
                                    .password = cfg.Proxy.Password};
    connections.server.proxy = proxy;
    connections.registry.proxy = proxy;
    auto forChildren = [&](const std::string& url) {
      return url.empty() ? url : http::url::proxyWithCredentials(url, proxy.username, proxy.password);
    };
    connections.children = env::ChildProxy{
        .http = forChildren(proxy.http), .https = forChildren(proxy.https), .noProxy = withLoopback(proxy.noProxy)};
  }

  http::TransportOptions& server = connections.server;
  server.timeout = requestLimit(cfg.Network.Timeout);
  server.caFile = readableFile(cfg.TLS.CAFile, "tls.ca_file", warnings);
  server.certFile = readableFile(cfg.TLS.CertFile, "tls.cert_file", warnings);
  server.keyFile = readableFile(cfg.TLS.KeyFile, "tls.key_file", warnings);
  if (cfg.TLS.InsecureSkipVerify) {
    server.verification = http::PeerVerification::off;
    warnings.push_back(
        "⚠️  Warning: tls.insecure_skip_verify is on - the management server's certificate is not verified");
  }
  return connections;
}

}  // namespace ostvane::config
