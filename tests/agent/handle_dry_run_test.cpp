// The dry-run and confirm-dependencies commands against stub package managers and the fake
// management server: the dependency report, the command logs, log lines and returned errors.
#include "agent/handle_dry_run.hpp"

#include <gtest/gtest.h>

#include "agent/install_handler_fixture.hpp"
#include "support/json_value.hpp"

namespace ostvane::agent::installtest {
namespace {

using Names = std::vector<std::string>;
using ostvane::testing::Calls;

// Both helpers pass the raw JSON to the fixture's run with a fixed command ID, cmd-2 for the dry
// run and cmd-3 for the confirmation, and the tests look for that ID again in the command log. The
// returned Status is the handler's own result; what reached the server is read back separately
// through sent.
class HandleDryRun : public InstallHandlerTest {
 protected:
  Status dryRun(const std::string& paramsJSON) {
    return run(handleDryRunUpdate, "cmd-2", paramsJSON);
  }
  Status confirm(const std::string& paramsJSON) {
    return run(handleConfirmDependencies, "cmd-3", paramsJSON);
  }
  // apt-get printing a fixture for its simulation and exiting with the status.
  void simulating(const std::string& fixture, int status) {
    // The explicit exit is needed because cat would end with 0, and the tests need output and exit
    // status to vary independently. The full path to cat does not depend on the PATH the stubs are
    // found through, and the quotes keep a fixture path with spaces in one piece.
    aptGet("/bin/cat '" + fixturePath(fixture) + "'; exit " + std::to_string(status));
  }
};

TEST_F(HandleDryRun, ReportsTheDependenciesThenTheCommandLog) {
  simulating("apt_dry_run_mutt_recommends.txt", 0);
  ASSERT_TRUE(dryRun(R"({"package_type":"apt","package_name":"mutt","update_id":"u-1"})"));
  // The package lists are refreshed before the simulation, so two calls are expected in this
  // order. The simulation is spelled out without aptChanging, which the tests use for the commands
  // that change packages.
  EXPECT_EQ(tools.calls("apt-get"), (Calls{{"update"}, {"install", "--dry-run", "--yes", "mutt"}}));
  // The requested mutt is not in this list: a package is not reported as its own dependency.
  const Names expected{"libgsasl18", "libgssglue1", "libidn12", "libntlm0", "libtokyocabinet9"};

  auto dependencyReports = sent(dependenciesPath());
  ASSERT_EQ(dependencyReports.size(), 1u);
  const auto& report = dependencyReports[0];
  EXPECT_EQ(report["package_name"], "mutt");
  EXPECT_EQ(report["package_type"], "apt");
  EXPECT_EQ(report["update_id"], "u-1");
  // The same names travel twice, at the top level of the report and inside dry_run_result, and the
  // two lists have to agree.
  EXPECT_EQ(report["dependencies"].strings(), expected);
  const auto& result = report["dry_run_result"];
  EXPECT_EQ(result["success"], true);
  EXPECT_EQ(result["is_dry_run"], true);
  EXPECT_EQ(result["action"], "dry_run");
  EXPECT_EQ(result["dependencies"].strings(), expected);

  auto logs = sent(logsPath());
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0]["command_id"], "cmd-2");
  EXPECT_EQ(logs[0]["action"], "dry_run");
  EXPECT_EQ(logs[0]["result"], "success");
  // The log's stdout is the simulation's output with a summary line added at the end and no
  // newline after it. Only the two ends are compared, and a mismatch prints the whole text.
  const std::string out = logs[0]["stdout"].string();
  EXPECT_TRUE(out.starts_with("Reading package lists...\n")) << out;
  EXPECT_TRUE(out.ends_with("\nDependencies found: [libgsasl18 libgssglue1 libidn12 libntlm0 libtokyocabinet9]"))
      << out;
  // The dependency report goes first.
  ASSERT_EQ(server.requests().size(), 2u);
  // With one dependency report and one command log among exactly two requests, the path of the
  // first settles the order of both.
  EXPECT_EQ(server.requests()[0].path, dependenciesPath());

  EXPECT_EQ(logged, (Names{"Performing dry run update...", "Dry running package: mutt (type: apt)",
                           "✓ Dry run completed successfully in 0 seconds",
                           "  Dependencies found: [libgsasl18 libgssglue1 libidn12 libntlm0 libtokyocabinet9]"}));
}

TEST_F(HandleDryRun, NothingFoundSendsAnEmptyArray) {
  simulating("apt_dry_run_missing.txt", 0);
  ASSERT_TRUE(dryRun(R"({"package_type":"apt","package_name":"mutt"})"));
  ASSERT_EQ(server.requests().size(), 2u);
  // The raw body is searched because it has to hold an array with nothing in it, not null or a
  // missing field. It also pins that an update_id absent from the parameters is sent as an empty
  // string.
  EXPECT_NE(server.requests()[0].body.find(R"("dependencies":[],"update_id":"")"), std::string::npos)
      << server.requests()[0].body;
  EXPECT_EQ(logged.back(), "  No additional dependencies found");
  // With no dependencies the simulation's output goes into the log unchanged, without the summary
  // line that the previous test finds at its end.
  EXPECT_EQ(sent(logsPath())[0]["stdout"], ostvane::testing::readText(fixturePath("apt_dry_run_missing.txt")));
}

TEST_F(HandleDryRun, ASimulationFailingWithPackagesFoundStillSucceeds) {
  simulating("apt_dry_run_nginx.txt", 1);
  ASSERT_TRUE(dryRun(R"({"package_type":"apt","package_name":"nginx","update_id":"u"})"));
  auto logs = sent(logsPath());
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0]["result"], "success");
  // The log keeps the simulation's own exit status beside the result success, so a reader of the
  // log must go by result and not by exit_code.
  EXPECT_EQ(logs[0]["exit_code"], 1);
  EXPECT_EQ(sent(dependenciesPath())[0]["dependencies"].strings(), Names{"nginx-common"});
}

TEST_F(HandleDryRun, AFailedDryRunSendsOnlyTheCommandLog) {
  // A non-zero status fails the dry run when the output yields no packages; the test above has a
  // non-zero status too, but finds nginx-common and succeeds.
  simulating("apt_dry_run_missing.txt", 100);
  Status status = dryRun(R"({"package_type":"apt","package_name":"nope","update_id":"u"})");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "dry run failed: exit status 100");
  EXPECT_TRUE(sent(dependenciesPath()).empty());
  auto logs = sent(logsPath());
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0]["action"], "dry_run");
  EXPECT_EQ(logs[0]["result"], "failed");
  EXPECT_EQ(logs[0]["stdout"], "");
  // The status 100 appears in this report only as text in stderr, while exit_code is a plain 1 and
  // stdout is empty.
  EXPECT_EQ(logs[0]["stderr"], "Dry run error: exit status 100");
  EXPECT_EQ(logs[0]["exit_code"], 1);
  EXPECT_EQ(logs[0]["duration_seconds"], 0);
}

TEST_F(HandleDryRun, ADependencyReportThatCannotBeSentEndsTheCommand) {
  simulating("apt_dry_run_nginx.txt", 0);
  server.reply("POST", dependenciesPath(), ostvane::testing::CannedReply(503, "busy"));
  Status status = dryRun(R"({"package_type":"apt","package_name":"nginx"})");
  ASSERT_FALSE(status);
  // The words appear twice because the handler puts its prefix before an error that already begins
  // the same way. The log line below does the same with its own capitalised prefix.
  EXPECT_EQ(status.error().message(), "failed to report dependencies: failed to report dependencies: 503 Service Unavailable - busy");
  EXPECT_EQ(logged.back(), "Failed to report dependencies: failed to report dependencies: 503 Service Unavailable - busy");
  // The handler returns as soon as the dependency report fails, so even a simulation that worked
  // leaves no command log at the server.
  EXPECT_TRUE(sent(logsPath()).empty());
}

TEST_F(HandleDryRun, DockerImageDryRun) {
  ostvane::testing::addPassingSudo(tools);
  // The stub exits 1 when its first argument is image and otherwise prints an empty JSON object
  // and exits 0. With these answers the dry run says that the image is available for download.
  tools.addScript("docker", "[ \"$1\" = image ] && exit 1; echo '{}'");
  ASSERT_TRUE(dryRun(R"({"package_type":"docker_image","package_name":"nginx:1.27","update_id":"u"})"));
  auto report = sent(dependenciesPath());
  ASSERT_EQ(report.size(), 1u);
  EXPECT_EQ(report[0]["dependencies"], ostvane::testing::JsonValue::parse("[]"));
  EXPECT_EQ(report[0]["dry_run_result"]["stdout"], "Docker image nginx:1.27 is available for download");
}

TEST_F(HandleDryRun, RefusalsSendNothing) {
  struct Case {
    const char* name;
    const char* params;
    const char* error;
  };
  // The first three cases fail on the parameters, where a name given as an array counts as
  // missing. The unsupported type fails while the installer is being created, and winget and
  // windows_update are known types whose installers this system does not have.
  const Case cases[] = {
      {"no name", R"({"package_type":"apt"})", "package_type and package_name parameters are required"},
      {"no type", R"({"package_name":"nginx"})", "package_type and package_name parameters are required"},
      {"a name that is not a string", R"({"package_type":"apt","package_name":["x"]})",
       "package_type and package_name parameters are required"},
      {"unsupported type", R"({"package_type":"snap","package_name":"x"})",
       "failed to create installer for package type snap: unsupported package type: snap"},
      {"winget", R"({"package_type":"winget","package_name":"x"})", "winget installer is not available on this system"},
      {"windows update", R"({"package_type":"windows_update","package_name":"KB1"})",
       "windows_update installer is not available on this system"},
  };
  // A working apt-get is in place, so the refusals of the apt cases come from their parameters and
  // not from a missing program.
  aptGet("echo ran");
  for (const auto& c : cases) {
    // Both commands must refuse the same parameters with the same words.
    for (bool confirming : {false, true}) {
      Status status = confirming ? confirm(c.params) : dryRun(c.params);
      ASSERT_FALSE(status) << c.name;
      EXPECT_EQ(status.error().message(), c.error) << c.name;
    }
  }
  EXPECT_TRUE(tools.calls("sudo").empty()) << "nothing ran";
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HandleDryRun, ConfirmInstallsThePackageWithItsDependenciesInOrder) {
  aptGet("echo installed");
  ASSERT_TRUE(confirm(R"({"package_type":"apt","package_name":"app","dependencies":["libfoo",7,"libbar",""]})"));
  // Non-strings are skipped; the empty string is passed on as it is.
  EXPECT_EQ(tools.calls("apt-get"), (Calls{{"update"}, ostvane::testing::aptChanging({"install", "-y"}, {"app", "libfoo", "libbar", ""})}));
  auto logs = sent(logsPath());
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0]["command_id"], "cmd-3");
  // The success log of an installation of several packages carries an empty action, unlike the dry
  // run's.
  EXPECT_EQ(logs[0]["action"], "");
  EXPECT_EQ(logs[0]["result"], "success");
  // Names are joined by single spaces, so libfoo, libbar and an empty name print as "[libfoo
  // libbar ]" with a space before the bracket. The blank line comes from echo's own newline
  // followed by the one that starts the summary.
  EXPECT_EQ(logs[0]["stdout"],
            "installed\n\nPackages installed: [app libfoo libbar ]\nDependencies included: [libfoo libbar ]");
  EXPECT_EQ(logged, (Names{"Installing update with confirmed dependencies...",
                           "Installing package with dependencies: app (dependencies: [libfoo libbar ])",
                           "✓ Installation with dependencies completed successfully in 0 seconds",
                           "  Packages installed: [app libfoo libbar ]"}));
}

TEST_F(HandleDryRun, ConfirmWithoutDependenciesUpdatesThePackage) {
  struct Case {
    const char* name;
    const char* params;
  };
  // A lone string is not taken for a list of one: like an empty array and a missing key it means
  // no dependencies, and the package is updated by itself.
  const Case cases[] = {
      {"an empty array", R"({"package_type":"apt","package_name":"app","dependencies":[]})"},
      {"a single string", R"({"package_type":"apt","package_name":"app","dependencies":"libfoo"})"},
      {"missing", R"({"package_type":"apt","package_name":"app"})"},
  };
  for (const auto& c : cases) {
    // Fresh stubs in each round keep the recorded apt-get calls to one case. The server's requests
    // pile up over the rounds, hence the count taken before the command.
    ostvane::testing::StubPrograms own{ostvane::testing::StubPrograms::Path::only};
    ostvane::testing::addPassingSudo(own);
    own.addScript("apt-get", "echo 'E: app is not installed'; exit 100");
    const std::size_t before = sent(logsPath()).size();
    Status status = confirm(c.params);
    ASSERT_FALSE(status) << c.name;
    EXPECT_EQ(status.error().message(), "installation failed: exit status 100") << c.name;
    // One package is upgraded without a refresh of the package lists first, and --only-upgrade
    // keeps apt-get from installing a package that is not there yet.
    EXPECT_EQ(own.calls("apt-get"), (Calls{ostvane::testing::aptChanging({"install", "--only-upgrade", "-y"}, {"app"})})) << c.name;
    auto logs = sent(logsPath());
    ASSERT_EQ(logs.size(), before + 1) << c.name;
    // The failure log names the action upgrade, while the success log further down names it update
    // for the same operation.
    EXPECT_EQ(logs.back()["action"], "upgrade") << c.name;
    EXPECT_EQ(logs.back()["result"], "failed") << c.name;
    EXPECT_EQ(logs.back()["exit_code"], 100) << c.name;
  }

  // The stubs made inside the loop are gone by now, so the fixture's apt-get answers, this time
  // with success.
  aptGet("echo upgraded");
  ASSERT_TRUE(confirm(R"({"package_type":"apt","package_name":"app"})"));
  EXPECT_EQ(sent(logsPath()).back()["action"], "update");
  EXPECT_EQ(sent(logsPath()).back()["stdout"], "upgraded\n\nPackages installed: [app]");
  EXPECT_EQ(logged[1], "Installing package: app (no dependencies)");
}

}  // namespace
}  // namespace ostvane::agent::installtest
