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
using ostvane::testing::aptChanging;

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
  aptGet(0, "echo \"Setting up $9\"");
  Outcome outcome = quietly([&] { return apt->InstallMultiple({"nginx", "curl"}); });
  EXPECT_EQ(tools.calls("apt-get"), (Calls{{"update"}, aptChanging({"install", "-y"}, {"nginx", "curl"})}));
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
  EXPECT_EQ(tools.calls("apt-get"), (Calls{aptChanging({"install", "--only-upgrade", "-y"}, {"nginx"})}));
  ASSERT_FALSE(outcome.failed());
  EXPECT_TRUE(outcome.result.Success);
  EXPECT_EQ(outcome.result.Action, "update");
  EXPECT_EQ(outcome.result.PackagesInstalled, Names{"nginx"});
  EXPECT_EQ(outcome.result.Stdout, "upgraded\n");
}

TEST_F(APTInstallerTest, UpgradeRefreshesThenUpgrades) {
  aptGet(0, "echo '0 upgraded'");
  Outcome outcome = quietly([&] { return apt->Upgrade(); });
  EXPECT_EQ(tools.calls("apt-get"), (Calls{{"update"}, aptChanging({"upgrade", "-y"})}));
  ASSERT_FALSE(outcome.failed());
  EXPECT_TRUE(outcome.result.Success);
  EXPECT_EQ(outcome.result.Action, "upgrade");
  EXPECT_FALSE(outcome.result.PackagesInstalled);
  EXPECT_EQ(printed, "[AUDIT] Executing command: sudo " + tools.programPath("apt-get") + " update\n" +
                         "[AUDIT] Executing command: sudo " + tools.programPath("apt-get") +
                         " upgrade -y -o DPkg::Lock::Timeout=300 -o Dpkg::Options::=--force-confdef"
                         " -o Dpkg::Options::=--force-confold\n");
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
  aptGet(0, "echo 'E: Sub-process /usr/bin/dpkg returned an error code (1)'; exit 100");
  for (const auto& c : cases) {
    Outcome outcome = quietly([&] { return c.operation(*apt); });
    ASSERT_TRUE(outcome.failed()) << c.name;
    EXPECT_EQ(outcome.error().message(), "exit status 100") << c.name;
    EXPECT_FALSE(outcome.result.Success) << c.name;
    EXPECT_EQ(outcome.result.ErrorMessage, c.message) << c.name;
    EXPECT_EQ(outcome.result.Stdout, "E: Sub-process /usr/bin/dpkg returned an error code (1)\n") << c.name;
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

TEST_F(APTInstallerTest, TheConfiguredLockTimeoutReachesEveryChangingRun) {
  aptGet(0, "exit 0");
  auto made = InstallerFactory("apt", terminal, {.aptLockTimeoutSeconds = 42});
  ASSERT_TRUE(made);
  EXPECT_FALSE(quietly([&] { return (*made)->Upgrade(); }).failed());
  EXPECT_FALSE(quietly([&] { return (*made)->UpdatePackage("nginx"); }).failed());
  EXPECT_FALSE(quietly([&] { return (*made)->InstallMultiple({"nginx"}); }).failed());
  EXPECT_FALSE(quietly([&] { return (*made)->DryRun("nginx"); }).failed());
  EXPECT_EQ(tools.calls("apt-get"),
            (Calls{{"update"}, aptChanging({"upgrade", "-y"}, {}, 42),
                   aptChanging({"install", "--only-upgrade", "-y"}, {"nginx"}, 42), {"update"},
                   aptChanging({"install", "-y"}, {"nginx"}, 42), {"update"},
                   {"install", "--dry-run", "--yes", "nginx"}}));
}

// apt-get refuses every change after a dpkg run that was cut short; "dpkg --configure -a" (the
// repair apt names) runs once, and the refused step once more.
class InterruptedDpkgTest : public APTInstallerTest {
 protected:
  // apt-get refuses until the stub dpkg has run (repairHelps), or always.
  void interrupted(bool repairHelps, int repairStatus) {
    const std::string repaired = scratch_.file("repaired-" + std::to_string(++cases_));
    aptGet(0, (repairHelps ? "[ -e '" + repaired + "' ] && { echo done; exit 0; }\n" : std::string()) +
                  "echo \"" + refusal + "\"; exit 100");
    tools.addScript("dpkg", ": > '" + repaired + "'; echo 'Setting up demo (1.0) ...'; exit " +
                                std::to_string(repairStatus));
  }

  const std::string refusal =
      "E: dpkg was interrupted, you must manually run 'sudo dpkg --configure -a' to correct the problem.";

 private:
  ostvane::testing::TempDir scratch_;
  int cases_ = 0;
};

struct ChangingCase {
  const char* name;
  std::function<Outcome(APTInstaller&)> operation;
  Names args;
  const char* failurePrefix;
};

std::vector<ChangingCase> changingCases() {
  return {
      {"InstallMultiple", [](APTInstaller& a) { return a.InstallMultiple({"nginx"}); },
       aptChanging({"install", "-y"}, {"nginx"}), "APT install failed: "},
      {"Upgrade", [](APTInstaller& a) { return a.Upgrade(); }, aptChanging({"upgrade", "-y"}), "APT upgrade failed: "},
      {"UpdatePackage", [](APTInstaller& a) { return a.UpdatePackage("nginx"); },
       aptChanging({"install", "--only-upgrade", "-y"}, {"nginx"}), "APT update failed: "},
  };
}

// The changing runs among calls, the refreshes left out.
Calls changingRuns(const Calls& calls) {
  Calls runs;
  for (const auto& call : calls) {
    if (call != Names{"update"}) runs.push_back(call);
  }
  return runs;
}

TEST_F(InterruptedDpkgTest, RepairedOnceThenTheStepRunsOnceMore) {
  for (const auto& c : changingCases()) {
    SCOPED_TRACE(c.name);
    interrupted(true, 0);
    const std::size_t before = changingRuns(tools.calls("apt-get")).size();
    Outcome outcome = quietly([&] { return c.operation(*apt); });
    ASSERT_FALSE(outcome.failed()) << outcome.error().message();
    EXPECT_TRUE(outcome.result.Success);
    EXPECT_EQ(outcome.result.ExitCode, 0);
    EXPECT_EQ(outcome.result.Stdout, refusal + "\nRunning dpkg --configure -a: dpkg was interrupted\n" +
                                         "Setting up demo (1.0) ...\nRunning apt-get " + c.args.front() +
                                         " once more\ndone\n");
    const Calls runs = changingRuns(tools.calls("apt-get"));
    EXPECT_EQ(Calls(runs.begin() + static_cast<std::ptrdiff_t>(before), runs.end()), (Calls{c.args, c.args}));
    EXPECT_NE(printed.find("[AUDIT] Executing command: sudo " + tools.programPath("dpkg") + " --configure -a\n"),
              std::string::npos);
  }
  EXPECT_EQ(tools.calls("dpkg"), (Calls(3, {"--configure", "-a"})));
}

// Whatever the repair gives, the step runs once more and no more: a second refusal is the
// operation's failure.
TEST_F(InterruptedDpkgTest, ASecondFailureIsNotRetried) {
  for (int repairStatus : {0, 1}) {
    for (const auto& c : changingCases()) {
      SCOPED_TRACE(std::string(c.name) + " repair status " + std::to_string(repairStatus));
      interrupted(false, repairStatus);
      const std::size_t repairsBefore = tools.calls("dpkg").size();
      const Calls runsBefore = changingRuns(tools.calls("apt-get"));
      Outcome outcome = quietly([&] { return c.operation(*apt); });
      ASSERT_TRUE(outcome.failed());
      EXPECT_EQ(outcome.error().message(), "exit status 100");
      EXPECT_EQ(outcome.result.ErrorMessage, std::string(c.failurePrefix) + "exit status 100");
      EXPECT_EQ(outcome.result.ExitCode, 100);
      EXPECT_EQ(outcome.result.Stdout,
                refusal + "\nRunning dpkg --configure -a: dpkg was interrupted\nSetting up demo (1.0) ...\n" +
                    (repairStatus != 0 ? "dpkg --configure -a failed: exit status 1\n" : "") + "Running apt-get " +
                    c.args.front() + " once more\n" + refusal + "\n");
      EXPECT_EQ(tools.calls("dpkg").size(), repairsBefore + 1);
      Calls expected = runsBefore;
      expected.insert(expected.end(), {c.args, c.args});
      EXPECT_EQ(changingRuns(tools.calls("apt-get")), expected);
    }
  }
}

// apt-get update takes apt's lists lock without waiting: the installer runs it again while
// another update holds it, up to the lock timeout.
TEST_F(APTInstallerTest, UpdateIsRunAgainWhileTheListsLockIsHeld) {
  ostvane::testing::TempDir scratch;
  const std::string lockMessage =
      "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)";
  ostvane::testing::addPassingSudo(tools);
  tools.addScript("apt-get", "if [ \"$1\" = update ]; then\n"
                             "  [ -e '" + scratch.file("second") + "' ] && exit 0\n"
                             "  : > '" + scratch.file("second") + "'; echo '" + lockMessage + "'; exit 100\n"
                             "fi\necho installed");
  Outcome outcome = quietly([&] { return apt->InstallMultiple({"nginx"}); });
  ASSERT_FALSE(outcome.failed()) << outcome.error().message();
  EXPECT_EQ(tools.calls("apt-get"), (Calls{{"update"}, {"update"}, aptChanging({"install", "-y"}, {"nginx"})}));

  // Held past a timeout shorter than one wait: no second run, apt's message is reported.
  tools.addScript("apt-get", "echo '" + lockMessage + "'; exit 100");
  std::unique_ptr<APTInstaller> impatient = NewAPTInstaller(terminal, 1);
  outcome = quietly([&] { return impatient->Upgrade(); });
  ASSERT_TRUE(outcome.failed());
  EXPECT_EQ(outcome.result.ErrorMessage, "Failed to update APT cache: exit status 100");
  EXPECT_EQ(outcome.result.Stdout, lockMessage + "\n");
  EXPECT_EQ(tools.calls("apt-get").size(), 4u) << "one more update";
}

}  // namespace
}  // namespace ostvane::installer
