// parseDependenciesFromDNFOutput and extractPackageNameFromDNFLine against real
// "dnf install --assumeno --downloadonly" output and small texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installer/dnf.hpp"
#include "support/capture_file.hpp"

namespace ostvane::installer {
namespace {

using Names = std::vector<std::string>;

// The name is relative to the installer folder below OSTVANE_FIXTURES, so each case needs to give
// only the bare file name.
std::string fixture(const std::string& name) {
  return testing::readText(std::string(OSTVANE_FIXTURES) + "/installer/" + name);
}

TEST(DNFParse, RealOutput) {
  struct Case {
    const char* file;
    const char* requested;
    Names expected;
  };
  const Case cases[] = {
      // The dependency block ends at the weak-dependencies heading, whose words are no name.
      {"dnf_dry_run_demo_app.txt", "demo-app", {"demo-lib"}},
      // Nothing but the requested package.
      {"dnf_dry_run_demo_lib.txt", "demo-lib", {}},
      // dnf found no such package.
      {"dnf_dry_run_missing.txt", "no-such-package", {}},
  };
  for (const auto& c : cases) {
    const std::string output = fixture(c.file);
    // Two of the cases expect no names at all, a result that empty input could give as well.
    // Stopping here keeps a fixture that was read as nothing from counting as a pass.
    ASSERT_FALSE(output.empty()) << c.file;
    EXPECT_EQ(parseDependenciesFromDNFOutput(output, c.requested), c.expected) << c.file;
  }
}

TEST(DNFParse, Texts) {
  struct Case {
    const char* name;
    const char* output;
    const char* requested;
    Names expected;
  };
  // Names are compared after they are shortened. In the third case foo-1.0-1.x86_64 becomes foo,
  // which equals the requested package and is dropped, while libx-2.0.noarch and libx-2.1.noarch
  // both become libx and leave one entry. Text without the heading gives an empty list, not an
  // error.
  const Case cases[] = {
      {"a block ending at Transaction Summary: without a blank line",
       "Installing dependencies:\n libfoo x86_64 1.0-1 repo 10 k\nTransaction Summary:\n", "foo", {"libfoo"}},
      {"lines holding Dependencies are skipped",
       "Installing dependencies:\n Dependencies resolved\n libbar.noarch\n\n", "foo", {"libbar"}},
      {"the requested package is dropped and a repeat kept once",
       "Installing dependencies:\n foo-1.0-1.x86_64\n libx-2.0.noarch\n libx-2.1.noarch\n\n", "foo", {"libx"}},
      {"blank lines inside the block end it",
       "Installing dependencies:\n liba.noarch\n\n libb.noarch\n", "foo", {"liba"}},
      {"no heading", "Nothing to do.\nComplete!\n", "foo", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseDependenciesFromDNFOutput(c.output, c.requested), c.expected) << c.name;
  }
}

TEST(DNFParse, ExtractPackageNameFromLine) {
  struct Case {
    const char* line;
    const char* expected;
  };
  // The first word of a line counts, less its architecture and version: glibc-2.34-100.el9.x86_64
  // gives glibc. A hyphenated part with a digit in it ends the name even when it starts with a
  // letter, so lib64-foo2 gives lib64, while perl-IO-Socket-SSL has no digit and stays whole. A
  // hyphen in first position cuts nothing, and blank input gives an empty name.
  const Case cases[] = {
      {"python3-libs   x86_64   3.9.18-1.el9   baseos   7.3 M", "python3-libs"},
      {"glibc-2.34-100.el9.x86_64", "glibc"},
      {"bash.x86_64", "bash"},
      {"perl-IO-Socket-SSL", "perl-IO-Socket-SSL"},
      {"lib64-foo2", "lib64"},
      {"-foo", "-foo"},
      {".noarch", ".noarch"},  // a dot in first position is no architecture separator
      {"", ""},
      {"   \t ", ""},
  };
  for (const auto& c : cases) {
    // The quotes make the empty and the blank line visible in a failure message.
    EXPECT_EQ(extractPackageNameFromDNFLine(c.line), c.expected) << '"' << c.line << '"';
  }
}

}  // namespace
}  // namespace ostvane::installer
