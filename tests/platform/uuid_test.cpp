/*
 * Checks that a UUID is read from each of its accepted spellings, printed in one canonical
 * lower-case form, and refused with an exact message otherwise. It also covers the nil value and
 * the generator, whose results are read back through the same parser.
 */
#include "platform/uuid.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace ostvane {
namespace {

constexpr const char* kCanonical = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";

TEST(UuidParse, AcceptsFourFormsInEitherCase) {
  for (const char* text : {"6ba7b810-9dad-11d1-80b4-00c04fd430c8", "6BA7B810-9DAD-11D1-80B4-00C04FD430C8",
                           "{6ba7b810-9dad-11d1-80b4-00c04fd430c8}", "urn:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8",
                           "URN:UUID:6Ba7b810-9dad-11d1-80b4-00c04fd430C8", "6ba7b8109dad11d180b400c04fd430c8"}) {
    auto parsed = Uuid::parse(text);
    ASSERT_TRUE(parsed) << text << ": " << parsed.error().message();
    EXPECT_EQ(parsed->str(), kCanonical) << text;
  }
}

TEST(UuidParse, RefusesWithGoTexts) {
  struct Case {
    std::string in, error;
  };
  // The length is judged first: 36 characters plain, 38 in braces, 45 with the urn prefix and 32
  // without dashes; other lengths are named in the message. Text of a fitting length can still
  // fail on its braces, prefix, dashes or digits. The last row has 36 characters and its four
  // dashes in place, but a fifth stands where a hexadecimal digit belongs.
  const Case cases[] = {
      {"", "invalid UUID length: 0"},
      {"6ba7b810-9dad-11d1-80b4-00c04fd430c", "invalid UUID length: 35"},
      {"6ba7b810-9dad-11d1-80b4-00c04fd430c8a", "invalid UUID length: 37"},
      {"6ba7b810x9dad-11d1-80b4-00c04fd430c8", "invalid UUID format"},
      {"6ba7b810-9dad-11d1-80b4-00c04fd430cg", "invalid UUID format"},
      {"6ba7b810-9dad-11d1-80b4+00c04fd430c8", "invalid UUID format"},
      {"(6ba7b810-9dad-11d1-80b4-00c04fd430c8)", "invalid UUID format"},
      {"urn:uuix:6ba7b810-9dad-11d1-80b4-00c04fd430c8", "invalid UUID format"},
      {"6ba7b8109dad11d180b400c04fd430cz", "invalid UUID format"},
      {"6ba7b810-9dad-11d1-80b4-0-c04fd430c8", "invalid UUID format"},
  };
  for (const Case& c : cases) {
    auto parsed = Uuid::parse(c.in);
    ASSERT_FALSE(parsed) << c.in;
    EXPECT_EQ(parsed.error().message(), c.error) << c.in;
  }
}

TEST(Uuid, NilIsAllZero) {
  Uuid nil;
  EXPECT_TRUE(nil.isNil());
  EXPECT_EQ(nil.str(), "00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(*Uuid::parse("00000000-0000-0000-0000-000000000000"), nil);
  EXPECT_FALSE(Uuid::parse(kCanonical)->isNil());
}

TEST(Uuid, RandomIsVersion4AndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    Uuid u = Uuid::random().value();
    std::string s = u.str();
    // Character 14 opens the third group and holds the version. Character 19 opens the fourth,
    // where the variant fixes the top two bits to 10, leaving only 8, 9, a or b.
    EXPECT_EQ(s[14], '4') << s;
    EXPECT_NE(std::string("89ab").find(s[19]), std::string::npos) << s;
    EXPECT_EQ(*Uuid::parse(s), u);
    seen.insert(s);
  }
  // A set drops duplicates, so a repeated value would leave fewer than 100.
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace ostvane
