#pragma once
// The captured outputs under tests/fixtures (apt, dnf, rpm, df, /proc files, the views' golden
// texts), named by their folder and file: fixturePath("system/df.txt").

#include <string>
#include <string_view>

namespace ostvane::testing {

std::string fixturePath(std::string_view name);
// The whole file; a fixture that cannot be read fails the test (and gives an empty text).
std::string readFixture(std::string_view name);

}  // namespace ostvane::testing
