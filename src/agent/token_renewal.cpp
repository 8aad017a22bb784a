/*
 * Trades the refresh token for a new access token when a check-in was refused. renewTokenIfNeeded
 * first passes over errors of other kinds, then renews through a separate client, and changes cfg
 * and the file only once a usable token has come back. Failures of the exchange itself go through
 * renewalFailed, which logs them and builds the error to return.
 */
#include "agent/token_renewal.hpp"

#include <fmt/format.h>

#include "agent/save_config.hpp"
#include "platform/log.hpp"

namespace ostvane::agent {
namespace {

Error renewalFailed(const Error& cause) {
  log::printf(log::Level::error, "❌ Refresh token renewal failed: %s", cause.message());
  log::line("💡 Refresh token may be expired (>90 days) - re-registration required");
  return Error(fmt::format("refresh token renewal failed: {} - please re-register agent", cause.message()), cause);
}

}  // namespace

Result<std::optional<client::Client>> renewTokenIfNeeded(const client::Client& apiClient, config::Config& cfg,
                                                         const Error& checkInError, const std::string& savePath) {
  // The case is chosen by the error's text, so rewording that message where it is made would stop
  // renewals.
  if (checkInError.message().find("401 Unauthorized") == std::string::npos) {
    return std::optional<client::Client>();
  }
  log::line("🔄 Access token expired - attempting renewal with refresh token...");
  if (cfg.RefreshToken.empty()) {
    log::line(log::Level::error, "❌ No refresh token available - re-registration required");
    return fail("refresh token missing - please re-register agent");
  }

  // Starts with an empty token, so the check after RenewToken sees only what the server issued.
  client::Client renewed(cfg.ServerURL, "", apiClient.transport());
  if (auto status = renewed.RenewToken(cfg.AgentID, cfg.RefreshToken); !status) {
    return fail(renewalFailed(status.error()));
  }
  // Storing an empty token would leave the agent unregistered at its next start.
  if (renewed.GetToken().empty()) return fail(renewalFailed(Error("server returned an empty access token")));

  cfg.Token = renewed.GetToken();
  // A failed save is only a warning: cfg and the returned client already hold the new token, so
  // this run can go on.
  if (auto saved = saveConfig(cfg, savePath); !saved) {
    log::printf(log::Level::warning, "⚠️  Warning: Failed to save renewed access token: %s", saved.error().message());
  }
  log::printf("✅ Access token renewed successfully - agent ID maintained: %s", cfg.AgentID.str());
  return std::optional<client::Client>(std::move(renewed));
}

}  // namespace ostvane::agent
