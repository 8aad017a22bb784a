// The HTTP transport over one libcurl easy handle. Every request, and every hop of a redirect,
// starts from curl_easy_reset, which keeps the handle's connection cache, and re-applies the fixed
// options, so nothing of one request (a body, a method, headers) leaks into the next.

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <new>
#include <string>
#include <string_view>

#include "platform/env.hpp"
#include "platform/http.hpp"
#include "platform/http_redirect.hpp"
#include "platform/http_url.hpp"
#include "platform/text.hpp"

namespace ostvane::http {
namespace {

constexpr int kMaxRedirects = 10;

// Whether a request may carry the headers that hold credentials (Authorization, Cookie).
enum class Credentials { sent, withheld };

// One reply and, for a redirect, the absolute URL of its Location (else empty).
struct Reply {
  Response response;
  std::string location;
};

// curl_global_init is not thread-safe and costs start-up time: done once, on first use.
void initialiseOnce() {
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)initialised;
}

struct HeaderList {
  curl_slist* list = nullptr;
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() { curl_slist_free_all(list); }
  void add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
};

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// What one transfer collects through the callbacks.
struct Transfer {
  Response response;
  std::size_t maxBodyBytes = 0;
  bool bodyTooLarge = false;
  bool outOfMemory = false;
};

// Status text from the status line: "HTTP/1.1 401 Unauthorized" gives "401 Unauthorized"; a line
// with no reason phrase at all (HTTP/2) gets the standard one.
std::string statusTextOf(std::string_view line) {
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return {};
  std::string_view status = line.substr(space + 1);
  while (!status.empty() && status.front() == ' ') status.remove_prefix(1);
  if (status.size() == 3 && std::isdigit(static_cast<unsigned char>(status[0])) &&
      std::isdigit(static_cast<unsigned char>(status[1])) && std::isdigit(static_cast<unsigned char>(status[2]))) {
    const int code = (status[0] - '0') * 100 + (status[1] - '0') * 10 + (status[2] - '0');
    const std::string_view phrase = reasonPhrase(code);
    if (!phrase.empty()) return std::string(status) + " " + std::string(phrase);
  }
  return std::string(status);
}

void readHeader(Transfer& transfer, std::string_view line) {
  if (line.starts_with("HTTP/")) {
    // A new reply (after a redirect, a 100 Continue or a proxy's CONNECT): only the last counts.
    transfer.response.headers.clear();
    std::string_view status = line;
    while (!status.empty() && (status.back() == '\r' || status.back() == '\n')) status.remove_suffix(1);
    transfer.response.statusText = statusTextOf(status);
    return;
  }
  const std::size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    transfer.response.headers.push_back(
        {std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
  }
}

// False when the body would pass the limit.
bool appendBody(Transfer& transfer, std::string_view data) {
  if (transfer.response.body.size() + data.size() > transfer.maxBodyBytes) {
    transfer.bodyTooLarge = true;
    return false;
  }
  transfer.response.body.append(data);
  return true;
}

// The callbacks take all they are handed or abort the transfer (by taking less); an allocation
// that fails aborts it too, rather than unwinding through the transfer library's C code.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* context) {
  auto& transfer = *static_cast<Transfer*>(context);
  try {
    readHeader(transfer, std::string_view(data, size * count));
    return size * count;
  } catch (const std::bad_alloc&) {
    transfer.outOfMemory = true;
    return 0;
  }
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* context) {
  auto& transfer = *static_cast<Transfer*>(context);
  try {
    return appendBody(transfer, std::string_view(data, size * count)) ? size * count : 0;
  } catch (const std::bad_alloc&) {
    transfer.outOfMemory = true;
    return 0;
  }
}

// The first of the variables that is set, upper-case form first.
std::string firstSet(const char* upper, const char* lower) {
  if (auto value = env::lookup(upper); value && !value->empty()) return *value;
  return env::get(lower);
}

// The trust store and proxies from the environment (or the configured proxies), read once when
// the transport is made: the service's environment does not change while it runs, and no
// request then repeats the look-ups.
struct FromEnvironment {
  std::string caFile;     // SSL_CERT_FILE
  std::string caDir;      // SSL_CERT_DIR
  std::string httpProxy;  // for http:// targets
  std::string httpsProxy;
  std::string noProxy;    // the hosts reached directly, loopback always among them
};

FromEnvironment readEnvironment(const TransportOptions& options) {
  FromEnvironment from;
  from.caFile = env::get("SSL_CERT_FILE");
  from.caDir = env::get("SSL_CERT_DIR");
  // Proxies are read here rather than by libcurl so that the upper-case names count too.
  if (options.proxy) {
    from.httpProxy = options.proxy->http;
    from.httpsProxy = options.proxy->https;
    from.noProxy = options.proxy->noProxy;
  } else {
    from.httpProxy = firstSet("HTTP_PROXY", "http_proxy");
    from.httpsProxy = firstSet("HTTPS_PROXY", "https_proxy");
    from.noProxy = firstSet("NO_PROXY", "no_proxy");
  }
  if (!options.useProxies || !options.unixSocket.empty()) {
    from.httpProxy.clear();
    from.httpsProxy.clear();
  }
  from.noProxy += from.noProxy.empty() ? "localhost,127.0.0.0/8,::1" : ",localhost,127.0.0.0/8,::1";
  return from;
}

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (text::equalFold(h.name, name)) return h.value;
  }
  return std::nullopt;
}

struct Transport::Impl {
  TransportOptions options;
  FromEnvironment fromEnvironment;
  CURL* handle = nullptr;
  char errorBuffer[CURL_ERROR_SIZE] = {};

  void applyFixedOptions(std::string_view scheme, long timeoutMs);
  // One request and its reply, a redirect not followed; a failure is the reason alone.
  Result<Reply> perform(const Request& request, std::string_view scheme, long timeoutMs, Credentials credentials);
};

void Transport::Impl::applyFixedOptions(std::string_view scheme, long timeoutMs) {
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, timeoutMs);  // 0: no limit
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed by send(), which checks every hop before it is made.
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  const bool verify = options.verification == PeerVerification::on;
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, verify ? 1L : 0L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, verify ? 2L : 0L);

  if (!options.caFile.empty()) {
    // A CA file of its own replaces the system store: the peer is trusted through it alone.
    curl_easy_setopt(handle, CURLOPT_CAINFO, options.caFile.c_str());
    curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
  } else {
    if (!fromEnvironment.caFile.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, fromEnvironment.caFile.c_str());
    if (!fromEnvironment.caDir.empty()) curl_easy_setopt(handle, CURLOPT_CAPATH, fromEnvironment.caDir.c_str());
  }
  if (!options.certFile.empty()) curl_easy_setopt(handle, CURLOPT_SSLCERT, options.certFile.c_str());
  if (!options.keyFile.empty()) curl_easy_setopt(handle, CURLOPT_SSLKEY, options.keyFile.c_str());
  if (!options.unixSocket.empty()) {
    curl_easy_setopt(handle, CURLOPT_UNIX_SOCKET_PATH, options.unixSocket.c_str());
  }

  // The empty text disables libcurl's own reading of the environment.
  const std::string& proxy = scheme == "https" ? fromEnvironment.httpsProxy : fromEnvironment.httpProxy;
  curl_easy_setopt(handle, CURLOPT_PROXY, proxy.c_str());
  if (!proxy.empty() && options.proxy && !options.proxy->username.empty()) {
    curl_easy_setopt(handle, CURLOPT_PROXYUSERNAME, options.proxy->username.c_str());
    curl_easy_setopt(handle, CURLOPT_PROXYPASSWORD, options.proxy->password.c_str());
  }
  curl_easy_setopt(handle, CURLOPT_NOPROXY, fromEnvironment.noProxy.c_str());
}

Result<Reply> Transport::Impl::perform(const Request& request, std::string_view scheme, long timeoutMs,
                                     Credentials credentials) {
  curl_easy_reset(handle);
  applyFixedOptions(scheme, timeoutMs);
  errorBuffer[0] = '\0';
  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());

  // libcurl's own defaults that the server should not see unless asked for.
  bool hasAccept = false;
  bool hasContentType = false;
  HeaderList headers;
  for (const auto& h : request.headers) {
    if (credentials == Credentials::withheld && (text::equalFold(h.name, "Authorization") || text::equalFold(h.name, "Cookie"))) {
      continue;
    }
    hasAccept = hasAccept || text::equalFold(h.name, "Accept");
    hasContentType = hasContentType || text::equalFold(h.name, "Content-Type");
    headers.add(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
  }
  if (!hasAccept) headers.add("Accept:");
  if (!hasContentType) headers.add("Content-Type:");
  headers.add("Expect:");
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.list);

  // POSTFIELDS makes a POST; any other method with a body (a GET too) names itself.
  if (request.method == "HEAD") {
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  } else if (request.method != "POST" && (request.method != "GET" || request.body)) {
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (redirect::sendsBody(request)) {
    const std::string_view body = request.body ? std::string_view(*request.body) : std::string_view();
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
  }

  Transfer transfer;
  transfer.maxBodyBytes = options.maxBodyBytes;
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);

  const CURLcode code = curl_easy_perform(handle);
  if (transfer.outOfMemory) return fail("not enough memory for the reply");
  if (transfer.bodyTooLarge) return fail("reply body exceeds " + std::to_string(options.maxBodyBytes) + " bytes");
  if (code != CURLE_OK) return fail(errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(code));
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  transfer.response.status = static_cast<int>(status);
  char* location = nullptr;
  curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location);
  return Reply{std::move(transfer.response), location != nullptr ? location : ""};
}

Transport::Transport(TransportOptions options) : impl_(std::make_unique<Impl>()) {
  initialiseOnce();
  impl_->options = std::move(options);
  impl_->fromEnvironment = readEnvironment(impl_->options);
  impl_->handle = curl_easy_init();
}

Transport::~Transport() {
  if (impl_->handle != nullptr) curl_easy_cleanup(impl_->handle);
}

Result<Response> Transport::send(const Request& request) {
  const std::string op = url::operationName(request.method) + " \"" + url::redact(request.url) + "\": ";
  auto scheme = url::checkTarget(request.url);
  if (!scheme) return fail(op + scheme.error().message());
  if (impl_->handle == nullptr) return fail(op + "cannot create an HTTP handle");

  // The time limit covers every hop together.
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + impl_->options.timeout;
  const Request* hop = &request;
  Request redirected;  // the request the last redirect led to
  for (int redirects = 0;; ++redirects) {
    long timeoutMs = 0;
    if (impl_->options.timeout.count() > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      timeoutMs = std::max<long>(left.count(), 1);
    }
    // As libcurl does: credentials go only to the origin of the request as asked.
    const Credentials credentials =
        hop == &request || redirect::sameOrigin(hop->url, request.url) ? Credentials::sent : Credentials::withheld;
    auto reply = impl_->perform(*hop, *scheme, timeoutMs, credentials);
    if (!reply) return fail(op + reply.error().message());
    if (!impl_->options.followRedirects || reply->location.empty()) return std::move(reply->response);
    if (redirects == kMaxRedirects) return fail(op + "Maximum (" + std::to_string(kMaxRedirects) + ") redirects followed");
    auto following = redirect::next(*hop, reply->response.status, reply->location);
    if (!following) return fail(op + following.error().message());
    redirected = std::move(*following);
    hop = &redirected;
    scheme = url::checkTarget(hop->url);
  }
}

}  // namespace ostvane::http
