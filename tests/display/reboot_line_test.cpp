// The status view's "Reboot Required:" text, shortened to the 80 columns of its line.
#include <gtest/gtest.h>

#include "display/details.hpp"

namespace ostvane::display {
namespace {

std::size_t columns(const std::string& text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

TEST(RebootLine, ShortenedToTheLine) {
  const std::string sixty(60, 'x');
  struct Case {
    RebootLine reboot;
    std::string shown;
  };
  const Case cases[] = {
      {{"no", {}}, "no"},
      {{"unknown", {}}, "unknown"},
      {{"yes", {}}, "yes"},
      {{"yes", {"libc6", "kernel 6.1.0-9-amd64 → 6.1.0-10-amd64"}}, "yes (libc6, kernel 6.1.0-9-amd64 → 6.1.0-10-amd64)"},
      // 63 columns fit as they are; one more is cut to 61 and "…)".
      {{"yes", {sixty.substr(0, 57)}}, "yes (" + sixty.substr(0, 57) + ")"},
      {{"yes", {sixty.substr(0, 58)}}, "yes (" + sixty.substr(0, 56) + "…)"},
      // A cut never splits a character.
      {{"yes", {"→→→→→→→→→→→→→→→→→→→→→→→→→→→→→→→→→→→→→→→→→→→→→→→→→→→→→→→→→→→→→→→→→→→"}},
       "yes (→→→→→→→→→→→→→→→→→→→→→→→→→→→→→→→→→→→→→→→→→→→→→→→→→→→→→→→→…)"},
  };
  for (const Case& c : cases) {
    const std::string shown = rebootRequiredText(c.reboot);
    EXPECT_EQ(shown, c.shown);
    EXPECT_LE(columns(shown), 63u) << shown;
  }
}

}  // namespace
}  // namespace ostvane::display
