/*
 * Runs the APT scanner against stub programs that print a prepared listing and end with a chosen
 * exit code. The stubs record their arguments, so the tests check which commands were run as well
 * as the items returned. Only a failure of the listing itself makes a scan fail; the refresh and
 * the simulated upgrade may fail or be missing.
 */
#include <gtest/gtest.h>

#include "scanner/apt.hpp"
#include "support/fixtures.hpp"
#include "support/kept_output.hpp"
#include "support/stub_programs.hpp"

namespace ostvane::scanner {
namespace {

using testing::Calls;
using testing::StubPrograms;

TEST(APTScannerTest, AvailableOnlyWithApt) {
  testing::KeptOutput terminal;
  // The search path must hold nothing but the stubs, otherwise an apt installed on the machine
  // would be found and the first check would fail.
  StubPrograms stubs(StubPrograms::Path::only);
  EXPECT_FALSE(APTScanner{terminal}.IsAvailable());
  stubs.add("apt-get", "");
  EXPECT_FALSE(APTScanner{terminal}.IsAvailable()) << "apt-get alone is not enough";
  stubs.add("apt", "");
  EXPECT_TRUE(APTScanner{terminal}.IsAvailable());
}

TEST(APTScannerTest, RefreshesThenParsesTheListing) {
  testing::KeptOutput terminal;
  StubPrograms stubs(StubPrograms::Path::only);
  // A refresh without root rights fails; the listing is still read.
  stubs.add("apt-get", "", 100, "E: Could not open lock file /var/lib/apt/lists/lock\n");
  // The warning comes with exit code 0 and must neither fail the scan nor turn into an item.
  stubs.add("apt", testing::readFixture("scanner/apt_list.txt"), 0, "WARNING: apt does not have a stable CLI interface.\n");
  auto items = APTScanner{terminal}.Scan();
  ASSERT_TRUE(items) << items.error().message();
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[0].PackageName, "libssl3");
  EXPECT_EQ((*items)[0].Severity, "important");
  EXPECT_EQ((*items)[1].PackageName, "curl");
  // Then the simulation of an upgrade, which this stub fails like the refresh.
  EXPECT_EQ(stubs.calls("apt-get"), (Calls{{"update"}, {"-s", "-V", "upgrade"}}));
  // The listing is read exactly once, even though the refresh before it failed.
  EXPECT_EQ(stubs.calls("apt"), (Calls{{"list", "--upgradable"}}));
}

TEST(APTScannerTest, RunsWithoutTheRefreshProgram) {
  testing::KeptOutput terminal;
  // With no apt-get stub, neither the refresh nor the simulation can start, and both items must
  // still come back.
  StubPrograms stubs(StubPrograms::Path::only);
  stubs.add("apt", testing::readFixture("scanner/apt_list.txt"));
  auto items = APTScanner{terminal}.Scan();
  ASSERT_TRUE(items) << items.error().message();
  EXPECT_EQ(items->size(), 2u);
}

TEST(APTScannerTest, ListingFailures) {
  testing::KeptOutput terminal;
  {
    StubPrograms stubs(StubPrograms::Path::only);
    stubs.add("apt-get", "");
    // The listing is complete, but the exit code 1 decides: the scan returns an error and no
    // partial result.
    stubs.add("apt", testing::readFixture("scanner/apt_list.txt"), 1);
    auto items = APTScanner{terminal}.Scan();
    ASSERT_FALSE(items);
    EXPECT_EQ(items.error().message(), "failed to run apt list: exit status 1");
    // The program's own error stays reachable as the cause, apart from the text put in front of
    // it.
    ASSERT_NE(items.error().cause(), nullptr);
    EXPECT_EQ(items.error().cause()->message(), "exit status 1");
  }
  {
    // A fresh set of stubs, left empty: here apt cannot be started at all, which gives a different
    // message from an apt that ran and failed.
    StubPrograms stubs(StubPrograms::Path::only);
    auto items = APTScanner{terminal}.Scan();
    ASSERT_FALSE(items);
    EXPECT_EQ(items.error().message(), "failed to run apt list: exec: \"apt\": executable file not found in $PATH");
  }
}

}  // namespace
}  // namespace ostvane::scanner
