#pragma once
// How long one program of a scan (the refresh of the package lists, or a listing) may run before
// it is ended and the step fails, unless the agent hands in its own setting.

#include <chrono>

namespace ostvane::scanner {

inline constexpr std::chrono::seconds kListingTimeLimit{15 * 60};

}  // namespace ostvane::scanner
