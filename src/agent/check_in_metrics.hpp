#pragma once
// The metrics record that goes with a check-in, made from the host's lightweight metrics. The
// loop and the heartbeat commands both send it; each adds its own metadata.

#include "client/records.hpp"
#include "system/metrics.hpp"

namespace ostvane::agent {

// The seven figures and the uptime copied, the agent's version added, no metadata.
client::SystemMetrics toSystemMetrics(const system::LightweightMetrics& metrics);

}  // namespace ostvane::agent
