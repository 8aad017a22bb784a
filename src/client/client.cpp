/*
 * Turns each operation into one HTTP exchange. The record is encoded to JSON, perform sends it and
 * compares the reply's status with the accepted ones, and the body is decoded where the operation
 * needs it. Each step returns its error at once, so nothing is sent when encoding fails. Register
 * and RenewToken store the token they receive, and later calls send that stored token as the
 * bearer credential. The three report kinds meet in SendReport, which derives the URL and the
 * error phrase from the kind.
 */
#include "client/client.hpp"

#include <fmt/printf.h>

#include <initializer_list>
#include <optional>
#include <utility>

#include "platform/http_url.hpp"
#include "platform/log.hpp"

namespace ostvane::client {
namespace {

// One request of the API: what goes out and which replies count as accepted.
struct Exchange {
  std::string method;
  std::string url;
  std::optional<std::string> body;
  std::optional<std::string> bearer;  // the credential of the Authorization header, when sent
  // Refers to its numbers without owning them, so an Exchange must not be kept beyond the call
  // expression that built it.
  std::initializer_list<int> accepted;
  const char* refusal;  // "<phrase>: %s - %s", filled with the status text and the body's excerpt
};

// Sends the request and gives the body of an accepted reply. Transport failures come back
// unchanged (they name the method and URL); a refusal carries the status text and the body
// (bounded: a server's reply must not make one error line megabytes long).
Result<std::string> perform(http::Transport& transport, Exchange exchange) {
  http::Request request{.method = std::move(exchange.method),
                        .url = std::move(exchange.url),
                        .headers = {},
                        .body = std::move(exchange.body)};
  // Presence decides, not length: a body holding an empty string would still get the content type.
  // The test reads request.body because exchange.body has been moved from.
  if (request.body) request.headers.push_back({"Content-Type", "application/json"});
  if (exchange.bearer) request.headers.push_back({"Authorization", "Bearer " + *exchange.bearer});

  auto response = transport.send(request);
  if (!response) return response.error();
  // Per-request detail for -log-level debug: never a header or a body, which carry the tokens.
  log::printf(log::Level::debug, "%s %s: %s (%d bytes)", request.method, http::url::redact(request.url),
              response->statusText, response->body.size());
  // The match is exact: with {200} a 204 counts as a refusal, and with {200, 404} a 404 is a
  // success whose body is returned.
  for (int status : exchange.accepted) {
    if (response->status == status) return std::move(response->body);
  }
  // The status is stored as a number beside the text, because worthRetrying decides on it later.
  return Error::refusal(fmt::sprintf(exchange.refusal, response->statusText, http::bodyExcerpt(response->body)),
                        response->status);
}

// The base is used as it stands, so it should come without a trailing slash. The endpoint
// "commands" gives a path ending in /api/v1/agents/, the agent's ID and /commands.
std::string agentPath(const std::string& baseURL, const Uuid& agentID, std::string_view endpoint) {
  std::string url = baseURL;
  url += "/api/v1/agents/";
  url += agentID.str();
  url += '/';
  url += endpoint;
  return url;
}

// For operations where acceptance is all that counts: the text of an accepted reply is dropped
// unread.
Status postBody(http::Transport& transport, std::string url, const std::string& token, std::string body,
                std::initializer_list<int> accepted, const char* refusal) {
  auto reply = perform(transport, {.method = "POST",
                                   .url = std::move(url),
                                   .body = std::move(body),
                                   .bearer = token,
                                   .accepted = accepted,
                                   .refusal = refusal});
  if (!reply) return reply.error();
  return ok();
}

// Encodes first, so a record that cannot be written as JSON never reaches the network.
template <class Record>
Status post(http::Transport& transport, std::string url, const std::string& token, const Record& record,
            std::initializer_list<int> accepted, const char* refusal) {
  auto body = encode(record);
  if (!body) return body.error();
  return postBody(transport, std::move(url), token, std::move(*body), accepted, refusal);
}

// Each phrase needs exactly two %s, since perform fills in two strings. The last return serves
// only a value outside the enumerators; a new kind needs its own case here and in reportEndpoint.
const char* reportRefusal(ReportKind kind) {
  switch (kind) {
    case ReportKind::updates: return "failed to report updates: %s - %s";
    case ReportKind::logs: return "failed to report log: %s - %s";
    case ReportKind::dependencies: return "failed to report dependencies: %s - %s";
  }
  return "failed to report: %s - %s";
}

}  // namespace

Client::Client(std::string baseURL, std::string token)
    : Client(std::move(baseURL), std::move(token), std::make_shared<http::Transport>()) {}

// The transport must not be null, as each request dereferences it without a check. Copies of a
// Client share it but hold their own token.
Client::Client(std::string baseURL, std::string token, std::shared_ptr<http::Transport> transport)
    : baseURL_(std::move(baseURL)), token_(std::move(token)), http_(std::move(transport)) {}

Client NewClient(std::string baseURL, std::string token) {
  return Client(std::move(baseURL), std::move(token));
}

Client NewClient(std::string baseURL, std::string token, http::TransportOptions options) {
  return Client(std::move(baseURL), std::move(token), std::make_shared<http::Transport>(std::move(options)));
}

// Authenticates with the given credential, not with the stored token. The stored token is replaced
// only once the reply has been decoded, so a failed registration leaves the old one in place.
Result<RegisterResponse> Client::Register(const RegisterRequest& request, std::string_view credential) {
  auto body = encode(request);
  if (!body) return body.error();
  // Stays unset for an empty credential, because perform would send an Authorization header even
  // for an empty string.
  std::optional<std::string> bearer;
  if (!credential.empty()) bearer.emplace(credential);
  auto reply = perform(*http_, {.method = "POST",
                                .url = baseURL_ + "/api/v1/agents/register",
                                .body = std::move(*body),
                                .bearer = std::move(bearer),
                                .accepted = {200},
                                .refusal = "registration failed: %s - %s"});
  if (!reply) return reply.error();
  auto response = decode<RegisterResponse>(*reply);
  if (!response) return response.error();
  // Copied rather than moved, as the caller receives the same response and must still find the
  // token in it.
  token_ = response->Token;
  return response;
}

// The refresh token travels in the body and no Authorization header is sent, so this works after
// the stored token has expired. Only the client's own copy changes; the caller fetches the new
// token with GetToken.
Status Client::RenewToken(const Uuid& agentID, const std::string& refreshToken) {
  auto body = encode(TokenRenewalRequest{.AgentID = agentID, .RefreshToken = refreshToken});
  if (!body) return body.error();
  auto reply = perform(*http_, {.method = "POST",
                                .url = baseURL_ + "/api/v1/agents/renew",
                                .body = std::move(*body),
                                .bearer = std::nullopt,
                                .accepted = {200},
                                .refusal = "token renewal failed: %s - %s"});
  if (!reply) return reply.error();
  auto response = decode<TokenRenewalResponse>(*reply);
  if (!response) return response.error();
  token_ = std::move(response->Token);
  return ok();
}

// Metrics that cannot be encoded end the call before any request, so no commands are fetched then.
Result<std::vector<Command>> Client::GetCommands(const Uuid& agentID, const SystemMetrics* metrics) {
  std::optional<std::string> body;
  if (metrics != nullptr) {
    auto encoded = encode(*metrics);
    if (!encoded) return encoded.error();
    body = std::move(*encoded);
  }
  auto reply = perform(*http_, {.method = "GET",
                                .url = agentPath(baseURL_, agentID, "commands"),
                                .body = std::move(body),
                                .bearer = token_,
                                .accepted = {200},
                                .refusal = "failed to get commands: %s - %s"});
  if (!reply) return reply.error();
  auto response = decode<CommandsResponse>(*reply);
  if (!response) return response.error();
  // Only the commands are passed on. The rapid polling part is dropped here, yet a malformed one
  // still fails the whole call, because decode reads it too.
  return std::move(response->Commands);
}

std::string_view reportEndpoint(ReportKind kind) {
  switch (kind) {
    case ReportKind::updates: return "updates";
    case ReportKind::logs: return "logs";
    case ReportKind::dependencies: return "dependencies";
  }
  return "";
}

// Inverts reportEndpoint by trying each kind, which keeps the names in one place. The comparison
// is exact, so "Logs" finds nothing. A new kind must be added to this list as well.
std::optional<ReportKind> reportKindOf(std::string_view endpoint) {
  for (ReportKind kind : {ReportKind::updates, ReportKind::logs, ReportKind::dependencies}) {
    if (reportEndpoint(kind) == endpoint) return kind;
  }
  return std::nullopt;
}

// Status 0 means the error carries no HTTP status. So 0 and 503 give true, while 404 gives false,
// as does an unaccepted 204.
bool worthRetrying(const Error& error) {
  const int status = error.httpStatus();
  return status == 0 || status >= 500;
}

Status Client::SendReport(const Uuid& agentID, ReportKind kind, std::string body) {
  return postBody(*http_, agentPath(baseURL_, agentID, reportEndpoint(kind)), token_, std::move(body), {200},
                  reportRefusal(kind));
}

// Encodes and then uses SendReport, so a fresh report and one already held as text take the same
// path.
Status Client::ReportUpdates(const Uuid& agentID, const UpdateReport& report) {
  auto body = encode(report);
  if (!body) return body.error();
  return SendReport(agentID, ReportKind::updates, std::move(*body));
}

Status Client::ReportLog(const Uuid& agentID, const LogReport& report) {
  auto body = encode(report);
  if (!body) return body.error();
  return SendReport(agentID, ReportKind::logs, std::move(*body));
}

Status Client::ReportDependencies(const Uuid& agentID, const DependencyReport& report) {
  auto body = encode(report);
  if (!body) return body.error();
  return SendReport(agentID, ReportKind::dependencies, std::move(*body));
}

// A server without the system-information endpoint answers 404; that is no failure.
Status Client::ReportSystemInfo(const Uuid& agentID, const SystemInfoReport& report) {
  // Bypasses SendReport, which accepts only 200 and needs a ReportKind; this endpoint has none.
  return post(*http_, agentPath(baseURL_, agentID, "system-info"), token_, report, {200, 404},
              "failed to report system info: %s - %s");
}

}  // namespace ostvane::client
