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
        TextCase{"an empty output", "", "foo", {}}));

}  // namespace
}  // namespace ostvane::installer
