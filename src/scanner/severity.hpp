#pragma once
// The severity of a dnf update from its repository and package name.

#include <string>
#include <string_view>

namespace ostvane::scanner {

// "critical", "important", "moderate" or "low"; the version does not change the result.
std::string determineSeverity(std::string_view repository, std::string_view packageName,
                              std::string_view availableVersion);

}  // namespace ostvane::scanner
