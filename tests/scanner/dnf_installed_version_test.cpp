// The DNF listing parser asks for the installed version of each package it keeps, once and in
// listing order, and puts the answer in the item as given.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "scanner/dnf.hpp"
#include "support/stub_programs.hpp"
#include "support/temp_dir.hpp"

namespace ostvane::scanner {
namespace {

TEST(DNFInstalledVersionTest, AsksOncePerKeptPackageInOrder) {
  const std::string listing =
      "Last metadata expiration check: 0:12:03 ago on Mon 01 Jan 2024 10:00:00 AM UTC.\n"
      "\n"
      "bash.x86_64                     5.2.15-5.fc39                  updates\n"
      "-rf.noarch                      1.0-1                          updates\n"
      "kernel-core.x86_64              6.6.8-200.fc39                 baseos\n"
      "Obsoleting Packages\n"
      "not a package line\n";
  std::vector<std::string> asked;
  const auto items = parseDNFOutput(listing, [&](const std::string& name) {
    asked.push_back(name);
    return name == "bash" ? std::string("5.2.155.2.26") : std::string("unknown");
  });
  EXPECT_EQ(asked, (std::vector<std::string>{"bash", "kernel-core"}));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].CurrentVersion, "5.2.155.2.26");  // several installed versions, as rpm joins them
  EXPECT_EQ(items[1].CurrentVersion, "unknown");
  EXPECT_EQ(items[1].PackageName, "kernel-core");
}

void runOrFail(std::vector<std::string> argv) {
  auto run = process::run({.argv = std::move(argv), .capture = process::Capture::combined});
  ASSERT_TRUE(run) << run.error().message();
  ASSERT_TRUE(run->exit.success()) << run->exit.describe() << "\n" << run->output;
}

// The real rpm with a database of its own in a temporary directory: the one run for all names
// gives, name by name, what a run for that name alone gives. demo-two is installed twice, and
// "demo-one-1.0" is no package's name but rpm reads it as demo-one at version 1.0.
TEST(DNFInstalledVersionTest, OneRpmRunAnswersAsOneRunPerName) {
  if (!process::lookPath("rpmbuild") || !process::lookPath("rpm")) GTEST_SKIP() << "needs rpm and rpmbuild";
  ostvane::testing::TempDir dir;
  const std::string db = dir.path() + "/db";
  std::vector<std::string> install = {"rpm", "--dbpath", db, "-i", "--justdb", "--nodeps", "--replacefiles"};
  for (const auto& [name, version] : std::vector<std::pair<std::string, std::string>>{
           {"demo-one", "1.0"}, {"demo-two", "2.0"}, {"demo-two", "2.1"}, {"demo-three", "3.0"}}) {
    const std::string recipe = dir.path() + "/" + name + version + ".recipe";
    std::ofstream(recipe) << "Name: " << name << "\nVersion: " << version
                          << "\nRelease: 1\nSummary: s\nLicense: MIT\nBuildArch: noarch\nAutoReqProv: no\n"
                             "%description\nd\n%files\n";
    runOrFail({"rpmbuild", "--quiet", "--define", "_topdir " + dir.path() + "/top", "--define", "_tmppath " + dir.path(),
               "--define", "_dbpath " + dir.path() + "/builddb", "--define", "_rpmdir " + dir.path() + "/rpms",
               "--define", "_rpmfilename %{NAME}-%{VERSION}.rpm", "-bb", recipe});
    runOrFail({"rpm", "--dbpath", db, "-i", "--justdb", "--nodeps", dir.path() + "/rpms/" + name + "-" + version + ".rpm"});
  }
  ostvane::testing::StubPrograms stubs;
  stubs.addScript("rpm", "exec /usr/bin/rpm --dbpath '" + db + "' \"$@\"");
  const std::vector<std::string> names = {"demo-two", "missing", "demo-one", "demo-one-1.0", "demo-t*", "demo-three",
                                          "missing", "demo-two"};
  std::vector<std::string> alone;
  for (const std::string& name : names) alone.push_back(getInstalledVersion(name));
  EXPECT_EQ(alone, (std::vector<std::string>{"2.02.1", "unknown", "1.0", "1.0", "unknown", "3.0", "unknown", "2.02.1"}));
  const std::size_t runsAlone = stubs.calls("rpm").size();
  EXPECT_EQ(getInstalledVersions(names), alone);
  EXPECT_EQ(stubs.calls("rpm").size(), runsAlone + 1);
}

}  // namespace
}  // namespace ostvane::scanner
