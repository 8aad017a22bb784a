#pragma once
// The agent's only way to talk to the management server: one HTTP request per operation, one
// record of the API as JSON each way, a refusal turned into an error holding status and body.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/records.hpp"
#include "platform/error.hpp"
#include "platform/http.hpp"
#include "platform/uuid.hpp"

namespace ostvane::client {

// The reports a command produces, by the endpoint they are posted to ("updates", "logs",
// "dependencies"): what the outbox keeps when the server could not take one.
enum class ReportKind { updates, logs, dependencies };
std::string_view reportEndpoint(ReportKind kind);
std::optional<ReportKind> reportKindOf(std::string_view endpoint);
// True unless the server refused (4xx): after no answer or a 5xx, a later try may succeed.
bool worthRetrying(const Error& error);

class Client {
 public:
  // A client with its own transport (30-second limit per request).
  Client(std::string baseURL, std::string token);
  // A client on a given transport: the loop shares one across renewals so connections are
  // reused; tests pass one with a shorter limit.
  Client(std::string baseURL, std::string token, std::shared_ptr<http::Transport> transport);

  const std::string& GetToken() const { return token_; }
  void SetToken(std::string token) { token_ = std::move(token); }
  const std::string& baseURL() const { return baseURL_; }
  const std::shared_ptr<http::Transport>& transport() const { return http_; }

  // credential: the registration token, sent as a bearer credential when not empty.
  Result<RegisterResponse> Register(const RegisterRequest& request, std::string_view credential = {});
  Status RenewToken(const Uuid& agentID, const std::string& refreshToken);
  // metrics may be null: a GET without body or content type.
  Result<std::vector<Command>> GetCommands(const Uuid& agentID, const SystemMetrics* metrics);
  // Posts a report's encoded body as it is. A refusal's error carries the reply's status
  // (Error::httpStatus); a transport failure has none.
  Status SendReport(const Uuid& agentID, ReportKind kind, std::string body);
  Status ReportUpdates(const Uuid& agentID, const UpdateReport& report);
  Status ReportLog(const Uuid& agentID, const LogReport& report);
  Status ReportDependencies(const Uuid& agentID, const DependencyReport& report);
  Status ReportSystemInfo(const Uuid& agentID, const SystemInfoReport& report);

 private:
  std::string baseURL_;
  std::string token_;
  std::shared_ptr<http::Transport> http_;
};

Client NewClient(std::string baseURL, std::string token);
// A client with its own transport on these settings (the configuration's, for the server).
Client NewClient(std::string baseURL, std::string token, http::TransportOptions options);

}  // namespace ostvane::client
