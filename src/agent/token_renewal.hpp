#pragma once
// Renewing an expired access token with the refresh token after a refused check-in.

#include <optional>
#include <string>

#include "client/client.hpp"
#include "config/config.hpp"
#include "platform/error.hpp"

namespace ostvane::agent {

// After a failed check-in: std::nullopt when the failure is not an expired access token (the
// caller reports it); a renewed client on the same transport as apiClient, whose token has
// been stored in cfg and saved to savePath; or the error when renewal was needed and failed.
Result<std::optional<client::Client>> renewTokenIfNeeded(const client::Client& apiClient, config::Config& cfg,
                                                         const Error& checkInError, const std::string& savePath);

}  // namespace ostvane::agent
