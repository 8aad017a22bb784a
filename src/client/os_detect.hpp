#pragma once
// Names the operating system, its version and the processor architecture without the full
// host inventory; registration falls back on it when the inventory fails.

#include <string>
#include <string_view>

namespace ostvane::client {

struct DetectedSystem {
  std::string OSType;
  std::string OSVersion;
  std::string OSArchitecture;
};

// Cannot fail: an unreadable /etc/os-release gives an empty version.
DetectedSystem DetectSystem();

// The version text of os-release content; "Linux" when it names neither a pretty name nor an ID.
std::string parseOSRelease(std::string_view content);

}  // namespace ostvane::client
