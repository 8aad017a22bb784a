// The container-image installer against a stub sudo and docker: pulls, dry runs and their
// progress lines, refusals and every result field.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installer/docker.hpp"
#include "support/installer_setup.hpp"
#include "support/stub_programs.hpp"

namespace ostvane::installer {
namespace {

using Names = std::vector<std::string>;
using ostvane::testing::Calls;

class DockerInstallerTest : public ::testing::Test {
 protected:
  // The sudo stub passes its words on to the docker stub, so one command appears in both call
  // lists: under sudo with docker as its first word, under docker without it.
  void dockerStub(const std::string& body) {
    ostvane::testing::addPassingSudo(tools);
    tools.addScript("docker", body);
  }
  // Runs one operation and collects its terminal text only after it has returned. Each call
  // replaces printed, so a test has to check the text before it starts the next operation.
  template <class Operation>
  Outcome printing(Operation operation) {
    Outcome outcome = operation();
    printed = terminal.take();
    return outcome;
  }

  // Only the stubs can be found on PATH, so a docker installed on the machine is never reached. A
  // test that forgets dockerStub has no docker at all.
  ostvane::testing::StubPrograms tools{ostvane::testing::StubPrograms::Path::only};
  ostvane::testing::KeptOutput terminal;
  // Members are built in the order of their declaration, so terminal has to stay above docker,
  // which is constructed from it.
  DockerInstaller docker{terminal};
  std::string printed;
};

TEST_F(DockerInstallerTest, UpdatePullsTheNameAsGiven) {
  dockerStub("echo \"pulled $2\"");
  // The second argument has no effect on the command: with nginx:1.25 and 1.27 the pull is still
  // for nginx:1.25.
  Outcome outcome = printing([&] { return docker.Update("nginx:1.25", "1.27"); });
  EXPECT_EQ(tools.calls("sudo"), (Calls{{"docker", "pull", "nginx:1.25"}}));
  EXPECT_EQ(tools.calls("docker"), (Calls{{"pull", "nginx:1.25"}}));
  EXPECT_EQ(printed, "Pulling Docker image: nginx:1.25...\nSuccessfully pulled image: nginx:1.25\n");
  ASSERT_FALSE(outcome.failed());
  EXPECT_TRUE(outcome.result.Success);
  // The stub echoes its second word. The words are pull and nginx:1.25, so this shows that the
  // child's output reaches the result.
  EXPECT_EQ(outcome.result.Stdout, "pulled nginx:1.25\n");
  EXPECT_EQ(outcome.result.Action, "pull");
  // The list is set but empty here. An unset list would not compare equal to Names{}, so this
  // differs from the check after a failed InstallMultiple.
  EXPECT_EQ(outcome.result.ContainersUpdated, Names{});
}

TEST_F(DockerInstallerTest, ProgressLinesEscapeTheServersReference) {
  // The reference is passed to docker as it is, but never moves the terminal's cursor.
  dockerStub("exit 0");
  // Escape followed by [1A moves a terminal's cursor up one line, and the newline would start a
  // line of its own. Both have to come out as visible text.
  const std::string image = "nginx\x1b[1A\n:1.25";
  Outcome outcome = printing([&] { return docker.Update(image, ""); });
  EXPECT_EQ(tools.calls("docker"), (Calls{{"pull", image}}));
  EXPECT_EQ(printed,
            "Pulling Docker image: nginx\\x1b[1A\\n:1.25...\nSuccessfully pulled image: nginx\\x1b[1A\\n:1.25\n");
  EXPECT_FALSE(outcome.failed());
}

TEST_F(DockerInstallerTest, FailedPull) {
  // The message goes to standard output, so the checks below can tell whether output from before
  // the failure is kept.
  dockerStub("echo 'Error response from daemon: manifest unknown'; exit 1");
  Outcome outcome = printing([&] { return docker.UpdatePackage("nginx:none"); });
  // The first line is printed before the pull starts, the success line only after it has worked,
  // so a failure leaves just the first.
  EXPECT_EQ(printed, "Pulling Docker image: nginx:none...\n");
  ASSERT_TRUE(outcome.failed());
  // The error carries the short cause. The result's ErrorMessage also repeats the captured output
  // after "Stdout: ", with its trailing newline kept.
  EXPECT_EQ(outcome.error().message(), "docker pull failed: exit status 1");
  const InstallResult& result = outcome.result;
  EXPECT_FALSE(result.Success);
  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_EQ(result.Stdout, "Error response from daemon: manifest unknown\n");
  EXPECT_EQ(result.ErrorMessage,
            "Failed to pull Docker image: exit status 1\nStdout: Error response from daemon: manifest unknown\n");
  EXPECT_EQ(result.Action, "pull");
}

TEST_F(DockerInstallerTest, InstallMultipleTriesEveryImage) {
  // The closing exit 0 is needed: for a and c the comparison with bad is false, and that status
  // would otherwise become the script's own and turn both pulls into failures.
  dockerStub("echo \"out $2\"; [ \"$2\" = bad ] && exit 2; exit 0");
  Outcome outcome = printing([&] { return docker.InstallMultiple({"a", "bad", "c"}); });
  EXPECT_EQ(tools.calls("docker"), (Calls{{"pull", "a"}, {"pull", "bad"}, {"pull", "c"}}));
  EXPECT_EQ(printed,
            "Pulling Docker image: a...\nSuccessfully pulled image: a\n"
            "Pulling Docker image: bad...\n"
            "Pulling Docker image: c...\nSuccessfully pulled image: c\n");
  ASSERT_TRUE(outcome.failed());
  EXPECT_EQ(outcome.error().message(), "docker pull failed for some images");
  const InstallResult& result = outcome.result;
  // Output is joined in the order of the request, and the failed pull's text is part of it.
  EXPECT_EQ(result.Stdout, "out a\nout bad\nout c\n");
  EXPECT_EQ(result.ErrorMessage, "Docker pull errors: Failed to pull bad: exit status 2");
  // The code is 1 for the whole batch. The 2 that docker returned for bad appears only in
  // ErrorMessage.
  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_EQ(result.Action, "pull_multiple");
  // The list stays unset once a pull has failed, even though a and c were pulled. It is filled
  // with the names when every pull works, as the next test shows.
  EXPECT_FALSE(result.ContainersUpdated);
}

TEST_F(DockerInstallerTest, InstallMultipleSucceeding) {
  dockerStub("exit 0");
  Outcome outcome = printing([&] { return docker.InstallMultiple({"a", "b"}); });
  ASSERT_FALSE(outcome.failed());
  EXPECT_TRUE(outcome.result.Success);
  EXPECT_EQ(outcome.result.ContainersUpdated, (Names{"a", "b"}));
  EXPECT_EQ(outcome.result.ExitCode, 0);
}

TEST_F(DockerInstallerTest, DryRun) {
  struct Case {
    const char* name;
    const char* body;
    Calls runs;
    bool found;
    const char* stdoutText;
    const char* stderrText;
  };
  // The local image is inspected first, and the registry's manifest is asked for only when that
  // fails. In the second and third cases the stub fails for the word image and goes on for
  // manifest, which gives two recorded runs instead of one.
  const Case cases[] = {
      {"present locally", "echo '[{\"Id\":\"sha256:1\"}]'", {{"image", "inspect", "nginx"}}, true,
       "Docker image nginx is already available locally", "[{\"Id\":\"sha256:1\"}]\n"},
      {"only in its registry", "[ \"$1\" = image ] && { echo 'No such image'; exit 1; }; echo '{\"schemaVersion\":2}'",
       {{"image", "inspect", "nginx"}, {"manifest", "inspect", "nginx"}}, true,
       "Docker image nginx is available for download", "{\"schemaVersion\":2}\n"},
      {"nowhere", "[ \"$1\" = image ] && { echo 'No such image'; exit 1; }; echo 'no such manifest'; exit 3",
       {{"image", "inspect", "nginx"}, {"manifest", "inspect", "nginx"}}, false, "No such image\n",
       "no such manifest\n"},
  };
  for (const auto& c : cases) {
    // Each case gets its own stubs, so the recorded calls start empty and hold only this case's
    // runs.
    ostvane::testing::StubPrograms own{ostvane::testing::StubPrograms::Path::only};
    ostvane::testing::addPassingSudo(own);
    own.addScript("docker", c.body);
    Outcome outcome = printing([&] { return docker.DryRun("nginx"); });
    EXPECT_EQ(own.calls("docker"), c.runs) << c.name;
    const InstallResult& result = outcome.result;
    EXPECT_EQ(result.Success, c.found) << c.name;
    // When the image is found, Stdout holds a sentence for the reader and Stderr the raw inspect
    // output. When it is not, Stdout holds what the image inspection wrote and Stderr what the
    // manifest inspection wrote.
    EXPECT_EQ(result.Stdout, c.stdoutText) << c.name;
    EXPECT_EQ(result.Stderr, c.stderrText) << c.name;
    EXPECT_EQ(result.Dependencies, Names{}) << c.name;
    EXPECT_TRUE(result.IsDryRun) << c.name;
    EXPECT_EQ(result.Action, "dry_run") << c.name;
    if (c.found) {
      EXPECT_FALSE(outcome.failed()) << c.name;
      EXPECT_EQ(result.ExitCode, 0) << c.name;
    } else {
      ASSERT_TRUE(outcome.failed()) << c.name;
      EXPECT_EQ(outcome.error().message(), "docker image not found");
      EXPECT_EQ(result.ErrorMessage, "Docker image nginx not found locally or in remote registry");
      // The code comes from the second command: the manifest inspection exits with 3, the image
      // inspection with 1.
      EXPECT_EQ(result.ExitCode, 3);
    }
    // A dry run reports through its result alone and prints no progress lines.
    EXPECT_EQ(printed, "") << c.name;
  }
}

TEST_F(DockerInstallerTest, UpgradeAndRefusalsRunNothing) {
  // The stub would succeed, so a command started by mistake would be recorded and show up in the
  // last check of this test.
  dockerStub("exit 0");
  Outcome upgrade = docker.Upgrade();
  ASSERT_TRUE(upgrade.failed());
  EXPECT_EQ(upgrade.error().message(), "docker upgrade not implemented");
  EXPECT_EQ(upgrade.result.ErrorMessage, "Docker upgrade not implemented - use specific image updates");
  EXPECT_EQ(upgrade.result.ExitCode, 1);
  EXPECT_EQ(upgrade.result.Action, "upgrade");

  Outcome none = docker.InstallMultiple({});
  ASSERT_TRUE(none.failed());
  EXPECT_EQ(none.error().message(), "no images specified");
  EXPECT_EQ(none.result.ErrorMessage, "No images specified for installation");

  // All names are checked before the first pull. In the list of a and -v the first is fine, yet it
  // must not be pulled either. A leading hyphen would make docker read the name as an option.
  for (Outcome refused : {docker.UpdatePackage("-v"), docker.InstallMultiple({"a", "-v"}), docker.DryRun("-v")}) {
    ASSERT_TRUE(refused.failed());
    EXPECT_EQ(refused.error().message(), "invalid docker image name: -v");
    EXPECT_EQ(refused.result.ErrorMessage, "invalid docker image name: -v");
    EXPECT_FALSE(refused.result.Success);
  }
  // A URL has a host, a port and a path much like a registry reference, but its scheme makes it no
  // image name.
  const std::string url = "http://127.0.0.1:1/app";
  for (Outcome refused : {docker.UpdatePackage(url), docker.InstallMultiple({"a", url}), docker.DryRun(url)}) {
    ASSERT_TRUE(refused.failed());
    EXPECT_EQ(refused.error().message(), "invalid docker image name: " + url);
    EXPECT_FALSE(refused.result.Success);
  }
  // This covers every call above, including Upgrade and the empty list.
  EXPECT_TRUE(tools.calls("sudo").empty()) << "nothing ran";
}

}  // namespace
}  // namespace ostvane::installer
