/*
 * Gives the agent's version string as one constant for its includers.
 */
#pragma once

namespace ostvane::agent {

inline constexpr const char* agentVersion = "0.1.16";

}  // namespace ostvane::agent
