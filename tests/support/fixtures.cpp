/*
 * Builds fixture paths under the OSTVANE_FIXTURES folder and turns a failed read into a non-fatal
 * test failure that names the fixture.
 */
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include "platform/files.hpp"

namespace ostvane::testing {

std::string fixturePath(std::string_view name) { return std::string(OSTVANE_FIXTURES) + "/" + std::string(name); }

std::string readFixture(std::string_view name) {
  auto text = files::readFile(fixturePath(name));
  if (!text) {
    ADD_FAILURE() << "fixture " << name << ": " << text.error().message();
    return {};
  }
  return *text;
}

}  // namespace ostvane::testing
