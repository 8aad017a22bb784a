// The DNF installer against stub sudo and dnf: the commands and their order, the makecache
// rules, refusals and every result field.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installer/dnf.hpp"
#include "support/installer_setup.hpp"
#include "support/stub_programs.hpp"
#include "support/log_capture.hpp"

namespace ostvane::installer {
namespace {

using Names = std::vector<std::string>;
using ostvane::testing::Calls;

std::string fixturePath(const std::string& name) { return std::string(OSTVANE_FIXTURES) + "/installer/" + name; }

class DNFInstallerTest : public ::testing::Test {
 protected:
  // dnf answering "makecache" with the given status and every other subcommand with the body.
  void dnfStub(int makecacheStatus, const std::string& otherwise) {
    ostvane::testing::addPassingSudo(tools);
    tools.addScript("dnf", "if [ \"$1\" = makecache ]; then echo 'Metadata cache created.'; exit " +
                         std::to_string(makecacheStatus) + "; fi\n" + otherwise);
  }
  template <class Operation>
  Outcome quietly(Operation operation) {
    ostvane::testing::LogCapture capture{[this](std::string message) { logged += message + "\n"; }};
    return operation();
  }

  ostvane::testing::StubPrograms tools{ostvane::testing::StubPrograms::Path::only};
  ostvane::testing::KeptOutput terminal;
  std::unique_ptr<DNFInstaller> dnf = NewDNFInstaller(terminal);
  std::string logged;
};

TEST_F(DNFInstallerTest, CommandsAndResults) {
  struct Case {
    const char* name;
    std::function<Outcome(DNFInstaller&)> operation;
    Calls runs;
    const char* action;
    std::optional<Names> installed;
  };
  const Case cases[] = {
      {"InstallMultiple runs one command", [](DNFInstaller& d) { return d.InstallMultiple({"bash", "curl"}); },
       {{"install", "-y", "bash", "curl"}}, "", Names{"bash", "curl"}},
      {"Upgrade refreshes first", [](DNFInstaller& d) { return d.Upgrade(); },
       {{"makecache"}, {"upgrade", "-y"}}, "upgrade", std::nullopt},
      {"UpdatePackage is an upgrade of the name", [](DNFInstaller& d) { return d.UpdatePackage("bash"); },
       {{"upgrade", "-y", "bash"}}, "upgrade", Names{"bash"}},
  };
  for (const auto& c : cases) {
    ostvane::testing::StubPrograms own{ostvane::testing::StubPrograms::Path::only};
    ostvane::testing::addPassingSudo(own);
    own.addScript("dnf", "echo Complete!");
    Outcome outcome = quietly([&] { return c.operation(*dnf); });
    EXPECT_EQ(own.calls("dnf"), c.runs) << c.name;
    ASSERT_FALSE(outcome.failed()) << c.name;
    EXPECT_TRUE(outcome.result.Success) << c.name;
    EXPECT_EQ(outcome.result.Action, c.action) << c.name;
    EXPECT_EQ(outcome.result.PackagesInstalled, c.installed) << c.name;
    EXPECT_EQ(outcome.result.Stdout, "Complete!\n") << c.name;
  }
}

TEST_F(DNFInstallerTest, Failures) {
  struct Case {
    const char* name;
    int makecacheStatus;
    std::function<Outcome(DNFInstaller&)> operation;
    const char* message;
    const char* error;
    std::int64_t exitCode;
  };
  const Case cases[] = {
      {"makecache failing ends Upgrade", 1, [](DNFInstaller& d) { return d.Upgrade(); },
       "Failed to refresh DNF cache: exit status 1", "dnf refresh failed: exit status 1", 1},
      {"upgrade failing", 0, [](DNFInstaller& d) { return d.Upgrade(); }, "DNF upgrade failed: exit status 3",
       "exit status 3", 3},
      {"update failing", 0, [](DNFInstaller& d) { return d.UpdatePackage("bash"); },
       "DNF upgrade failed: exit status 3", "exit status 3", 3},
      {"install failing", 0, [](DNFInstaller& d) { return d.InstallMultiple({"bash"}); },
       "DNF install failed: exit status 3", "exit status 3", 3},
  };
  for (const auto& c : cases) {
    ostvane::testing::StubPrograms own{ostvane::testing::StubPrograms::Path::only};
    ostvane::testing::addPassingSudo(own);
    own.addScript("dnf", "if [ \"$1\" = makecache ]; then echo 'Cannot download repomd.xml'; exit " +
                       std::to_string(c.makecacheStatus) + "; fi\necho 'Error: Transaction failed'; exit 3");
    Outcome outcome = quietly([&] { return c.operation(*dnf); });
    ASSERT_TRUE(outcome.failed()) << c.name;
    EXPECT_EQ(outcome.error().message(), c.error) << c.name;
    EXPECT_FALSE(outcome.result.Success) << c.name;
    EXPECT_EQ(outcome.result.ErrorMessage, c.message) << c.name;
    EXPECT_EQ(outcome.result.ExitCode, c.exitCode) << c.name;
  }
}

TEST_F(DNFInstallerTest, DryRunGoesOnAfterAFailedMakecache) {
  dnfStub(1, "/bin/cat '" + fixturePath("dnf_dry_run_demo_app.txt") + "'; exit 1");
  Outcome outcome = quietly([&] { return dnf->DryRun("demo-app"); });
  EXPECT_EQ(tools.calls("dnf"),
            (Calls{{"makecache"}, {"install", "--assumeno", "--downloadonly", "demo-app"}}));
  EXPECT_NE(logged.find("Warning: DNF makecache failed (continuing with dry run): exit status 1\n"),
            std::string::npos);
  EXPECT_EQ(logged.find("Warning", logged.find("Warning") + 1), std::string::npos) << "logged once";
  // dnf exits 1 after --assumeno, yet the dependency found answers the question.
  ASSERT_FALSE(outcome.failed());
  const InstallResult& result = outcome.result;
  EXPECT_TRUE(result.Success);
  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_EQ(result.Dependencies, Names{"demo-lib"});
  EXPECT_TRUE(result.IsDryRun);
  EXPECT_EQ(result.Action, "dry_run");
}

TEST_F(DNFInstallerTest, DryRunFailingWithNothingFound) {
  dnfStub(0, "/bin/cat '" + fixturePath("dnf_dry_run_missing.txt") + "'; exit 1");
  Outcome outcome = quietly([&] { return dnf->DryRun("no-such-package"); });
  ASSERT_TRUE(outcome.failed());
  EXPECT_EQ(outcome.error().message(), "exit status 1");
  EXPECT_FALSE(outcome.result.Success);
  EXPECT_EQ(outcome.result.ErrorMessage, "DNF dry run failed: exit status 1");
  EXPECT_TRUE(outcome.result.IsDryRun);
  EXPECT_EQ(logged.find("Warning"), std::string::npos);
}

TEST_F(DNFInstallerTest, RefusalsRunNothing) {
  dnfStub(0, "exit 0");
  Outcome empty = dnf->InstallMultiple({});
  ASSERT_TRUE(empty.failed());
  EXPECT_EQ(empty.error().message(), "no packages specified");
  EXPECT_EQ(empty.result.ErrorMessage, "No packages specified for installation");
  for (Outcome outcome : {dnf->InstallMultiple({"bash", "--nogpgcheck"}), dnf->UpdatePackage("--nogpgcheck"),
                          dnf->DryRun("--nogpgcheck")}) {
    ASSERT_TRUE(outcome.failed());
    EXPECT_EQ(outcome.error().message(), "invalid package name: --nogpgcheck");
  }
  // dnf fetches or reads a package named by a URL or a path, the dry run too (and refreshes
  // nothing first).
  for (const std::string name : {"http://127.0.0.1:1/evil.rpm", "/tmp/evil.rpm", "evil.rpm", "@core"}) {
    for (Outcome outcome : {dnf->InstallMultiple({"bash", name}), dnf->UpdatePackage(name), dnf->DryRun(name)}) {
      ASSERT_TRUE(outcome.failed()) << name;
      EXPECT_EQ(outcome.error().message(), "invalid package name: " + name);
      EXPECT_EQ(outcome.result.ErrorMessage, "Invalid package name: " + name);
      EXPECT_FALSE(outcome.result.Success);
    }
  }
  EXPECT_TRUE(tools.calls("sudo").empty()) << "nothing ran";
}

TEST_F(DNFInstallerTest, IsAvailableFollowsPath) {
  EXPECT_FALSE(dnf->IsAvailable());
  tools.addScript("dnf", "exit 0");
  EXPECT_TRUE(dnf->IsAvailable());
}

}  // namespace
}  // namespace ostvane::installer
