// The requests of the registry client: each with the authorization its registry asks for, and
// none to a registry that is limiting the agent's requests.
#include <fmt/printf.h>

#include "platform/sha256.hpp"
#include "platform/text.hpp"
#include "scanner/registry.hpp"

namespace ostvane::scanner {
namespace {

// Every form a tag may be served in: a registry refuses an index to a client that accepts
// only the single-platform manifest.
constexpr const char* kManifestTypes =
    "application/vnd.docker.distribution.manifest.v2+json, "
    "application/vnd.docker.distribution.manifest.list.v2+json, "
    "application/vnd.oci.image.manifest.v1+json, "
    "application/vnd.oci.image.index.v1+json";

// A Retry-After longer than a day is not believed.
constexpr std::int64_t kLongestRetryAfterSeconds = 24 * 60 * 60;

// Used both when the registry has just answered 429 and when a request is held back without being
// sent, so either way the error carries status 429.
const char* const kRateLimited = "rate limited by registry (429 Too Many Requests)";

// "RateLimit-Remaining: 0" or "0;w=21600": nothing left in the window.
bool nothingRemaining(const http::Response& response) {
  auto remaining = response.header("RateLimit-Remaining");
  if (!remaining) return false;
  // "0;w=21600" is cut at the semicolon to "0" and counts as used up; "10;w=21600" holds a digit
  // other than 0 and does not. Without a semicolon find gives npos and substr keeps the whole
  // value.
  std::string_view count = text::trimSpace(std::string_view(*remaining).substr(0, remaining->find(';')));
  return !count.empty() && count.find_first_not_of('0') == std::string_view::npos;
}

// Retry-After in seconds; its date form is not read (the limit then lasts the scan).
std::int64_t retryAfterSeconds(const http::Response& response) {
  auto value = response.header("Retry-After");
  if (!value) return 0;
  std::string_view digits = text::trimSpace(*value);
  // Nine digits at most keep stoll within range. Anything else gives 0, which noteRateLimit takes
  // as no deadline, while "172800" passes and is cut to 86400.
  if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string_view::npos) return 0;
  return std::min<std::int64_t>(std::stoll(std::string(digits)), kLongestRetryAfterSeconds);
}

// What is kept for a registry: a challenge's scope is that of the request it answered (a ping's
// names at most the registry, a 401's one repository), so each repository asks for its own.
Challenge forTheRegistry(Challenge challenge) {
  challenge.scope.clear();
  return challenge;
}

}  // namespace

// Credentials are looked up again in each scan, earlier refusals are forgotten and notices not yet
// taken are dropped. Deadlines in retryAfter, challenges and tokens outlive the scan, so a
// registry that asked for a wait is still left alone.
void RegistryClient::BeginScan() {
  for (auto& [registry, limit] : rateLimits_) limit.thisScan = false;
  scanCredentials_.clear();
  refusedCredentials_.clear();
  notices_.clear();
}

std::vector<std::string> RegistryClient::TakeNotices() { return std::exchange(notices_, {}); }

bool RegistryClient::rateLimited(const std::string& registry) const {
  auto found = rateLimits_.find(registry);
  if (found == rateLimits_.end()) return false;
  // Either hold is enough. After "Retry-After: 120" at 10:00, a scan begun at 10:01 has thisScan
  // cleared but still sends nothing before 10:02.
  return found->second.thisScan || clock_().before(found->second.retryAfter);
}

// Called for replies of any status, since a 200 can announce that it was the last one allowed.
// That reply is still used; only later requests are held back.
void RegistryClient::noteRateLimit(const std::string& registry, const http::Response& response) {
  if (response.status != 429 && !nothingRemaining(response)) return;
  RateLimit& limit = rateLimits_[registry];
  limit.thisScan = true;
  if (std::int64_t seconds = retryAfterSeconds(response); seconds > 0) limit.retryAfter = clock_().add(seconds * kSecond);
}

std::optional<RegistryCredentials> RegistryClient::credentialsFor(const std::string& registry) {
  const std::string server = registry == hosts_.registry ? std::string(kPublicRegistryServer) : registry;
  // An absent result is kept too, so a failed lookup is tried, and warned of, once per scan and
  // server.
  if (auto known = scanCredentials_.find(server); known != scanCredentials_.end()) return known->second;
  auto found = credentials_.lookup(server);
  if (!found) {
    notices_.push_back(fmt::sprintf("Warning: No credentials used for %s: %s\n", text::escapeControls(registry),
                                    text::escapeControls(found.error().message())));
  }
  std::optional<RegistryCredentials> credentials = found ? *found : std::nullopt;
  scanCredentials_[server] = credentials;
  return credentials;
}

// The answer is kept across scans until a later 401 makes send replace it. A failed ping or a 429
// returns before the store, so the next call pings again instead of taking the registry for one
// open to all.
Result<Challenge> RegistryClient::challengeOf(const std::string& registry) {
  if (auto known = challenges_.find(registry); known != challenges_.end()) return known->second;
  http::Request ping{.method = "GET", .url = fmt::sprintf("https://%s/v2/", registry), .headers = {}, .body = std::nullopt};
  auto response = httpClient_->send(ping);
  if (!response) return response.error();
  noteRateLimit(registry, *response);
  if (response->status == 429) return Error::refusal(kRateLimited, 429);
  // Any answer but a 401 asks for nothing (a registry open to all, or one without the ping).
  Challenge challenge;
  if (response->status == 401) {
    challenge = forTheRegistry(parseChallenge(response->header("WWW-Authenticate").value_or("")));
  }
  challenges_[registry] = challenge;
  return challenge;
}

// Gives the whole header value, or an empty string when the request is to go without the header,
// which is not a failure.
Result<std::string> RegistryClient::authorization(const ImageName& image, const Challenge& challenge) {
  switch (challenge.scheme) {
    case Challenge::Scheme::none:
      return std::string();
    case Challenge::Scheme::basic: {
      auto credentials = credentialsFor(image.registry);
      if (!credentials || credentials->password.empty()) return std::string();
      return basicAuthorization(*credentials);
    }
    case Challenge::Scheme::bearer:
      break;
  }
  // An empty token is kept as well: the answer to ask without one holds for its life as a real
  // token does.
  if (auto kept = tokens_.get(image.registry, image.repository)) return kept->empty() ? *kept : "Bearer " + *kept;
  // A challenge from challengeOf has its scope cleared, so for repository org/app the scope
  // becomes "repository:org/app:pull". The fresh challenge that send passes keeps the scope the
  // registry named.
  const std::string scope = challenge.scope.empty() ? "repository:" + image.repository + ":pull" : challenge.scope;
  const std::optional<RegistryCredentials> credentials = credentialsFor(image.registry);
  auto reply = tokenService_.fetch(challenge, scope, credentials);
  if (!reply) {
    const int status = reply.error().httpStatus();
    if (status == 429) rateLimits_[image.registry].thisScan = true;
    Error failed = wrap("failed to get auth token", reply.error());
    // Remembered so that authorize fails at once for the registry's other images instead of
    // offering the same credentials again. A refusal without credentials may concern this
    // repository alone and is not kept.
    if (credentials && (status == 401 || status == 403)) refusedCredentials_.insert({image.registry, failed});
    return failed;
  }
  tokens_.set(image.registry, image.repository, reply->token, reply->life);
  return reply->token.empty() ? std::string() : "Bearer " + reply->token;
}

Result<std::string> RegistryClient::authorize(const ImageName& image) {
  if (rateLimited(image.registry)) return wrap("failed to fetch manifest", Error::refusal(kRateLimited, 429));
  if (auto refused = refusedCredentials_.find(image.registry); refused != refusedCredentials_.end()) {
    return refused->second;
  }
  auto challenge = challengeOf(image.registry);
  if (!challenge) return wrap("failed to fetch manifest", challenge.error());
  return authorization(image, *challenge);
}

// The authorization string is both read and written: a header obtained after a 401 replaces the
// caller's, so later requests with that string start from it. At most two requests reach the
// registry, and a second 401 is returned as it is.
Result<http::Response> RegistryClient::send(const ImageName& image, http::Request request, std::string& authorization) {
  if (rateLimited(image.registry)) return Error::refusal(kRateLimited, 429);
  // The header goes on a copy, so the retry carries the new one alone.
  http::Request first = request;
  if (!authorization.empty()) first.headers.push_back({"Authorization", authorization});
  auto response = httpClient_->send(first);
  if (!response) return response.error();
  noteRateLimit(image.registry, *response);
  if (response->status != 401) return response;

  // Asked again: the token ran out early, or the registry wants another realm or scope.
  Challenge fresh = parseChallenge(response->header("WWW-Authenticate").value_or(""));
  if (fresh.scheme == Challenge::Scheme::none) return response;
  challenges_[image.registry] = forTheRegistry(fresh);
  // Must come before the call to authorization, which would otherwise hand back the kept token
  // that was just refused.
  tokens_.drop(image.registry, image.repository);
  auto again = this->authorization(image, fresh);
  if (!again) return again.error();
  // With nothing new to offer, the first 401 is the answer.
  if (again->empty() || *again == authorization) return response;
  // The 401 itself may have carried "RateLimit-Remaining: 0", which noteRateLimit has recorded by
  // now.
  if (rateLimited(image.registry)) return Error::refusal(kRateLimited, 429);
  authorization = std::move(*again);
  request.headers.push_back({"Authorization", authorization});
  auto retried = httpClient_->send(request);
  if (retried) noteRateLimit(image.registry, *retried);
  return retried;
}

http::Request RegistryClient::manifestRequest(const char* method, const ImageName& image,
                                              const std::string& reference) const {
  return http::Request{
      .method = method,
      .url = fmt::sprintf("https://%s/v2/%s/manifests/%s", image.registry, image.repository, reference),
      .headers = {{"Accept", kManifestTypes}},
      .body = std::nullopt,
  };
}

std::optional<std::string> RegistryClient::headManifestDigest(const ImageName& image, const std::string& tag,
                                                              std::string& authorization) {
  // Failures of all kinds end as no digest, but send has still recorded a rate limit, which stops
  // the next request.
  auto response = send(image, manifestRequest("HEAD", image, tag), authorization);
  if (!response || response->status != 200) return std::nullopt;
  std::string digest = response->header("Docker-Content-Digest").value_or("");
  if (digest.empty()) return std::nullopt;
  return digest;
}

Result<RegistryClient::Manifest> RegistryClient::fetchManifest(const ImageName& image, const std::string& reference,
                                                               std::string& authorization) {
  auto response = send(image, manifestRequest("GET", image, reference), authorization);
  if (!response) return response.error();
  if (response->status == 429) return Error::refusal(kRateLimited, 429);
  if (response->status == 401) {
    Error refused = Error::refusal(fmt::sprintf("unauthorized: authentication failed for %s/%s:%s", image.registry,
                                                image.repository, reference), 401);
    // Basic credentials hold for the whole registry: refused once, they are refused for all.
    if (!authorization.empty() && authorization.starts_with("Basic ")) {
      // The string tested is the one sent last, as send may have replaced it. A Bearer refusal is
      // not stored, since tokens are kept per repository.
      refusedCredentials_.insert({image.registry, wrap("failed to fetch manifest", refused)});
    }
    return refused;
  }
  if (response->status != 200) {
    return fail(fmt::sprintf("manifest request failed with status %d: %s", response->status,
                             http::bodyExcerpt(response->body)));
  }
  std::string digest = response->header("Docker-Content-Digest").value_or("");
  // Without the header the manifest's digest is that of the bytes served.
  if (digest.empty()) digest = sha256Digest(response->body);
  return Manifest{std::move(digest), std::move(response->body)};
}

}  // namespace ostvane::scanner
