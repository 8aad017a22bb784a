#include "platform/http_url.hpp"

#include <cctype>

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
  std::string_view rest = url.substr(schemeLength + 1);
  if (!rest.starts_with("//")) return {};
  rest.remove_prefix(2);
  return rest.substr(0, rest.find_first_of("/?#"));
}

}  // namespace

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
