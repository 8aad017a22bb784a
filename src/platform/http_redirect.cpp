#include "platform/http_redirect.hpp"

#include <curl/curl.h>

#include <optional>

#include "platform/http_url.hpp"
#include "platform/text.hpp"

namespace ostvane::http::redirect {
namespace {

struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const Origin&) const = default;
};

// libcurl's own URL parser, so that the origin compared is the one it connects to.
std::optional<Origin> originOf(std::string_view url) {
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return std::nullopt;
  std::optional<Origin> origin;
  if (curl_url_set(parsed, CURLUPART_URL, std::string(url).c_str(), 0) == CURLUE_OK) {
    char* parts[3] = {};
    const bool complete = curl_url_get(parsed, CURLUPART_SCHEME, &parts[0], 0) == CURLUE_OK &&
                          curl_url_get(parsed, CURLUPART_HOST, &parts[1], 0) == CURLUE_OK &&
                          curl_url_get(parsed, CURLUPART_PORT, &parts[2], CURLU_DEFAULT_PORT) == CURLUE_OK;
    if (complete) origin = Origin{text::toLower(parts[0]), text::toLower(parts[1]), parts[2]};
    for (char* part : parts) curl_free(part);
  }
  curl_url_cleanup(parsed);
  return origin;
}

bool isHttps(std::string_view url) {
  auto scheme = url::checkTarget(url);
  return scheme && *scheme == "https";
}

}  // namespace

bool sendsBody(const Request& request) { return request.body.has_value() || request.method == "POST"; }

bool sameOrigin(std::string_view a, std::string_view b) {
  const auto first = originOf(a);
  return first && first == originOf(b);
}

Result<Request> next(const Request& current, int status, std::string_view target) {
  const std::string refused = "refused redirect to " + url::redact(target) + ": ";
  if (auto scheme = url::checkTarget(target); !scheme) return fail(refused + scheme.error().message());
  // Once a request went out over TLS, nothing that follows from it may travel in clear text.
  if (isHttps(current.url) && !isHttps(target)) return fail(refused + "leaves https");

  Request following = current;
  following.url = std::string(target);
  if (status == 301 || status == 302 || status == 303) {
    if (following.method == "POST") following.method = "GET";
    following.body.reset();
  }
  // A body (a refresh token, a report) goes only where the first request sent it.
  if (sendsBody(following) && !sameOrigin(current.url, target)) {
    return fail(refused + "would re-send the request body to another origin");
  }
  return following;
}

}  // namespace ostvane::http::redirect
