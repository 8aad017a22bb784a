// Debian version order against the cases that text order or a naive split gets wrong.
#include <gtest/gtest.h>

#include "system/debian_version.hpp"

namespace ostvane::system {
namespace {

int sign(int value) { return (value > 0) - (value < 0); }

TEST(DebianVersion, OrdersAsThePackageManagerDoes) {
  struct Case {
    const char* a;
    const char* b;
    int order;  // -1: a sorts first, 0: equal, 1: b sorts first
  };
  const Case cases[] = {
      // Numbers compare as numbers: text order would call 10 older than 9.
      {"6.1.0-9", "6.1.0-10", -1},
      {"6.1.0-10", "6.1.0-9", 1},
      // A stable update's suffix sorts after the plain revision.
      {"6.1.76-1", "6.1.76-1+deb12u1", -1},
      {"6.1.76-1+deb12u1", "6.1.76-1+deb12u2", -1},
      {"6.1.76-1+deb12u10", "6.1.76-1+deb12u9", 1},
      // The epoch outweighs everything after it.
      {"1:6.6.31-1+rpt1", "6.6.62-1+rpt1", 1},
      {"0:6.1.0", "6.1.0", 0},
      // '~' sorts before the end: a release candidate before its release.
      {"6.1~rc1", "6.1", -1},
      {"6.1~rc1", "6.1~~", 1},
      // Letters before other signs, the end before both.
      {"1.0a", "1.0+", -1},
      {"1.0", "1.0a", -1},
      // Leading zeros do not count.
      {"1.010", "1.10", 0},
      {"1.002", "1.1", 1},
      // The revision is after the last '-'; an upstream may hold more dashes.
      {"6.1.0-9-amd64", "6.1.0-10-amd64", -1},
      {"1.2-3", "1.2-3", 0},
      {"1.2", "1.2-0", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sign(compareDebianVersions(c.a, c.b)), c.order) << c.a << " vs " << c.b;
    EXPECT_EQ(sign(compareDebianVersions(c.b, c.a)), -c.order) << c.b << " vs " << c.a;
  }
}

}  // namespace
}  // namespace ostvane::system
