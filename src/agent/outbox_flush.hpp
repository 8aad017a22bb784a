#pragma once
// Delivering the outbox after a successful check-in, before that reply's commands run.

#include "agent/environment.hpp"
#include "cache/outbox.hpp"
#include "client/client.hpp"
#include "platform/uuid.hpp"

namespace ostvane::agent {

inline constexpr std::size_t kFlushReports = 32;
inline constexpr std::int64_t kFlushSeconds = 30;

// Sends the kept reports oldest first, each removed once the server accepted it, and stops at
// the first that fails again (the rest wait for the next cycle, in their order) or after
// kFlushReports reports or kFlushSeconds. A report the server refuses (4xx) is removed: sending
// it again would be refused again. A file that cannot be read is set aside and skipped.
void flushOutbox(Environment& env, client::Client& apiClient, const Uuid& agentID, cache::Outbox& outbox);

}  // namespace ostvane::agent
