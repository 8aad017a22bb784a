// The APT installer against stub sudo and apt-get: the commands and their order, cache refresh
// failures, refusals and every result field.
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "installer/apt.hpp"
#include "support/installer_setup.hpp"
#include "support/stub_programs.hpp"

namespace ostvane::installer {
namespace {

using Names = std::vector<std::string>;
using ostvane::testing::Calls;

std::string fixturePath(const std::string& name) { return std::string(OSTVANE_FIXTURES) + "/installer/" + name; }

class APTInstallerTest : public ::testing::Test {
 protected:
  // apt-get answering "update" with the given status and every other subcommand with the body.
  void aptGet(int updateStatus, const std::string& otherwise) {
    ostvane::testing::addPassingSudo(tools);
    tools.addScript("apt-get", "if [ \"$1\" = update ]; then echo 'Hit:1 file:/repo ./ InRelease'; exit " +
                             std::to_string(updateStatus) + "; fi\n" + otherwise);
  }
  template <class Operation>
  Outcome quietly(Operation operation) {
    Outcome outcome = operation();
    printed = terminal.take();
    return outcome;
  }

  ostvane::testing::StubPrograms tools{ostvane::testing::StubPrograms::Path::only};
  ostvane::testing::KeptOutput terminal;
  std::unique_ptr<APTInstaller> apt = NewAPTInstaller(terminal);
  std::string printed;
};

TEST_F(APTInstallerTest, IsAvailableFollowsPath) {
  EXPECT_FALSE(apt->IsAvailable());
  tools.addScript("apt-get", "exit 0");
  EXPECT_TRUE(apt->IsAvailable());
  EXPECT_TRUE(tools.calls("sudo").empty()) << "nothing ran";
}

TEST_F(APTInstallerTest, InstallMultipleRefreshesThenInstallsEveryName) {
  aptGet(0, "echo \"Setting up $3\"");
  Outcome outcome = quietly([&] { return apt->InstallMultiple({"nginx", "curl"}); });
  EXPECT_EQ(tools.calls("apt-get"), (Calls{{"update"}, {"install", "-y", "nginx", "curl"}}));
  ASSERT_FALSE(outcome.failed()) << outcome.error().message();
  const InstallResult& result = outcome.result;
  EXPECT_TRUE(result.Success);
  EXPECT_EQ(result.Stdout, "Setting up nginx\n");
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_EQ(result.Action, "");
  EXPECT_EQ(result.PackagesInstalled, (Names{"nginx", "curl"}));
  EXPECT_FALSE(result.IsDryRun);
}

TEST_F(APTInstallerTest, UpdatePackageRunsOneCommandWithoutRefresh) {
  aptGet(0, "echo upgraded");
  Outcome outcome = quietly([&] { return apt->UpdatePackage("nginx"); });
  EXPECT_EQ(tools.calls("apt-get"), (Calls{{"install", "--only-upgrade", "-y", "nginx"}}));
  ASSERT_FALSE(outcome.failed());
  EXPECT_TRUE(outcome.result.Success);
  EXPECT_EQ(outcome.result.Action, "update");
  EXPECT_EQ(outcome.result.PackagesInstalled, Names{"nginx"});
  EXPECT_EQ(outcome.result.Stdout, "upgraded\n");
}

TEST_F(APTInstallerTest, UpgradeRefreshesThenUpgrades) {
  aptGet(0, "echo '0 upgraded'");
  Outcome outcome = quietly([&] { return apt->Upgrade(); });
  EXPECT_EQ(tools.calls("apt-get"), (Calls{{"update"}, {"upgrade", "-y"}}));
  ASSERT_FALSE(outcome.failed());
  EXPECT_TRUE(outcome.result.Success);
  EXPECT_EQ(outcome.result.Action, "upgrade");
  EXPECT_FALSE(outcome.result.PackagesInstalled);
  EXPECT_EQ(printed, "[AUDIT] Executing command: sudo " + tools.programPath("apt-get") + " update\n" +
                         "[AUDIT] Executing command: sudo " + tools.programPath("apt-get") + " upgrade -y\n");
}

TEST_F(APTInstallerTest, FailedRefreshEndsEveryRefreshingOperationAtOnce) {
  struct Case {
    const char* name;
    std::function<Outcome(APTInstaller&)> operation;
    bool isDryRun;
  };
  const Case cases[] = {
      {"InstallMultiple", [](APTInstaller& a) { return a.InstallMultiple({"nginx"}); }, false},
      {"Upgrade", [](APTInstaller& a) { return a.Upgrade(); }, false},
      {"DryRun", [](APTInstaller& a) { return a.DryRun("nginx"); }, true},
  };
  aptGet(100, "echo second command ran");
  for (const auto& c : cases) {
    const std::size_t before = tools.calls("apt-get").size();
    Outcome outcome = quietly([&] { return c.operation(*apt); });
    EXPECT_EQ(tools.calls("apt-get").size(), before + 1) << c.name;
    ASSERT_TRUE(outcome.failed()) << c.name;
    EXPECT_EQ(outcome.error().message(), "apt-get update failed: exit status 100") << c.name;
    const InstallResult& result = outcome.result;
    EXPECT_FALSE(result.Success) << c.name;
    EXPECT_EQ(result.ErrorMessage, "Failed to update APT cache: exit status 100") << c.name;
    EXPECT_EQ(result.Stdout, "Hit:1 file:/repo ./ InRelease\n") << c.name;
    EXPECT_EQ(result.ExitCode, 100) << c.name;
    EXPECT_EQ(result.Action, "") << c.name;
    EXPECT_EQ(result.IsDryRun, c.isDryRun) << c.name;
  }
  EXPECT_EQ(tools.calls("apt-get"), (Calls(3, {"update"})));
}

TEST_F(APTInstallerTest, FailedSecondCommandKeepsItsOutputAndExitCode) {
  struct Case {
    const char* name;
    std::function<Outcome(APTInstaller&)> operation;
    const char* message;
  };
  const Case cases[] = {
      {"InstallMultiple", [](APTInstaller& a) { return a.InstallMultiple({"nginx"}); },
       "APT install failed: exit status 100"},
      {"Upgrade", [](APTInstaller& a) { return a.Upgrade(); }, "APT upgrade failed: exit status 100"},
      {"UpdatePackage", [](APTInstaller& a) { return a.UpdatePackage("nginx"); },
       "APT update failed: exit status 100"},
  };
  aptGet(0, "echo 'E: dpkg was interrupted'; exit 100");
  for (const auto& c : cases) {
    Outcome outcome = quietly([&] { return c.operation(*apt); });
    ASSERT_TRUE(outcome.failed()) << c.name;
    EXPECT_EQ(outcome.error().message(), "exit status 100") << c.name;
    EXPECT_FALSE(outcome.result.Success) << c.name;
    EXPECT_EQ(outcome.result.ErrorMessage, c.message) << c.name;
    EXPECT_EQ(outcome.result.Stdout, "E: dpkg was interrupted\n") << c.name;
    EXPECT_EQ(outcome.result.ExitCode, 100) << c.name;
    EXPECT_FALSE(outcome.result.PackagesInstalled) << c.name;
  }
}

// Options, removals ("name-") and paths to local packages never reach apt-get, and neither
// does the cache refresh.
TEST_F(APTInstallerTest, RefusesNamesOutsideTheDebianGrammar) {
  aptGet(0, "exit 0");
  const std::function<Outcome()> operations[] = {
      [&] { return apt->InstallMultiple({"nginx", "-oDebug::pkgProblemResolver=1"}); },
      [&] { return apt->UpdatePackage("--allow-unauthenticated"); },
      [&] { return apt->DryRun("-s"); },
      [&] { return apt->UpdatePackage("openssh-server-"); },
      [&] { return apt->InstallMultiple({"nginx", "openssh-server:amd64-", "./x.deb"}); },
      [&] { return apt->InstallMultiple({"/tmp/x.deb"}); },
      [&] { return apt->DryRun("../x.deb"); },
  };
  const char* names[] = {"-oDebug::pkgProblemResolver=1", "--allow-unauthenticated", "-s", "openssh-server-",
                         "openssh-server:amd64-", "/tmp/x.deb", "../x.deb"};
  for (std::size_t i = 0; i < std::size(names); ++i) {
    Outcome outcome = quietly(operations[i]);
    ASSERT_TRUE(outcome.failed());
    EXPECT_EQ(outcome.error().message(), std::string("invalid package name: ") + names[i]);
    EXPECT_EQ(outcome.result.ErrorMessage, std::string("Invalid package name: ") + names[i]);
    EXPECT_FALSE(outcome.result.Success);
    EXPECT_EQ(printed, "");
  }
  EXPECT_TRUE(tools.calls("sudo").empty()) << "nothing ran";
}

TEST_F(APTInstallerTest, InstallMultipleOfNothing) {
  aptGet(0, "exit 0");
  Outcome outcome = apt->InstallMultiple({});
  ASSERT_TRUE(outcome.failed());
  EXPECT_EQ(outcome.error().message(), "no packages specified");
  EXPECT_EQ(outcome.result.ErrorMessage, "No packages specified for installation");
  EXPECT_TRUE(tools.calls("sudo").empty()) << "nothing ran";
}

TEST_F(APTInstallerTest, DryRunOutcomes) {
  struct Case {
    const char* name;
    const char* fixture;
    const char* requested;
    int status;
    bool fails;
    Names dependencies;
  };
  const Case cases[] = {
      {"simulation lists a further package", "apt_dry_run_nginx.txt", "nginx", 0, false, {"nginx-common"}},
      {"non-zero exit but packages found", "apt_dry_run_apache2.txt", "apache2", 1, false,
       {"apache2-bin", "apache2-data", "apache2-utils", "libapr1", "libaprutil1", "libaprutil1-dbd-sqlite3",
        "libaprutil1-ldap"}},
      {"nothing further to install", "apt_dry_run_missing.txt", "nginx", 0, false, {}},
      {"failed and found nothing", "apt_dry_run_missing.txt", "nginx", 100, true, {}},
  };
  for (const auto& c : cases) {
    ostvane::testing::StubPrograms own{ostvane::testing::StubPrograms::Path::only};
    ostvane::testing::addPassingSudo(own);
    own.addScript("apt-get", "[ \"$1\" = update ] && exit 0\n/bin/cat '" + fixturePath(c.fixture) + "'; exit " +
                           std::to_string(c.status));
    Outcome outcome = quietly([&] { return apt->DryRun(c.requested); });
    const std::string requested = c.requested;
    EXPECT_EQ(own.calls("apt-get"),
              (Calls{{"update"}, {"install", "--dry-run", "--yes", requested}}))
        << c.name;
    const InstallResult& result = outcome.result;
    EXPECT_TRUE(result.IsDryRun) << c.name;
    EXPECT_EQ(result.Action, "dry_run") << c.name;
    EXPECT_EQ(result.ExitCode, c.status) << c.name;
    EXPECT_FALSE(result.Stdout.empty()) << c.name;
    if (c.fails) {
      ASSERT_TRUE(outcome.failed()) << c.name;
      EXPECT_EQ(outcome.error().message(), "exit status 100") << c.name;
      EXPECT_FALSE(result.Success) << c.name;
      EXPECT_EQ(result.ErrorMessage, "APT dry run failed: exit status 100") << c.name;
    } else {
      EXPECT_FALSE(outcome.failed()) << c.name;
      EXPECT_TRUE(result.Success) << c.name;
      ASSERT_TRUE(result.Dependencies) << c.name;  // an empty list, not an absent one
      EXPECT_EQ(*result.Dependencies, c.dependencies) << c.name;
    }
  }
}

}  // namespace
}  // namespace ostvane::installer
