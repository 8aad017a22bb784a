// The factory, the exit code of a failed child, the serialised result, and the two installers that report
// themselves unavailable on this system.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installer/installer.hpp"
#include "installer/steps.hpp"
#include "installer/windows.hpp"
#include "installer/winget.hpp"
#include "platform/json.hpp"
#include "support/installer_setup.hpp"
#include "support/stub_programs.hpp"

namespace ostvane::installer {
namespace {

using Names = std::vector<std::string>;
using ostvane::testing::Calls;

TEST(InstallerFactory, MapsTypeWords) {
  ostvane::testing::StubPrograms tools{ostvane::testing::StubPrograms::Path::only};  // PATH without docker, apt-get or dnf
  ostvane::testing::KeptOutput terminal;
  struct Case {
    const char* type;
    const char* made;     // GetPackageType of the installer, or nullptr
    const char* refusal;  // the factory's error
  };
  // Type words are matched exactly, so APT and docker are refused. Only docker_image depends on
  // PATH here: its factory call fails when the program is missing, whereas apt and dnf are made
  // regardless and a caller has to ask IsAvailable. For the empty word the message ends right
  // after the colon and its space.
  const Case cases[] = {
      {"apt", "apt", nullptr},  // made whether or not apt-get exists
      {"dnf", "dnf", nullptr},
      {"winget", "winget", nullptr},
      {"windows_update", "windows_update", nullptr},
      {"docker_image", nullptr, "exec: \"docker\": executable file not found in $PATH"},
      {"APT", nullptr, "unsupported package type: APT"},
      {"docker", nullptr, "unsupported package type: docker"},
      {"", nullptr, "unsupported package type: "},
  };
  for (const auto& c : cases) {
    // The factory returns either an installer behind a pointer or an error, hence the double step
    // through (*made)-> below.
    auto made = InstallerFactory(c.type, terminal);
    if (c.made != nullptr) {
      ASSERT_TRUE(made) << c.type;
      EXPECT_EQ((*made)->GetPackageType(), c.made);
    } else {
      ASSERT_FALSE(made) << c.type;
      EXPECT_EQ(made.error().message(), c.refusal);
    }
  }
  // Adding the program now, after docker_image was refused above, shows that PATH is searched
  // again on each call and that an earlier failure is not remembered.
  tools.addScript("docker", "exit 0");
  auto docker = InstallerFactory("docker_image", terminal);
  ASSERT_TRUE(docker);
  EXPECT_TRUE((*docker)->IsAvailable());
  // Making an installer and asking whether it is available must not start anything under sudo.
  EXPECT_TRUE(tools.calls("sudo").empty()) << "nothing ran";
}

// The three values are the child's own code, -1 for a child ended by a signal, and 1 for a program
// that could not be started. The last can't be told from a child that itself exits with 1.
TEST(InstallerHelpers, GetExitCodeOfRealChildren) {
  ostvane::testing::StubPrograms tools{ostvane::testing::StubPrograms::Path::only};
  tools.addScript("exits", "exit 100");
  tools.addScript("killed", "kill -9 $$");
  EXPECT_EQ(getExitCode(process::run({.argv = {"exits"}})), 100);
  EXPECT_EQ(getExitCode(process::run({.argv = {"killed"}})), -1);
  EXPECT_EQ(getExitCode(process::run({.argv = {"missing-program"}})), 1);
}

// Finishing the writer can fail. The failure is then returned as text that is not JSON, so the
// comparison in the test fails and shows the reason.
std::string written(const InstallResult& result) {
  json::Writer w;
  write(w, result);
  auto text = w.finish();
  return text ? *text : "unwritable: " + text.error().message();
}

// The four keys that are written even for a result nobody has touched. The tests of the
// unavailable installers use it to show that no other field was set.
constexpr const char* kEmptyResult = R"({"success":false,"exit_code":0,"duration_seconds":0,"is_dry_run":false})";

TEST(InstallResultJSON, WritesTheFixedKeysAlwaysAndTheRestWhenNotEmpty) {
  struct Case {
    const char* name;
    InstallResult result;
    const char* json;
  };
  // Every field gets a value that is not its default, so a key that is missing, misnamed or out of
  // order changes the text.
  InstallResult full;
  full.Success = true;
  full.ErrorMessage = "E";
  full.Stdout = "out<&>";
  full.Stderr = "err";
  full.ExitCode = -1;
  full.DurationSeconds = 2;
  full.Action = "dry_run";
  full.PackagesInstalled = Names{"a"};
  full.ContainersUpdated = Names{"b"};
  full.Dependencies = Names{"c", "d"};
  full.IsDryRun = true;
  // Lists that are set but empty are left out just like unset ones, so a reader of the JSON can't
  // tell the two apart.
  InstallResult emptyLists;
  emptyLists.PackagesInstalled = Names{};
  emptyLists.ContainersUpdated = Names{};
  emptyLists.Dependencies = Names{};
  const Case cases[] = {
      {"zero", InstallResult{}, kEmptyResult},
      {"empty lists", emptyLists, R"({"success":false,"exit_code":0,"duration_seconds":0,"is_dry_run":false})"},
      {"full", full,
       R"({"success":true,"error_message":"E","stdout":"out\u003c\u0026\u003e","stderr":"err","exit_code":-1,)"
       R"("duration_seconds":2,"action":"dry_run","packages_installed":["a"],"containers_updated":["b"],)"
       R"("dependencies":["c","d"],"is_dry_run":true})"},
  };
  for (const auto& c : cases) EXPECT_EQ(written(c.result), c.json) << c.name;
}

TEST(UnavailableInstallers, WindowsUpdateFailsEveryOperationWithAnEmptyResult) {
  WindowsUpdateInstaller windows;
  EXPECT_FALSE(windows.IsAvailable());
  for (const Outcome& outcome : {windows.DryRun("KB1"), windows.Install("KB1"), windows.InstallMultiple({"KB1"}),
                                 windows.UpdatePackage("KB1"), windows.Upgrade()}) {
    // The reason is found only in the outcome's error. ErrorMessage stays empty, so code that
    // passes on nothing but the result loses it.
    EXPECT_EQ(written(outcome.result), kEmptyResult);
    ASSERT_TRUE(outcome.failed());
    EXPECT_EQ(outcome.error().message(), "Windows Update installer is only available on Windows");
  }
}

TEST(UnavailableInstallers, WingetFailsSingleOperationsAndCombinesInstallMultiple) {
  WingetInstaller winget;
  EXPECT_FALSE(winget.IsAvailable());
  // InstallMultiple is left out of this list because it reports its failures in another way,
  // checked below.
  for (const Outcome& outcome : {winget.DryRun("x"), winget.Install("x"), winget.UpdatePackage("x"), winget.Upgrade()}) {
    EXPECT_EQ(written(outcome.result), kEmptyResult);
    ASSERT_TRUE(outcome.failed());
    EXPECT_EQ(outcome.error().message(), "winget is not available on this system");
  }

  // The call itself does not fail although no package was installed. A caller has to check Success
  // as well as failed(). Each package is tried in turn and adds one line to Stderr, so the first
  // failure does not stop the second.
  Outcome both = winget.InstallMultiple({"Git.Git", "Mozilla.Firefox"});
  EXPECT_FALSE(both.failed());
  EXPECT_FALSE(both.result.Success);
  EXPECT_EQ(both.result.ExitCode, 1);
  EXPECT_EQ(both.result.Action, "install_multiple");
  EXPECT_EQ(both.result.Stdout, "");
  EXPECT_EQ(both.result.Stderr,
            "Failed to install Git.Git: winget is not available on this system\n"
            "Failed to install Mozilla.Firefox: winget is not available on this system\n");
  // The list is set and empty, which records that the batch ran and installed nothing.
  EXPECT_EQ(both.result.PackagesInstalled, Names{});

  // With no packages there is nothing to try, and this time the call does return an error.
  Outcome none = winget.InstallMultiple({});
  ASSERT_TRUE(none.failed());
  EXPECT_EQ(none.error().message(), "no packages specified");
}

}  // namespace
}  // namespace ostvane::installer
