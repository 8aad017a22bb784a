#pragma once
// How a registry asks for credentials and what its token service answers: the challenge of a
// 401 reply, the token request at the challenge's realm (with Basic credentials when the host
// has them), and the tokens kept per registry and repository until their life runs out.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/http.hpp"
#include "platform/time.hpp"
#include "scanner/docker_credentials.hpp"

namespace ostvane::scanner {

using Clock = std::function<Time()>;

// What WWW-Authenticate asks for: `Bearer realm="https://auth.example/token",
// service="registry.example",scope="repository:org/app:pull"`, or `Basic realm="x"`.
struct Challenge {
  enum class Scheme { none, basic, bearer };
  Scheme scheme = Scheme::none;
  std::string realm;
  std::string service;
  std::string scope;
};
// Any other scheme, or no header, is none.
Challenge parseChallenge(std::string_view header);

struct TokenReply {
  std::string token;  // "token", or else "access_token"; empty: ask without one
  Duration life = 0;  // "expires_in", 60 s when absent
};
Result<TokenReply> parseTokenResponse(std::string_view body);

// "Basic <base64 of user:password>".
std::string basicAuthorization(const RegistryCredentials& credentials);

// The token services of Bearer challenges, on a transport of their own whose replies are small.
class TokenService {
 public:
  explicit TokenService(std::optional<http::ProxySettings> proxy);
  // A token for the scope, asked at the challenge's realm, which must be https (or http on
  // loopback): with the identity token, or with Basic credentials, or with none.
  Result<TokenReply> fetch(const Challenge& challenge, const std::string& scope,
                           const std::optional<RegistryCredentials>& credentials);

 private:
  http::Transport transport_;
};

// Tokens for a registry and repository until they expire.
class TokenCache {
 public:
  explicit TokenCache(Clock clock) : clock_(std::move(clock)) {}
  std::optional<std::string> get(const std::string& registry, const std::string& repository);
  void set(const std::string& registry, const std::string& repository, std::string token, Duration life);
  void drop(const std::string& registry, const std::string& repository);

 private:
  struct Kept {
    std::string token;
    Time expiresAt;
  };
  Clock clock_;
  std::map<std::string, Kept> tokens_;
};

}  // namespace ostvane::scanner
