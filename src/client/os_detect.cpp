/*
 * Fills in the system type and architecture from constants and, on Linux alone, takes the version
 * from /etc/os-release.
 */
#include "client/os_detect.hpp"

#include "platform/files.hpp"
#include "platform/host_os.hpp"

namespace ostvane::client {

std::string parseOSRelease(std::string_view content) {
  return host::distributionName(content).value_or("Linux");
}

DetectedSystem DetectSystem() {
  DetectedSystem detected{.OSType = std::string(host::kOSType),
                          .OSVersion = {},
                          .OSArchitecture = std::string(host::kArchitecture)};
  if (host::kOSType == "linux") {
    // A failed read is ignored here; the "Linux" fallback applies only to content that was read.
    if (auto content = files::readFile("/etc/os-release")) detected.OSVersion = parseOSRelease(*content);
  }
  return detected;
}

}  // namespace ostvane::client
