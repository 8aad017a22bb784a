#pragma once
// How long one host program of the inventory, the metrics or the reboot check may run before it
// is ended and counted as failed, unless the caller hands in its own setting.

#include <chrono>

namespace ostvane::system {

inline constexpr std::chrono::seconds kProgramTimeLimit{10};

}  // namespace ostvane::system
