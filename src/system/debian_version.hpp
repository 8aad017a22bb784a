#pragma once
// Debian package version order: "[epoch:]upstream[-revision]", compared part by part, the
// epoch as a number, the others alternating runs of non-digits (letters before other signs,
// '~' before everything, even the end) and runs of digits compared as numbers. Text order would
// put 6.1.0-10 before 6.1.0-9.

#include <string_view>

namespace ostvane::system {

// Negative, zero or positive as a sorts before, equal to or after b. A missing or unreadable
// epoch counts as 0; the revision is everything after the last '-'.
int compareDebianVersions(std::string_view a, std::string_view b);

}  // namespace ostvane::system
