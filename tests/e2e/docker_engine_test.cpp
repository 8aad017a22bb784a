// The built agent against a real container engine and a real registry on loopback: images the
// test imports from a static busybox and pushes, containers created from them, the scan, a
// tag moved in the registry, the install command that pulls it and the scan after it. Also the
// test registry's authenticated modes as the engine's own client uses them.

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <optional>
#include <string>
#include <vector>

#include "e2e/agent_path.hpp"
#include "e2e/faults_fixture.hpp"
#include "support/docker_engine.hpp"
#include "support/mount_namespace.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"
#include "support/test_registry.hpp"

namespace ostvane::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class DockerEngineEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for the engine and the mount namespace";
    registry_.emplace(ca_);
    engine_.emplace(ca_, std::vector<std::string>{registry_->host()});
    if (!engine_->unavailable().empty()) {
      GTEST_SKIP() << "dockerd cannot start on this machine: " << engine_->unavailable();
    }
  }

  std::vector<std::string> agentEnv() const {
    return {"PATH=" + path_.dir(), "DOCKER_HOST=" + engine_->host(), "SSL_CERT_FILE=" + ca_.caFile(), "TZ=UTC",
            "NO_COLOR=1"};
  }

  NamespaceResult scan() const {
    NamespaceRun run;
    run.argv = {faults::kAgent, "-scan"};
    run.env = agentEnv();
    run.overlaid.push_back("/root");  // whatever the engine's client keeps of its own
    run.removed = {"/etc/quorvel", "/var/lib/quorvel"};
    auto result = runInNamespace(run);
    EXPECT_TRUE(result) << result.error().message();
    if (!result) return {};
    EXPECT_EQ(result->exit.status, 0) << result->out << result->err;
    return *result;
  }

  // The check-in loop, registered with the server, for a while; its sudo keeps DOCKER_HOST and
  // finds the engine's client first.
  NamespaceResult loop(const std::string& serverURL) const {
    NamespaceRun run = faults::loopRun(faults::registeredConfig(serverURL), std::chrono::seconds(10));
    const std::vector<std::string> env = agentEnv();
    run.env.insert(run.env.begin(), env.begin(), env.end());
    run.overlaid.push_back("/root");
    run.files.push_back({.path = "/etc/sudoers.d/ostvane-test",
                         .content = "Defaults env_keep += \"DOCKER_HOST\"\n"
                                    "Defaults secure_path=\"" + path_.dir() + "\"\n",
                         .mode = 0440});
    auto result = runInNamespace(run);
    EXPECT_TRUE(result) << result.error().message();
    return result ? *result : NamespaceResult{};
  }

  TestCA ca_;
  std::optional<TestRegistry> registry_;
  std::optional<DockerEngine> engine_;
  AgentPath path_;
};

TEST_F(DockerEngineEndToEnd, ScanSeesTheMovedTagAndTheInstallPullsIt) {
  DockerEngine& engine = *engine_;
  const std::string app = registry_->host() + "/tools/app:1";
  engine.importBusybox(app, "first");
  engine.docker({"push", app});
  engine.docker({"create", "--network", "none", "--name", "web", app});
  // Built on this host and never pushed: no repository digest. Its name is of a registry on
  // loopback where nothing listens, so a request for it would end in a warning.
  const std::string local = "127.0.0.1:1/built/here:dev";
  engine.importBusybox(local, "local");
  engine.docker({"create", "--network", "none", "--name", "local", local});
  engine.docker({"create", "--network", "none", "--name", "local2", local});

  const NamespaceResult unchanged = scan();
  EXPECT_THAT(unchanged.out, HasSubstr("  - Scanning Docker images...\n    ✓ Found 0 Docker image updates\n"
                                       "    - Skipped 1 local images with no repository digest\n"));
  EXPECT_THAT(unchanged.out + unchanged.err, Not(HasSubstr("Warning")));

  // New content under the same tag, pushed without moving the host's tag.
  const std::string staging = registry_->host() + "/tools/app:staging";
  engine.importBusybox(staging, "second");
  engine.docker({"push", staging});
  registry_->retag("tools/app", "staging", "1");
  const std::string newID = engine.docker({"image", "inspect", "--format", "{{.Id}}", staging});

  const NamespaceResult moved = scan();
  EXPECT_THAT(moved.out, HasSubstr("    ✓ Found 1 Docker image updates\n"
                                   "    - Skipped 1 local images with no repository digest\n"));
  // The update names the manifest now under the tag (the scan table shows its first 12 digits).
  const std::string pushed = engine.docker({"image", "inspect", "--format", "{{index .RepoDigests 0}}", staging});
  ASSERT_NE(pushed.find("@sha256:"), std::string::npos) << pushed;
  EXPECT_THAT(moved.out, HasSubstr("🐳 " + app + "\n"));
  EXPECT_THAT(moved.out, HasSubstr("→" + pushed.substr(pushed.find("@sha256:") + 8, 12) + "\n"));
  EXPECT_THAT(moved.out + moved.err, Not(HasSubstr("Warning")));

  faults::ManagementServer server;
  server.enqueue("GET", faults::kCommandsPath,
                 CannedReply(200, R"({"commands":[{"id":"pull-1","type":"install_updates","params":)"
                                  R"({"package_type":"docker_image","package_name":")" + app + R"("}}]})"));
  const NamespaceResult installed = loop(server.url());
  faults::expectLogged(installed.err, "Updating package: " + app + " (type: docker_image)");
  std::vector<std::string> reports;
  for (const RecordedRequest& request : server.requests(std::string("/api/v1/agents/") + faults::kAgentID + "/logs")) {
    if (request.body.find(R"("command_id":"pull-1")") != std::string::npos) reports.push_back(request.body);
  }
  ASSERT_EQ(reports.size(), 1u) << installed.err.substr(0, 4000);
  EXPECT_THAT(reports[0], HasSubstr(R"("result":"success")"));
  EXPECT_EQ(engine.docker({"image", "inspect", "--format", "{{.Id}}", app}), newID);

  // The container made again from what was pulled: nothing newer.
  engine.docker({"rm", "web"});
  engine.docker({"create", "--network", "none", "--name", "web", app});
  const NamespaceResult after = scan();
  EXPECT_THAT(after.out, HasSubstr("    ✓ Found 0 Docker image updates\n"
                                   "    - Skipped 1 local images with no repository digest\n"));
  EXPECT_THAT(after.out + after.err, Not(HasSubstr("Warning")));
}

// Without an image that lacks a repository digest, the Docker lines are those of every scan.
TEST_F(DockerEngineEndToEnd, NoCountLineWithoutLocalImages) {
  const std::string app = registry_->host() + "/tools/app:1";
  engine_->importBusybox(app, "only");
  engine_->docker({"push", app});
  engine_->docker({"create", "--network", "none", "--name", "web", app});
  const NamespaceResult result = scan();
  EXPECT_THAT(result.out, HasSubstr("    ✓ Found 0 Docker image updates\n\n"));
  EXPECT_THAT(result.out, Not(HasSubstr("Skipped")));
}

// The authenticated registries refuse an anonymous client with their challenge, and take the
// engine's pushes and pulls once it has logged in.
TEST(TestRegistryModes, AuthenticatedRegistriesTakeTheEnginesLogin) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for the engine";
  TestCA ca;
  TestRegistry basic(ca, TestRegistry::Auth::basic);
  TestRegistry token(ca, TestRegistry::Auth::token);
  DockerEngine engine(ca, {basic.host(), token.host()});
  if (!engine.unavailable().empty()) GTEST_SKIP() << "dockerd cannot start on this machine: " << engine.unavailable();
  struct Mode {
    const char* name;
    const TestRegistry& registry;
    std::string challenge;  // the start of WWW-Authenticate
  };
  for (const Mode& mode : {Mode{"basic", basic, "Basic realm="}, Mode{"token", token, "Bearer realm="}}) {
    SCOPED_TRACE(mode.name);
    httplib::SSLClient anonymous("127.0.0.1", mode.registry.port());
    anonymous.set_ca_cert_path(ca.caFile().c_str());
    anonymous.enable_server_certificate_verification(true);
    auto refused = anonymous.Get("/v2/");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
    EXPECT_THAT(refused->get_header_value("WWW-Authenticate"), ::testing::StartsWith(mode.challenge));

    const std::string app = mode.registry.host() + "/private/app:1";
    engine.importBusybox(app, mode.name);
    engine.docker({"login", "-u", mode.registry.account().user, "-p", mode.registry.account().password,
                   mode.registry.host()});
    engine.docker({"push", app});
    engine.docker({"rmi", app});
    engine.docker({"pull", app});
  }
  ASSERT_FALSE(token.tokenRequests().empty());
  // A wrong password is refused, by the registry and by the token server alike.
  for (const TestRegistry* registry : {&basic, &token}) {
    auto login = engine.tryDocker({"login", "-u", registry->account().user, "-p", "wrong", registry->host()});
    ASSERT_TRUE(login) << login.error().message();
    EXPECT_FALSE(login->exit.success()) << login->output;
  }
}

}  // namespace
}  // namespace ostvane::testing
