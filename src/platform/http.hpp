#pragma once
// HTTP over libcurl: one easy handle kept per Transport so connections are reused, a total time
// limit per request (body and redirects included), TLS verified against the system trust store
// (SSL_CERT_FILE and SSL_CERT_DIR honoured) unless told otherwise, redirects followed up to ten with every hop checked
// (http and https only, never from https back to http, a body sent again only to the same scheme,
// host and port, the Authorization and Cookie headers only to the origin first asked), proxies
// from HTTP_PROXY, HTTPS_PROXY, NO_PROXY and their lower-case forms, or from the configuration,
// but never for loopback (these variables and the two above read once, when the transport is made), no
// "Expect: 100-continue", no User-Agent of our own. No global libcurl set-up happens until the
// first Transport is made.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace ostvane::http {

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method;  // "GET", "POST", "HEAD"
  std::string url;
  std::vector<Header> headers;
  std::optional<std::string> body;  // a GET may carry one too
};

struct Response {
  int status = 0;
  // The code, a blank and the reason phrase as sent ("401 Unauthorized"); the standard phrase
  // for the code when the reply has none (HTTP/2).
  std::string statusText;
  std::vector<Header> headers;  // of the final reply, in order
  std::string body;

  // First header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

// Proxies given by the configuration; they replace the environment's variables. An empty URL
// means no proxy for that scheme. The credentials travel only in the proxy's own header, never
// in a URL, so no error text can show them.
struct ProxySettings {
  std::string http;     // for http:// targets
  std::string https;    // for https:// targets (through CONNECT)
  std::string noProxy;  // hosts reached directly, as NO_PROXY lists them
  std::string username;
  std::string password;
  friend bool operator==(const ProxySettings&, const ProxySettings&) = default;
};

enum class PeerVerification { on, off };

struct TransportOptions {
  std::chrono::milliseconds timeout{30'000};
  std::string unixSocket;  // connect through this socket instead of TCP (the container engine)
  std::string caFile;      // trust these CAs instead of the system store
  std::string certFile;    // client certificate and key
  std::string keyFile;
  // off: neither the peer's certificate nor its name is checked (the management server only,
  // when the operator asks for it).
  PeerVerification verification = PeerVerification::on;
  bool followRedirects = true;
  bool useProxies = true;
  std::optional<ProxySettings> proxy;  // none: the environment's variables
  std::size_t maxBodyBytes = std::size_t{32} << 20;  // larger replies fail the request
};

class Transport {
 public:
  explicit Transport(TransportOptions options = {});
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Transport failures name the method and URL, so a log line says which call failed:
  // Post "http://127.0.0.1:1/x": <reason>;
  // a body past the limit: Get "URL": reply body exceeds 33554432 bytes; a reply the process
  // has no memory left for: Get "URL": not enough memory for the reply; a refused redirect:
  // Post "URL": refused redirect to http://host/path: leaves https.
  Result<Response> send(const Request& request);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The standard reason phrase of a status code ("Unauthorized"), empty when unknown.
std::string_view reasonPhrase(int status);

// A reply body as an error quotes it: whole up to 512 bytes; a longer one as its first 512 bytes
// (fewer if that would split a UTF-8 character), "…" and its size, "<text>… (40000 bytes)".
std::string bodyExcerpt(std::string_view body);

}  // namespace ostvane::http
