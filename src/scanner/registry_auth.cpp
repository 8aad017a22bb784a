/*
 * Turns a registry's authentication challenge into something a request can carry. parseChallenge()
 * splits the challenge into scheme, realm, service and scope. For Bearer, TokenService::fetch()
 * checks the realm, asks it for a token and has parseTokenResponse() read the reply; for Basic,
 * basicAuthorization() builds the header value directly. TokenCache holds tokens by registry and
 * repository until their life runs out. The realm is text sent by the registry, so its check comes
 * before any credentials are put into a request.
 */
#include "scanner/registry_auth.hpp"

#include <fmt/printf.h>

#include "platform/http_url.hpp"
#include "platform/json.hpp"
#include "platform/text.hpp"
#include "scanner/base64.hpp"

namespace ostvane::scanner {
namespace {

constexpr Duration kDefaultTokenLife = 60 * kSecond;
// A longer life than a day is not believed (and cannot overflow).
constexpr std::int64_t kLongestTokenLifeSeconds = 24 * 60 * 60;
// A token is a few kilobytes; a reply of megabytes is refused by the transport.
constexpr std::size_t kTokenReplyLimit = 64 * 1024;

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // std::tolower is undefined for negative values other than EOF, hence the casts for bytes
    // above 0x7f.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

void skipBlanks(std::string_view& s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == ',')) s.remove_prefix(1);
}

// One `name=value` or `name="value"` parameter; false at the end or on a malformed one.
bool nextParameter(std::string_view& s, std::string& name, std::string& value) {
  // Commas count as blanks, which is how the separator left by the previous parameter is skipped.
  // Each success shortens s, so the loop in parseChallenge() comes to an end.
  skipBlanks(s);
  const std::size_t equals = s.find('=');
  if (s.empty() || equals == std::string_view::npos) return false;
  name.assign(text::trimSpace(s.substr(0, equals)));
  s.remove_prefix(equals + 1);
  value.clear();
  // Inside quotes a comma is part of the value: scope="repository:team/app:pull,push" is one
  // parameter. Without quotes the value ends at the comma.
  if (!s.empty() && s.front() == '"') {
    s.remove_prefix(1);
    while (!s.empty() && s.front() != '"') {
      // A backslash makes the next character literal, so "a\"b" in quotes gives a"b. The size
      // check keeps s from running empty before front() is read.
      if (s.front() == '\\' && s.size() > 1) s.remove_prefix(1);
      value += s.front();
      s.remove_prefix(1);
    }
    // The closing quote is missing: this parameter is dropped and parsing ends, while the ones
    // read before it stand.
    if (s.empty()) return false;
    s.remove_prefix(1);
  } else {
    const std::size_t end = s.find(',');
    value.assign(text::trimSpace(s.substr(0, end)));
    s.remove_prefix(end == std::string_view::npos ? s.size() : end);
  }
  return true;
}

// A query value as a URL carries it; the characters of a scope (":" and "/") stay as they are.
std::string queryEscape(std::string_view value) {
  std::string out;
  for (unsigned char c : value) {
    // "&", "=", "+" and blanks are escaped, so a value cannot add a parameter of its own;
    // "pull,push" becomes "pull%2Cpush".
    if (std::isalnum(c) || std::string_view("-._~:/").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += fmt::sprintf("%%%02X", c);
    }
  }
  return out;
}

bool loopbackHost(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  if (!host.starts_with("127.")) return false;
  // The prefix alone is not enough: a name such as "127.example" starts the same way but may
  // resolve to any host. Digits and dots leave just the numeric form.
  return host.find_first_not_of("0123456789.") == std::string_view::npos;
}

// Credentials go only over TLS, or to a token service on this host.
Status checkRealm(const std::string& realm) {
  const Error refused(fmt::sprintf("token realm %s is neither https nor http on loopback", text::quote(realm)));
  auto scheme = http::url::checkTarget(realm);
  if (!scheme) return fail(refused);
  // Relies on checkTarget() having accepted the realm, so that "://" is there to be found.
  std::string_view authority = std::string_view(realm).substr(realm.find("://") + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return fail(refused);
  if (*scheme == "https") return ok();
  std::string_view host = authority;
  if (host.starts_with("[")) {
    // An IPv6 host holds colons itself, so it is cut at the bracket and not at the port's colon.
    // Without a closing bracket npos + 1 is 0, the host is empty and the realm is refused.
    host = host.substr(0, host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  if (*scheme == "http" && loopbackHost(host)) return ok();
  return fail(refused);
}

std::string formField(std::string_view name, std::string_view value) {
  return fmt::sprintf("%s=%s", name, queryEscape(value));
}

}  // namespace

Challenge parseChallenge(std::string_view header) {
  header = text::trimSpace(header);
  // Without a blank the whole header is the scheme and there are no parameters: "Basic" alone is a
  // valid result.
  const std::size_t blank = header.find(' ');
  const std::string_view scheme = header.substr(0, blank);
  Challenge challenge;
  if (equalsIgnoringCase(scheme, "basic")) {
    challenge.scheme = Challenge::Scheme::basic;
  } else if (equalsIgnoringCase(scheme, "bearer")) {
    challenge.scheme = Challenge::Scheme::bearer;
  } else {
    return challenge;
  }
  std::string_view rest = blank == std::string_view::npos ? std::string_view() : header.substr(blank + 1);
  std::string name, value;
  // `Bearer realm="R",service="S"` fills realm and service and leaves scope empty. Parameters with
  // other names are skipped, and of a repeated one the last counts.
  while (nextParameter(rest, name, value)) {
    if (equalsIgnoringCase(name, "realm")) challenge.realm = value;
    if (equalsIgnoringCase(name, "service")) challenge.service = value;
    if (equalsIgnoringCase(name, "scope")) challenge.scope = value;
  }
  // A Bearer challenge without a realm names no token service to ask.
  if (challenge.scheme == Challenge::Scheme::bearer && challenge.realm.empty()) return Challenge{};
  return challenge;
}

Result<TokenReply> parseTokenResponse(std::string_view body) {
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
  // "token" wins when the reply holds both names. The default life of 60 seconds stays when
  // "expires_in" is absent, zero or negative.
  TokenReply reply{.token = token.empty() ? accessToken : token, .life = kDefaultTokenLife};
  // The token goes into a header line: nothing but visible ASCII, so that it cannot end it.
  for (unsigned char c : reply.token) {
    if (c < 0x21 || c > 0x7e) {
      return fail("failed to decode token response: the token holds characters a header cannot carry");
    }
  }
  // Capped before the multiplication, which is what rules out the overflow: 300 gives five
  // minutes, a trillion gives 86,400 seconds.
  if (expiresIn > 0) reply.life = std::min(expiresIn, kLongestTokenLifeSeconds) * kSecond;
  return reply;
}

std::string basicAuthorization(const RegistryCredentials& credentials) {
  return "Basic " + base64Encode(credentials.username + ":" + credentials.password);
}

namespace {

http::TransportOptions tokenTransport(std::optional<http::ProxySettings> proxy) {
  http::TransportOptions options;
  options.proxy = std::move(proxy);
  options.maxBodyBytes = kTokenReplyLimit;
  return options;
}

}  // namespace

TokenService::TokenService(std::optional<http::ProxySettings> proxy) : transport_(tokenTransport(std::move(proxy))) {}

Result<TokenReply> TokenService::fetch(const Challenge& challenge, const std::string& scope,
                                       const std::optional<RegistryCredentials>& credentials) {
  if (auto checked = checkRealm(challenge.realm); !checked) return checked.error();
  http::Request request;
  // An identity token takes precedence over a password when the credentials hold both.
  if (credentials && !credentials->identityToken.empty()) {
    // An identity token is traded for an access token in a form, never in the URL.
    request.method = "POST";
    request.url = challenge.realm;
    request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
    request.body = formField("grant_type", "refresh_token") + "&" + formField("service", challenge.service) + "&" +
                   formField("scope", scope) + "&" + formField("client_id", "ostvane-agent") + "&" +
                   formField("refresh_token", credentials->identityToken);
  } else {
    std::string query;
    if (!challenge.service.empty()) query += "service=" + queryEscape(challenge.service);
    if (!scope.empty()) query += std::string(query.empty() ? "" : "&") + "scope=" + queryEscape(scope);
    request.method = "GET";
    request.url = challenge.realm;
    // A realm may bring a query of its own: after "/token?a=1" the parameters follow with "&",
    // after "/token" with "?".
    if (!query.empty()) request.url += (challenge.realm.find('?') == std::string::npos ? "?" : "&") + query;
    // With an empty password the request goes out without credentials, as it does when there are
    // none.
    if (credentials && !credentials->password.empty()) {
      request.headers.push_back({"Authorization", basicAuthorization(*credentials)});
    }
  }
  auto response = transport_.send(request);
  if (!response) return response.error();
  // The body is set for an identity token and the Authorization header for a password, so this is
  // true exactly when credentials were sent. An anonymous request that gets a 401 is therefore not
  // reported as refused credentials, and after a refusal the reply's body is not quoted.
  const bool sentCredentials = request.body.has_value() || !request.headers.empty();
  if (sentCredentials && (response->status == 401 || response->status == 403)) {
    return Error::refusal(fmt::sprintf("auth request failed with status %d: the credentials were refused",
                                       response->status), response->status);
  }
  if (response->status != 200) {
    return Error::refusal(fmt::sprintf("auth request failed with status %d: %s", response->status,
                                       http::bodyExcerpt(response->body)), response->status);
  }
  return parseTokenResponse(response->body);
}

std::optional<std::string> TokenCache::get(const std::string& registry, const std::string& repository) {
  auto found = tokens_.find(registry + "/" + repository);
  if (found == tokens_.end()) return std::nullopt;
  // A token expiring exactly now is still handed out. An expired one is erased on the way, so the
  // caller sees a plain miss and has to fetch another.
  if (found->second.expiresAt.before(clock_())) {
    tokens_.erase(found);
    return std::nullopt;
  }
  return found->second.token;
}

void TokenCache::set(const std::string& registry, const std::string& repository, std::string token, Duration life) {
  // Replaces an earlier token for the same repository; its life counts from this moment.
  tokens_[registry + "/" + repository] = Kept{std::move(token), clock_().add(life)};
}

void TokenCache::drop(const std::string& registry, const std::string& repository) {
  // Erasing a key that is not there does nothing, so a token may be dropped without checking that
  // one is kept.
  tokens_.erase(registry + "/" + repository);
}

}  // namespace ostvane::scanner
