// The install-updates command against stub package managers and the fake management server:
// the choice of operation, the command log sent, the log lines and the returned error.
#include "agent/handle_install_updates.hpp"

#include <signal.h>

#include <gtest/gtest.h>

#include "agent/install_handler_fixture.hpp"

namespace ostvane::agent::installtest {
namespace {

using Names = std::vector<std::string>;
using ostvane::testing::Calls;

// The handler gets cmd-1 and the raw JSON, so a test can pass parameters of the wrong type or none
// at all. The Status is what the handler returned; the reports are read back from the fake server.
class HandleInstallUpdates : public InstallHandlerTest {
 protected:
  Status install(const std::string& paramsJSON) {
    return run(handleInstallUpdates, "cmd-1", paramsJSON);
  }
};

TEST_F(HandleInstallUpdates, ChoosesTheOperationFromTheParameters) {
  struct Case {
    const char* name;
    const char* params;
    // The expected apt-get calls in order. Upgrading everything and installing several packages
    // refresh the lists first; updating one package does not.
    Calls aptRuns;
    const char* action;  // of the success report
    const char* stdoutText;
    const char* chosen;  // the log line naming the operation
  };
  // A non-empty package_name wins and updates that package alone. Without one, other string values
  // are gathered as packages, leaving out package_type and update_id, and with none gathered
  // everything is upgraded. The names follow the order of their keys, not of the JSON text: zz
  // holds nginx and aa holds curl, so the result is curl, nginx. Values that are not strings are
  // passed over.
  const Case cases[] = {
      {"only the type upgrades everything", R"({"package_type":"apt"})",
       {{"update"}, ostvane::testing::aptChanging({"upgrade", "-y"})}, "upgrade", "ok upgrade\n",
       "Upgrading all packages (type: apt)"},
      {"a package name updates that package", R"({"package_type":"apt","package_name":"nginx"})",
       {ostvane::testing::aptChanging({"install", "--only-upgrade", "-y"}, {"nginx"})}, "update", "ok install\n\nPackages installed: [nginx]",
       "Updating package: nginx (type: apt)"},
      {"other strings are installed together, in key order",
       R"({"package_type":"apt","zz":"nginx","aa":"curl","package_name":""})",
       {{"update"}, ostvane::testing::aptChanging({"install", "-y"}, {"curl", "nginx"})}, "",
       "ok install\n\nPackages installed: [curl nginx]", "Installing multiple packages: [curl nginx] (type: apt)"},
      {"non-string values gather nothing", R"({"package_type":"apt","count":3,"list":["nginx"]})",
       {{"update"}, ostvane::testing::aptChanging({"upgrade", "-y"})}, "upgrade", "ok upgrade\n",
       "Upgrading all packages (type: apt)"},
      {"a package name that is a list counts as empty", R"({"package_type":"apt","package_name":["nginx"]})",
       {{"update"}, ostvane::testing::aptChanging({"upgrade", "-y"})}, "upgrade", "ok upgrade\n",
       "Upgrading all packages (type: apt)"},
      {"the update ID is never a package name", R"({"package_type":"apt","update_id":"9b1d","extra":"curl"})",
       {{"update"}, ostvane::testing::aptChanging({"install", "-y"}, {"curl"})}, "", "ok install\n\nPackages installed: [curl]",
       "Installing multiple packages: [curl] (type: apt)"},
      {"the update ID beside a package name", R"({"package_type":"apt","update_id":"9b1d","package_name":"nginx"})",
       {ostvane::testing::aptChanging({"install", "--only-upgrade", "-y"}, {"nginx"})}, "update", "ok install\n\nPackages installed: [nginx]",
       "Updating package: nginx (type: apt)"},
  };
  for (const auto& c : cases) {
    ostvane::testing::StubPrograms own{ostvane::testing::StubPrograms::Path::only};
    ostvane::testing::addPassingSudo(own);
    // The refresh is silent and succeeds, so the report's stdout shows just the main command: "ok
    // install" or "ok upgrade", taken from its first argument.
    own.addScript("apt-get", "[ \"$1\" = update ] && exit 0; echo \"ok $1\"");
    // The lines below are checked by index, so those of the previous case have to go first. The
    // server's requests are not cleared, which is why the reports are counted before the command.
    logged.clear();
    const std::size_t before = sent(logsPath()).size();
    Status status = install(c.params);
    ASSERT_TRUE(status) << c.name << ": " << status.error().message();
    EXPECT_EQ(own.calls("apt-get"), c.aptRuns) << c.name;
    auto reports = sent(logsPath());
    ASSERT_EQ(reports.size(), before + 1) << c.name;
    const auto& report = reports.back();
    EXPECT_EQ(report["command_id"], "cmd-1") << c.name;
    EXPECT_EQ(report["action"], c.action) << c.name;
    EXPECT_EQ(report["result"], "success") << c.name;
    EXPECT_EQ(report["stdout"], c.stdoutText) << c.name;
    EXPECT_EQ(report["stderr"], "") << c.name;
    EXPECT_EQ(report["exit_code"], 0) << c.name;
    // Guards the three indexes below. It is a lower bound because more lines may follow, such as
    // the list of packages installed.
    ASSERT_GE(logged.size(), 3u) << c.name;
    EXPECT_EQ(logged[0], "Installing updates...") << c.name;
    EXPECT_EQ(logged[1], c.chosen) << c.name;
    EXPECT_EQ(logged[2], "✓ Installation completed successfully in 0 seconds") << c.name;
  }
}

TEST_F(HandleInstallUpdates, SuccessLogsThePackagesInstalled) {
  aptGet("echo done");
  ASSERT_TRUE(install(R"({"package_type":"apt","package_name":"nginx"})"));
  // The whole list is compared, so a further log line from a successful installation would fail
  // here.
  EXPECT_EQ(logged, (Names{"Installing updates...", "Updating package: nginx (type: apt)",
                           "✓ Installation completed successfully in 0 seconds", "  Packages installed: [nginx]"}));
  // The audit line shows the command as run, with the full path of apt-get and the package name
  // after the options. The options wait up to 300 seconds for the dpkg lock and settle questions
  // about changed configuration files without a prompt, which nobody would be there to answer.
  EXPECT_EQ(printed, "[AUDIT] Executing command: sudo " + tools.programPath("apt-get") +
                         " install --only-upgrade -y -o DPkg::Lock::Timeout=300 -o Dpkg::Options::=--force-confdef"
                             " -o Dpkg::Options::=--force-confold nginx\n");
}

// The server learns of a reboot the installation made necessary within the same cycle.
TEST_F(HandleInstallUpdates, ASuccessfulInstallationReportsTheSystemOnceMore) {
  // Set before the installation, as the handler reads the inventory only when it reports the
  // system afterwards; libc6 stands here as the reason for the reboot.
  env.inventory->Reboot = {system::RebootRequired::yes, {"libc6"}, std::nullopt};
  aptGet("echo done");
  ASSERT_TRUE(install(R"({"package_type":"apt","package_name":"libc6"})"));
  std::vector<std::string> order;
  // Keeps what follows the last slash, so a path ending in /logs gives "logs". Agent IDs in the
  // paths then do not matter to the comparison of the order.
  for (const auto& request : server.requests()) order.push_back(request.path.substr(request.path.rfind('/') + 1));
  EXPECT_EQ(order, (Names{"logs", "system-info"}));
  auto reports = sent(systemInfoPath());
  ASSERT_EQ(reports.size(), 1u);
  // Metadata values travel as strings, so the state yes arrives as "true" in quotes and not as a
  // JSON boolean.
  EXPECT_EQ(reports[0]["metadata"]["reboot_required"], "true");
  EXPECT_EQ(reports[0]["metadata"]["reboot_required_reasons"], "libc6");

  // A failed installation adds none; a system report that fails is only logged.
  aptGet("exit 100");
  EXPECT_FALSE(install(R"({"package_type":"apt","package_name":"libc6"})"));
  // The count is still the one from the first installation.
  EXPECT_EQ(sent(systemInfoPath()).size(), 1u);
  aptGet("echo done");
  // Only the system report is turned down; the command log is still accepted, and the command as a
  // whole returns success.
  server.reply("POST", systemInfoPath(), ostvane::testing::CannedReply(500, "down"));
  logged.clear();
  ASSERT_TRUE(install(R"({"package_type":"apt","package_name":"libc6"})"));
  // The words of the hourly report's failure.
  EXPECT_EQ(logged.back(),
            "Failed to report system info: failed to report system info: failed to report system info: "
            "500 Internal Server Error - down");
}

TEST_F(HandleInstallUpdates, RefusalsBeforeTheOperationSendNothing) {
  struct Case {
    const char* name;
    const char* params;
    const char* error;
  };
  // An update_id without a package name is refused. Without that rule no names would be gathered
  // and the command would upgrade every package instead of one. An ID of another type is printed
  // in the style of Go's fmt: the object {"b":["",1e6],"a":null} becomes map[a:<nil> b:[ 1e+06]],
  // with sorted keys, null as <nil>, and the empty string leaving just the space after the
  // bracket.
  const Case cases[] = {
      {"no type", R"({"package_name":"nginx"})", "package_type parameter is required"},
      {"a type that is not a string", R"({"package_type":7})", "package_type parameter is required"},
      {"no parameters at all", "null", "package_type parameter is required"},
      {"unsupported type", R"({"package_type":"yum"})",
       "failed to create installer for package type yum: unsupported package type: yum"},
      {"no docker program", R"({"package_type":"docker_image","package_name":"nginx"})",
       "failed to create installer for package type docker_image: exec: \"docker\": executable file not found in $PATH"},
      {"winget", R"({"package_type":"winget","package_name":"Git.Git"})",
       "winget installer is not available on this system"},
      {"windows update", R"({"package_type":"windows_update"})",
       "windows_update installer is not available on this system"},
      {"an update with no package named",
       R"({"package_type":"apt","update_id":"3f2a9c1e-0000-4000-8000-000000000001","package_name":""})",
       "no package named for update 3f2a9c1e-0000-4000-8000-000000000001"},
      {"an update ID of another type", R"({"package_type":"apt","update_id":42})", "no package named for update 42"},
      {"an update ID that is an object", R"({"package_type":"apt","update_id":{"b":["",1e6],"a":null}})",
       "no package named for update map[a:<nil> b:[ 1e+06]]"},
  };
  // With apt-get present the apt cases can be refused only for their parameters. No docker stub is
  // added, and the docker case depends on that.
  aptGet("echo ran");
  for (const auto& c : cases) {
    Status status = install(c.params);
    ASSERT_FALSE(status) << c.name;
    EXPECT_EQ(status.error().message(), c.error) << c.name;
    // An empty terminal shows that not even the audit line of a command was printed.
    EXPECT_EQ(printed, "") << c.name;
  }
  EXPECT_TRUE(tools.calls("sudo").empty()) << "nothing ran";
  EXPECT_EQ(server.requests().size(), 0u);
}

// No stub for apt-get is set up here. Unlike a missing docker, which fails the creation of the
// installer, a missing apt-get is reported as an installer that is not available.
TEST_F(HandleInstallUpdates, APTInstallerMissingFromThisHost) {
  Status status = install(R"({"package_type":"apt"})");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "apt installer is not available on this system");
  EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(HandleInstallUpdates, FailedOperationsAreReportedWithTheirOutput) {
  struct Case {
    const char* name;
    const char* params;
    const char* body;
    // The exit status of apt-get update. Anything but 0 ends the operation before the stub's body
    // is reached.
    int updateStatus;
    const char* action;
    const char* stdoutText;
    int exitCode;
    const char* error;
  };
  // In the second case the refresh fails with 100, so "never" is not printed and stdout holds the
  // refresh's own output. In the third the refresh succeeds and its "Hit:1 local" is left out of
  // the report, which has only "broken". The first case runs no refresh, so its updateStatus has
  // no effect.
  const Case cases[] = {
      {"a failing update of one package", R"({"package_type":"apt","package_name":"nginx"})",
       "echo 'E: Unable to locate package nginx'; exit 100", 0, "update", "E: Unable to locate package nginx\n", 100,
       "installation failed: exit status 100"},
      {"a failing cache refresh", R"({"package_type":"apt"})", "echo never", 100, "upgrade", "Hit:1 local\n", 100,
       "installation failed: apt-get update failed: exit status 100"},
      {"a failing installation of several", R"({"package_type":"apt","a":"x","b":"y"})", "echo broken; exit 1", 0,
       "install_multiple", "broken\n", 1, "installation failed: exit status 1"},
  };
  for (const auto& c : cases) {
    ostvane::testing::StubPrograms own{ostvane::testing::StubPrograms::Path::only};
    ostvane::testing::addPassingSudo(own);
    // The script answers update by itself and leaves every other subcommand to the case's body,
    // which sets the exit status of the main command.
    own.addScript("apt-get", "if [ \"$1\" = update ]; then echo 'Hit:1 local'; exit " + std::to_string(c.updateStatus) +
                           "; fi\n" + c.body);
    const std::size_t before = sent(logsPath()).size();
    Status status = install(c.params);
    ASSERT_FALSE(status) << c.name;
    EXPECT_EQ(status.error().message(), c.error) << c.name;
    auto reports = sent(logsPath());
    ASSERT_EQ(reports.size(), before + 1) << c.name;
    // A failed installation of several packages is named install_multiple, although the same
    // operation reports an empty action when it succeeds.
    EXPECT_EQ(reports.back()["action"], c.action) << c.name;
    EXPECT_EQ(reports.back()["result"], "failed") << c.name;
    EXPECT_EQ(reports.back()["stdout"], c.stdoutText) << c.name;
    EXPECT_EQ(reports.back()["exit_code"], c.exitCode) << c.name;
  }
}

// With SIGCHLD ignored the kernel reaps sudo before the agent learns how it ended: an
// installation that may have failed is reported failed, never successful.
TEST_F(HandleInstallUpdates, AnEndThatCannotBeLearntIsAFailure) {
  aptGet("echo done");
  struct sigaction ignore {};
  // Receives the disposition in force before, so that it can be put back after the command.
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &previous), 0);
  // Nothing is asserted until the old disposition is back: an ASSERT returns from the test at once
  // and would leave SIGCHLD ignored for the tests that follow in this process.
  Status status = install(R"({"package_type":"apt","package_name":"nginx"})");
  ::sigaction(SIGCHLD, &previous, nullptr);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "installation failed: wait: no child processes");
  auto reports = sent(logsPath());
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports.back()["result"], "failed");
  // There is no exit status to pass on, so the report says 1.
  EXPECT_EQ(reports.back()["exit_code"], 1);
  // The command ran once and is not tried again, since the first run may well have done its work.
  EXPECT_EQ(tools.calls("sudo").size(), 1u);
}

TEST_F(HandleInstallUpdates, DockerImages) {
  // The apt-get helper is not used in this test, so sudo has to be added by hand.
  ostvane::testing::addPassingSudo(tools);
  // The second argument is the image, after pull, so the output shows which image the command was
  // given.
  tools.addScript("docker", "echo \"pulled $2\"");
  ASSERT_TRUE(install(R"({"package_type":"docker_image","package_name":"nginx:1.27"})"));
  EXPECT_EQ(tools.calls("docker"), (Calls{{"pull", "nginx:1.27"}}));
  // Pulling prints its own two lines and no audit line. This is checked before the second command
  // can add to the terminal.
  EXPECT_EQ(printed, "Pulling Docker image: nginx:1.27...\nSuccessfully pulled image: nginx:1.27\n");

  // Nothing named: the upgrade that the Docker installer does not do.
  Status upgrade = install(R"({"package_type":"docker_image"})");
  ASSERT_FALSE(upgrade);
  EXPECT_EQ(upgrade.error().message(), "installation failed: docker upgrade not implemented");
  auto reports = sent(logsPath());
  ASSERT_EQ(reports.size(), 2u);
  // A pull has an action of its own, and its stdout stays as docker printed it, without the list
  // of packages that apt's reports end with.
  EXPECT_EQ(reports[0]["action"], "pull");
  EXPECT_EQ(reports[0]["result"], "success");
  EXPECT_EQ(reports[0]["stdout"], "pulled nginx:1.27\n");
  EXPECT_EQ(reports[1]["action"], "upgrade");
  EXPECT_EQ(reports[1]["result"], "failed");
  EXPECT_EQ(reports[1]["exit_code"], 1);
}

TEST_F(HandleInstallUpdates, AReportTheServerCouldNotTakeIsLoggedAndKept) {
  aptGet("echo ok");
  server.reply("POST", logsPath(), ostvane::testing::CannedReply(500, "down"));
  // The installation itself worked, so the command succeeds even though its report did not get
  // through.
  ASSERT_TRUE(install(R"({"package_type":"apt","package_name":"nginx"})"));
  // The third line is where the success message stands when the report goes through.
  EXPECT_EQ(logged[2], "Failed to report installation success: failed to report log: 500 Internal Server Error - down");

  // The next report waits behind the first, unsent, for the delivery after a check-in.
  aptGet("exit 100");
  Status failed = install(R"({"package_type":"apt","package_name":"nginx"})");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "installation failed: exit status 100");
  EXPECT_EQ(logged.back(),
            "Failed to report installation failure: kept in the outbox behind 1 older report(s) until a later check-in");
  // Both logs wait: the success that got a 500 and the failure queued behind it. The server has
  // still seen just one attempt, as the next line checks.
  EXPECT_EQ(cache::countWaiting(outbox.dir()), 2u);
  EXPECT_EQ(sent(logsPath()).size(), 1u);

  // A refusal is the server's answer to this report: it is logged and not kept.
  for (const std::string& name : outbox.waiting()) ASSERT_TRUE(outbox.remove(name));
  server.reply("POST", logsPath(), ostvane::testing::CannedReply(422, "bad"));
  // This is false because apt-get still exits with 100, not because the report is refused.
  EXPECT_FALSE(install(R"({"package_type":"apt","package_name":"nginx"})"));
  // The two requests are the first report, answered with 500, and this one, answered with 422. The
  // report in between was removed without being sent.
  EXPECT_EQ(sent(logsPath()).size(), 2u);
  EXPECT_EQ(cache::countWaiting(outbox.dir()), 0u);
}

}  // namespace
}  // namespace ostvane::agent::installtest
