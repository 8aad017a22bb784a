// The version text of an os-release file, and the build's own names.
#include "client/os_detect.hpp"

#include <gtest/gtest.h>

#include "platform/host_os.hpp"

namespace ostvane::client {
namespace {

struct OSReleaseCase {
  const char* name;
  std::string content;
  const char* expected;
};

class ParseOSReleaseTest : public ::testing::TestWithParam<OSReleaseCase> {};

TEST_P(ParseOSReleaseTest, GivesTheVersionText) {
  EXPECT_EQ(parseOSRelease(GetParam().content), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ParseOSReleaseTest,
    ::testing::Values(
        // The pretty name wins whatever ID and VERSION_ID say.
        OSReleaseCase{"PrettyName",
                      "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
                      "VERSION_ID=\"12\"\nID=debian\n",
                      "Debian GNU/Linux 12 (bookworm)"},
        OSReleaseCase{"IdAndVersion", "ID=rocky\nID_LIKE=\"rhel centos fedora\"\nVERSION_ID=\"9.3\"\n", "Rocky 9.3"},
        // A word starts after any character other than a letter, digit or underscore.
        OSReleaseCase{"IdAlone", "ID=opensuse-leap\n", "Opensuse-Leap"},
        OSReleaseCase{"UnderscoreJoinsWords", "ID=my_distro.x2y\n", "My_distro.X2y"},
        OSReleaseCase{"Empty", "", "Linux"},
        OSReleaseCase{"NeitherIdNorPrettyName", "NAME=Something\nVERSION_ID=3\n# ID=commented\n", "Linux"},
        // ID_LIKE and other keys beginning with ID are not ID.
        OSReleaseCase{"IdLikeIsNotId", "ID_LIKE=debian\n", "Linux"},
        // Carriage returns stay, so the closing quote is no longer at the end.
        OSReleaseCase{"CarriageReturns", "PRETTY_NAME=\"Ubuntu 22.04.4 LTS\"\r\nID=ubuntu\r\n",
                      "Ubuntu 22.04.4 LTS\"\r"},
        OSReleaseCase{"EmptyPrettyName", "PRETTY_NAME=\nID=alpine\nVERSION_ID=3.19.1\n", "Alpine 3.19.1"},
        OSReleaseCase{"OnlyQuotesPrettyName", "PRETTY_NAME=\"\"\"\nID=arch\n", "Arch"},
        // Every double quote at both ends goes; single quotes and inner quotes stay.
        OSReleaseCase{"Quotes", "PRETTY_NAME=\"\"My \"Linux\" 'x'\"\"\n", "My \"Linux\" 'x'"},
        OSReleaseCase{"SingleQuotedId", "ID='void'\n", "'Void'"},
        // The last line of a key wins.
        OSReleaseCase{"LaterLineWins", "ID=first\nVERSION_ID=1\nID=second\nVERSION_ID=2\n", "Second 2"},
        OSReleaseCase{"LeadingBlankIsNoKey", " ID=spaced\n", "Linux"},
        // Non-ASCII letters are no separators; non-ASCII white space is one.
        OSReleaseCase{"NonASCIILetters", "ID=\xC3\xA9lan-\xC3\xA9t\xC3\xA9\n", "\xC3\x89lan-\xC3\x89t\xC3\xA9"},
        OSReleaseCase{"NonASCIISpace", "ID=a\xC2\xA0" "b\xE2\x80\x83" "c\n", "A\xC2\xA0" "B\xE2\x80\x83" "C"},
        OSReleaseCase{"OtherNonASCIIIsNoSeparator", "ID=x\xC2\xB7y\n", "X\xC2\xB7y"},
        // The title form of a digraph differs from its upper case.
        OSReleaseCase{"Digraph", "ID=\xC7\x86ungla\n", "\xC7\x85ungla"}),
    [](const ::testing::TestParamInfo<OSReleaseCase>& param) { return std::string(param.param.name); });

TEST(DetectSystemTest, NamesTheBuildTarget) {
  const DetectedSystem detected = DetectSystem();
  EXPECT_EQ(detected.OSType, host::kOSType);
  EXPECT_EQ(detected.OSArchitecture, host::kArchitecture);
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_EQ(detected.OSType, "linux");
  EXPECT_EQ(detected.OSArchitecture, "amd64");
#endif
}

}  // namespace
}  // namespace ostvane::client
