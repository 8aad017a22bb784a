/*
 * Splits URLs to check them, to hide a password or to put credentials in. Request URLs are cut by
 * hand: schemeOf runs first and authorityOf takes the length it found, so redact and checkTarget
 * also cope with text that is no URL. Proxy URLs go through libcurl: parseProxy makes a handle,
 * and checkProxy and proxyWithCredentials read its pieces with part. Nothing is kept between
 * calls.
 */
#include "platform/http_url.hpp"

#include <curl/curl.h>

#include <array>
#include <cctype>
#include <memory>

namespace ostvane::http::url {
namespace {

// The scheme before the first ':', empty when the text does not start with one.
std::string schemeOf(std::string_view url) {
  for (std::size_t i = 0; i < url.size(); ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    if (std::isalpha(c)) continue;
    if (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.')) continue;
    if (c == ':' && i > 0) {
      std::string scheme(url.substr(0, i));
      for (char& ch : scheme) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      return scheme;
    }
    return {};
  }
  return {};
}

// The authority ("user:pass@host:port") after "scheme://", empty when there is none.
std::string_view authorityOf(std::string_view url, std::size_t schemeLength) {
  // Needs the length of a non-empty scheme from schemeOf: the ':' is then at that index, so substr
  // stays in range.
  std::string_view rest = url.substr(schemeLength + 1);
  if (!rest.starts_with("//")) return {};
  rest.remove_prefix(2);
  return rest.substr(0, rest.find_first_of("/?#"));
}

struct UrlHandleFree {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleFree>;

// libcurl's own parser, so that what is accepted here is what the transfer connects to.
UrlHandle parseProxy(std::string_view proxy) {
  UrlHandle handle(curl_url());
  if (!handle) return handle;
  // Without a scheme the transfer takes a proxy as http (the parser's own default is https).
  const std::string url = proxy.find("://") == std::string_view::npos ? "http://" + std::string(proxy) : std::string(proxy);
  // The flag lets through schemes this libcurl does not support, so checkProxy's own list decides
  // and can name the scheme it refuses.
  if (curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) handle.reset();
  return handle;
}

std::string part(CURLU* handle, CURLUPart which, unsigned flags = 0) {
  // libcurl allocates the text, so it is copied and released with curl_free. An absent part reads
  // as empty, just like a failed call.
  char* value = nullptr;
  if (curl_url_get(handle, which, &value, flags) != CURLUE_OK) return {};
  std::string text(value);
  curl_free(value);
  return text;
}

}  // namespace

Status checkProxy(std::string_view proxy) {
  if (proxy.empty()) return fail("no proxy URL");
  UrlHandle parsed = parseProxy(proxy);
  if (!parsed) return fail("not a URL");
  constexpr std::array<std::string_view, 6> kSchemes = {"http", "https", "socks4", "socks4a", "socks5", "socks5h"};
  const std::string scheme = part(parsed.get(), CURLUPART_SCHEME);
  bool known = false;
  for (std::string_view s : kSchemes) known = known || scheme == s;
  if (!known) return fail("unsupported proxy scheme \"" + scheme + "\"");
  if (part(parsed.get(), CURLUPART_HOST).empty()) return fail("no host");
  const std::string path = part(parsed.get(), CURLUPART_PATH);
  const bool bare = (path.empty() || path == "/") && part(parsed.get(), CURLUPART_QUERY).empty() &&
                    part(parsed.get(), CURLUPART_FRAGMENT).empty();
  if (!bare) return fail("a path, query or fragment after the host");
  return ok();
}

std::string proxyWithCredentials(std::string_view proxy, std::string_view username, std::string_view password) {
  if (username.empty()) return std::string(proxy);
  UrlHandle parsed = parseProxy(proxy);
  if (!parsed) return std::string(proxy);
  // Encoding keeps delimiters in a credential from splitting the URL: the user "a@b" goes in as
  // "a%40b".
  curl_url_set(parsed.get(), CURLUPART_USER, std::string(username).c_str(), CURLU_URLENCODE);
  curl_url_set(parsed.get(), CURLUPART_PASSWORD, std::string(password).c_str(), CURLU_URLENCODE);
  return part(parsed.get(), CURLUPART_URL);
}

std::string operationName(std::string_view method) {
  std::string name(method);
  for (std::size_t i = 1; i < name.size(); ++i) {
    name[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
  }
  return name;
}

std::string redact(std::string_view url) {
  const std::string scheme = schemeOf(url);
  if (scheme.empty()) return std::string(url);
  const std::string_view authority = authorityOf(url, scheme.size());
  // The last '@' ends the userinfo, so a password with a raw '@' is hidden whole: "u:p@q@h" has
  // the userinfo "u:p@q".
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  const std::string_view userinfo = authority.substr(0, at);
  const std::size_t colon = userinfo.find(':');
  if (colon == std::string_view::npos) return std::string(url);
  const std::size_t start = static_cast<std::size_t>(userinfo.data() - url.data());
  std::string out(url.substr(0, start + colon + 1));
  out += "***";
  out += url.substr(start + at);
  return out;
}

Result<std::string> checkTarget(std::string_view url) {
  std::string scheme = schemeOf(url);
  if (scheme != "http" && scheme != "https") {
    return fail("unsupported protocol scheme \"" + scheme + "\"");
  }
  std::string_view authority = authorityOf(url, scheme.size());
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  if (authority.empty() || authority.front() == ':') return fail("http: no Host in request URL");
  return scheme;
}

}  // namespace ostvane::http::url
