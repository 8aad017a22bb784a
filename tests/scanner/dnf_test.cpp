/*
 * Checks how the output of dnf check-update becomes update items, with shell stubs standing in for
 * dnf and rpm. The parser tests feed listing text straight in, flatten the returned items with
 * rows() and compare them in order. The scanner tests go one level up: a stubbed dnf ends with a
 * chosen exit status or signal, and the result must be either the items or one exact error
 * message. Stubs have to be in place before the call under test, since installed versions come
 * from running rpm.
 */
#include <gtest/gtest.h>

#include <csignal>

#include "scanner/dnf.hpp"
#include "support/fixtures.hpp"
#include "support/stub_programs.hpp"

namespace ostvane::scanner {
namespace {

using testing::Calls;
using testing::StubPrograms;

const std::string kListing = "scanner/dnf_check_update.txt";

// rpm knows bash (with blanks around its version), kernel-core and grub2-tools (installed
// twice); anything else is unknown. Each argument after the format is answered on its own.
constexpr const char* kRpm =
    "fmt=$3; shift 3; status=0\n"
    "version() { printf '%s%s%s' \"${fmt%%'%{VERSION}'*}\" \"$1\" \"${fmt#*'%{VERSION}'}\"; }\n"
    "for a in \"$@\"; do\n"
    "  case \"$a\" in\n"
    "    bash) version ' 5.2.15\n' ;;\n"
    "    kernel-core) version '6.5.6' ;;\n"
    "    grub2-tools) version '2.06'; version '2.06' ;;\n"
    "    *) echo \"package $a is not installed\"; status=1 ;;\n"
    "  esac\n"
    "done\n"
    "exit $status";

// One expected item as a flat record. The members follow the order of the braced rows below, and
// as they are all strings the compiler would not notice two of them swapped.
struct DnfRow {
  std::string name, architecture, available, repository, current, severity;
  bool operator==(const DnfRow&) const = default;
};

// Flattens the items and checks on the way what holds for each dnf item: its package type, no CVE
// list, and metadata with a single key. These checks are non-fatal, so a bad item is reported and
// the rows are still built.
std::vector<DnfRow> rows(const std::vector<client::UpdateReportItem>& items) {
  std::vector<DnfRow> out;
  for (const auto& item : items) {
    EXPECT_EQ(item.PackageType, "dnf");
    EXPECT_FALSE(item.CVEList.has_value());
    EXPECT_TRUE(item.Metadata.has_value() && item.Metadata->size() == 1);
    // Without metadata the architecture is left blank rather than read through an unset optional;
    // the check above has already recorded the failure.
    std::string arch = item.Metadata ? item.Metadata->at("architecture").asString() : "";
    out.push_back({item.PackageName, arch, item.AvailableVersion, item.RepositorySource, item.CurrentVersion,
                   item.Severity});
  }
  return out;
}

struct DnfCase {
  const char* name;
  std::string listing;
  std::vector<DnfRow> expected;
};

// The stub's blanks around bash's version must be trimmed to "5.2.15", and a package rpm does not
// know, such as zsh, gets "unknown". The listing has no severity column, yet each row expects one.
TEST(ParseDNFOutputTest, Lines) {
  StubPrograms stubs(StubPrograms::Path::only);
  stubs.addScript("rpm", kRpm);
  // 65,536 blanks are 64 KiB in one line. Were that line just skipped like a blank one, the zsh
  // line after it would still give a row; its absence shows that reading ends there, while the
  // bash row before it is kept.
  const std::string tooLong(65'536, ' ');
  const DnfCase cases[] = {
      {"empty", "", {}},
      {"notice lines and a blank line skipped, two packages",
       "Last metadata expiration check: 0:01:02 ago.\n\nbash.x86_64 5.2.15-5.fc39 updates\n"
       "zsh.x86_64 5.9-6.fc39 fedora\n",
       {{"bash", "x86_64", "5.2.15-5.fc39", "updates", "5.2.15", "critical"},
        {"zsh", "x86_64", "5.9-6.fc39", "fedora", "unknown", "low"}}},
      {"greedy name split at the last dot", "python3.11.x86_64 3.11.7-1.fc39 baseos\n",
       {{"python3.11", "x86_64", "3.11.7-1.fc39", "baseos", "unknown", "moderate"}}},
      {"indented and tab-separated lines are trimmed", "  \tkernel-core.x86_64\t6.6.8-200.fc39\tbaseos  \r\n",
       {{"kernel-core", "x86_64", "6.6.8-200.fc39", "baseos", "6.5.6", "important"}}},
      {"headings skipped", "Dependencies resolved.\nObsoleting Packages\nUpgraded: bash.x86_64 1 updates\n", {}},
      {"two columns or four columns do not match", "bash.x86_64 5.2\nbash.x86_64 5.2 updates extra\n", {}},
      {"first column needs a dot with something after it", "bash. 5.2 updates\nbash 5.2 updates\n", {}},
      {"a vertical tab does not separate columns", "bash.x86_64\v5.2 updates\n", {}},
      {"a name that rpm would read as an option is skipped",
       "--pipe=touch.x86_64 1 updates\n-q.noarch 1 updates\nbash.x86_64 2 updates\n",
       {{"bash", "x86_64", "2", "updates", "5.2.15", "critical"}}},
      {"an over-long line stops the reading", "bash.x86_64 2 updates\n" + tooLong + "\nzsh.x86_64 1 fedora\n",
       {{"bash", "x86_64", "2", "updates", "5.2.15", "critical"}}},
  };
  for (const DnfCase& c : cases) {
    EXPECT_EQ(rows(parseDNFOutput(c.listing)), c.expected) << c.name;
  }
}

// The markers are not packages either, so the stub ends with status 1 even when it knows all the
// names. The versions must be used in spite of that status.
TEST(ParseDNFOutputTest, AsksRpmOnceForAllPackages) {
  StubPrograms stubs(StubPrograms::Path::only);
  stubs.addScript("rpm", kRpm);
  auto got = rows(parseDNFOutput(testing::readFixture(kListing)));
  // Two installed copies of grub2-tools make the stub print its version twice before the next
  // marker. The answers are joined as they come, so 2.06 and 2.06 give "2.062.06".
  const std::vector<DnfRow> expected = {
      {"bash", "x86_64", "5.2.15-5.fc39", "updates", "5.2.15", "critical"},
      {"kernel-core", "x86_64", "6.6.8-200.fc39", "baseos", "6.5.6", "important"},
      // Lines under the obsoleting heading are items like the others.
      {"grub2-tools", "x86_64", "1:2.06-111.fc39", "updates", "2.062.06", "critical"},
      {"grub2-tools", "x86_64", "1:2.06-100.fc39", "@updates", "2.062.06", "critical"},
  };
  EXPECT_EQ(got, expected);
  // Each name once, each followed by a name no package has that marks where its answer ends.
  EXPECT_EQ(stubs.calls("rpm"), (Calls{{"-q", "--queryformat", "\x1e%{VERSION}\x1f", "bash", "\x1d", "kernel-core",
                                        "\x1d", "grub2-tools", "\x1d"}}));
}

TEST(GetInstalledVersionTest, UnknownWithoutRpm) {
  StubPrograms stubs(StubPrograms::Path::only);
  EXPECT_EQ(getInstalledVersion("bash"), "unknown");
}

struct ScanCase {
  const char* name;
  // Applies to dnf check-update alone, not to the dnf calls that follow it.
  int status;
  std::string error;  // empty: success with the fixture's four items
};

TEST(DNFScannerTest, ExitStatusRules) {
  const ScanCase cases[] = {
      {"0 means no updates", 0, ""},
      {"100 means updates are available", 100, ""},
      {"1 is an error even with item lines printed", 1, "failed to run dnf check-update: exit status 1"},
      {"any other status", 2, "failed to run dnf check-update: exit status 2"},
  };
  for (const ScanCase& c : cases) {
    // Made anew for each case, so the call counts below start at zero.
    StubPrograms stubs(StubPrograms::Path::only);
    stubs.addScript("rpm", kRpm);
    // The same listing is printed at every status, so the outcome depends on the status alone: 0
    // and 100 give the four items, 1 and 2 discard them.
    stubs.answer("dnf", "check-update", testing::readFixture(kListing), c.status);
    // No updateinfo in the repositories.
    stubs.answer("dnf", "--version", "4.14.0\n");
    stubs.answer("dnf", "-q updateinfo list --updates", "");
    stubs.answer("dnf", "-q updateinfo list --updates --with-cve", "");
    auto items = DNFScanner{}.Scan();
    if (c.error.empty()) {
      ASSERT_TRUE(items) << c.name << ": " << items.error().message();
      EXPECT_EQ(items->size(), 4u) << c.name;
    } else {
      ASSERT_FALSE(items) << c.name;
      EXPECT_EQ(items.error().message(), c.error) << c.name;
    }
    // A successful scan runs dnf four times: check-update, --version and the two updateinfo
    // queries. After a failed check-update nothing more is run, hence 1.
    EXPECT_EQ(stubs.calls("dnf").size(), c.error.empty() ? 4u : 1u) << c.name;
    EXPECT_EQ(stubs.calls("dnf").front(), std::vector<std::string>{"check-update"}) << c.name;
  }
}

TEST(DNFScannerTest, KilledOrMissing) {
  {
    StubPrograms stubs(StubPrograms::Path::only);
    // The stub dies by signal, so there is no exit status to report and the message names the
    // signal instead.
    stubs.add("dnf", "", 0, "", SIGKILL);
    auto items = DNFScanner{}.Scan();
    ASSERT_FALSE(items);
    EXPECT_EQ(items.error().message(), "failed to run dnf check-update: signal: killed");
  }
  {
    StubPrograms stubs(StubPrograms::Path::only);
    // Availability follows PATH at the time of the call: false here, true below once a dnf stub
    // exists. Remembering the first answer for the whole process would break the last check.
    EXPECT_FALSE(DNFScanner{}.IsAvailable());
    auto items = DNFScanner{}.Scan();
    ASSERT_FALSE(items);
    EXPECT_EQ(items.error().message(),
              "failed to run dnf check-update: exec: \"dnf\": executable file not found in $PATH");
    stubs.add("dnf", "");
    EXPECT_TRUE(DNFScanner{}.IsAvailable());
  }
}

}  // namespace
}  // namespace ostvane::scanner
