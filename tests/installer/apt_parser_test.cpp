// parseDependenciesFromAPTOutput against real "apt-get install --dry-run" output and small texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installer/apt.hpp"
#include "support/capture_file.hpp"

namespace ostvane::installer {
namespace {

using Names = std::vector<std::string>;

std::string fixture(const std::string& name) {
  return testing::readText(std::string(OSTVANE_FIXTURES) + "/installer/" + name);
}

struct FixtureCase {
  const char* file;
  const char* requested;
  Names expected;
};

class APTFixtureParse : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(APTFixtureParse, ReadsOnlyTheIndentedNamesUnderEachHeading) {
  const auto& c = GetParam();
  const std::string output = fixture(c.file);
  ASSERT_FALSE(output.empty()) << c.file;
  EXPECT_EQ(parseDependenciesFromAPTOutput(output, c.requested), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    RealOutput, APTFixtureParse,
    ::testing::Values(
        // One additional package; the NEW list repeats it beside the requested one.
        FixtureCase{"apt_dry_run_nginx.txt", "nginx", {"nginx-common"}},
        // Names wrapped over two lines under both headings, followed by Suggested packages.
        FixtureCase{"apt_dry_run_apache2.txt",
                    "apache2",
                    {"apache2-bin", "apache2-data", "apache2-utils", "libapr1", "libaprutil1",
                     "libaprutil1-dbd-sqlite3", "libaprutil1-ldap"}},
        // Suggested and Recommended lists between the two headings contribute nothing.
        FixtureCase{"apt_dry_run_mutt_recommends.txt",
                    "mutt",
                    {"libgsasl18", "libgssglue1", "libidn12", "libntlm0", "libtokyocabinet9"}},
        // An upgrade: the additional packages are listed, the upgraded list has no heading of ours.
        FixtureCase{"apt_dry_run_upgrade_apt.txt", "apt", {"apt-transport-https", "libapt-pkg6.0"}},
        // apt-get failed: neither heading.
        FixtureCase{"apt_dry_run_missing.txt", "no-such-package-xyz", {}}));

struct TextCase {
  const char* name;
  const char* output;
  const char* requested;
  Names expected;
};

class APTTextParse : public ::testing::TestWithParam<TextCase> {};

TEST_P(APTTextParse, Parses) {
  const auto& c = GetParam();
  EXPECT_EQ(parseDependenciesFromAPTOutput(c.output, c.requested), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, APTTextParse,
    ::testing::Values(
        TextCase{"two names then a blank line",
                 "The following additional packages will be installed:\n  libfoo libbar\n\nDone\n", "foo",
                 {"libfoo", "libbar"}},
        TextCase{"the requested package never appears",
                 "The following NEW packages will be installed:\n  foo libfoo\n", "foo", {"libfoo"}},
        TextCase{"a name under both headings appears once, additional ones first",
                 "The following additional packages will be installed:\n  libb\n"
                 "The following NEW packages will be installed:\n  liba libb foo\n",
                 "foo", {"libb", "liba"}},
        TextCase{"neither heading", "Reading package lists...\n0 upgraded, 0 newly installed\n", "foo", {}},
        TextCase{"the block ends at the summary line when no blank line follows",
                 "The following NEW packages will be installed:\n  foo libfoo\n"
                 "0 upgraded, 2 newly installed, 0 to remove and 0 not upgraded.\n"
                 "Inst libfoo (1.0 local [all])\nConf libfoo (1.0 local [all])\n",
                 "foo", {"libfoo"}},
        TextCase{"a block running to the end of the output", "The following NEW packages will be installed:\n  a b",
                 "x", {"a", "b"}},
        TextCase{"indented lines naming packages, recommended or suggested are skipped",
                 "The following additional packages will be installed:\n  these packages too\n"
                 "  libok recommended-x suggested-y following\n",
                 "foo", {"libok"}},
        TextCase{"tabs count as indentation",
                 "The following additional packages will be installed:\n\tliba\n\t libb\n", "foo",
                 {"liba", "libb"}},
        TextCase{"an empty output", "", "foo", {}},
        TextCase{"repeats within and across headings keep their first place",
                 "The following additional packages will be installed:\n  a b a c\n"
                 "The following NEW packages will be installed:\n  c a d foo b\n",
                 "foo", {"a", "b", "c", "d"}},
        TextCase{"only the first appearance of a heading counts",
                 "The following NEW packages will be installed:\n  a\n"
                 "The following NEW packages will be installed:\n  b\n",
                 "foo", {"a"}},
        TextCase{"names on the heading's own line count",
                 "The following NEW packages will be installed: liba  libb\n  libc\n", "foo",
                 {"liba", "libb", "libc"}},
        TextCase{"a blank line right after the heading ends the block",
                 "The following NEW packages will be installed:\n\n  liba\n", "foo", {}},
        TextCase{"the block ends at a blank line even when indented lines follow",
                 "The following NEW packages will be installed:\n  liba\n\n  libb\n", "foo", {"liba"}},
        TextCase{"a line of white space alone is no blank line",
                 "The following NEW packages will be installed:\n  liba\n \t \n  libb\n", "foo",
                 {"liba", "libb"}},
        TextCase{"vertical tab, form feed and carriage return are white space",
                 "The following NEW packages will be installed:\n\vliba\flibb\r\n\flibc\r\n", "foo",
                 {"liba", "libb", "libc"}},
        TextCase{"white space beyond ASCII separates words",
                 "The following NEW packages will be installed:\n"
                 "  liba\u00a0libb\u3000libc\u2003libd\u0085libe\u1680libf\u2029libg\n",
                 "foo", {"liba", "libb", "libc", "libd", "libe", "libf", "libg"}},
        TextCase{"other characters and invalid bytes stay inside a word",
                 "The following NEW packages will be installed:\n"
                 "  lib\u00e9 x\u200by \xe2\x80z \xc2 \xa0q\n",
                 "foo", {"lib\u00e9", "x\u200by", "\xe2\x80z", "\xc2", "\xa0q"}},
        // As in blockLines: a line is indented when its first byte is white space on its own.
        TextCase{"a line led by U+00A0 ends the block, one led by the lone byte A0 does not",
                 "The following NEW packages will be installed:\n  liba\n\xa0libb\n\u00a0libc\n", "foo",
                 {"liba", "\xa0libb"}}));

// Enough names to outgrow the list's first index, each repeated under the second heading in
// the opposite order, with new ones between.
TEST(APTDependencyParse, ManyNamesKeepTheirFirstPlaceWithoutRepeats) {
  std::string additional;
  std::string added;
  Names expected;
  for (int i = 0; i < 1000; ++i) {
    additional += "  lib" + std::to_string(i) + "\n";
    expected.push_back("lib" + std::to_string(i));
  }
  for (int i = 999; i >= 0; --i) {
    added += "  lib" + std::to_string(i) + " new" + std::to_string(i) + " foo\n";
  }
  for (int i = 999; i >= 0; --i) expected.push_back("new" + std::to_string(i));
  const std::string output = "The following additional packages will be installed:\n" + additional +
                             "The following NEW packages will be installed:\n" + added;
  EXPECT_EQ(parseDependenciesFromAPTOutput(output, "foo"), expected);
}

}  // namespace
}  // namespace ostvane::installer
