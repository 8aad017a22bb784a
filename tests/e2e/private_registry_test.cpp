// The built agent against registries that ask for credentials, through a real engine: one that
// takes Basic credentials only and one whose token server answers its Bearer challenge, the
// credentials from the agent's Docker client configuration and from a credential helper, what
// the token server is asked, a refused password, and the password nowhere the agent writes.

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e/agent_path.hpp"
#include "e2e/faults_fixture.hpp"
#include "scanner/base64.hpp"
#include "support/docker_engine.hpp"
#include "support/mount_namespace.hpp"
#include "support/stub_programs.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"
#include "support/test_registry.hpp"

namespace ostvane::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const RegistryAccount kAccount{.user = "fleet", .password = "pw-4Rk9-fleet-pull"};
const std::string kWrongPassword = "pw-4Rk9-mistyped";

std::string userAndPassword(const std::string& password) {
  return scanner::base64Encode(kAccount.user + ":" + password);
}

std::string withoutNewline(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// No form of a password in what the agent printed, logged, sent or kept.
void expectNoPassword(const std::string& where, const std::string& text) {
  for (const std::string& password : {kAccount.password, kWrongPassword}) {
    for (const std::string& form : {password, scanner::base64Encode(password), userAndPassword(password)}) {
      const std::size_t at = text.find(form);
      EXPECT_EQ(at, std::string::npos) << "a password in " << where << ": "
                                       << text.substr(at < 200 ? 0 : at - 200, 400);
    }
  }
}

void expectNoPassword(const NamespaceResult& result) {
  expectNoPassword("the standard output", result.out);
  expectNoPassword("the standard error", result.err);
  for (const auto& [path, entry] : result.files) expectNoPassword(path, entry.content);
}

class PrivateRegistries : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for the engine and the mount namespace";
    basic_.emplace(ca_, TestRegistry::Auth::basic, kAccount);
    token_.emplace(ca_, TestRegistry::Auth::token, kAccount);
    engine_.emplace(ca_, std::vector<std::string>{basic_->host(), token_->host()});
    if (!engine_->unavailable().empty()) {
      GTEST_SKIP() << "dockerd cannot start on this machine: " << engine_->unavailable();
    }
    basicApp_ = basic_->host() + "/private/app:1";
    tokenApp_ = token_->host() + "/private/app:1";
    for (const TestRegistry* registry : {&*basic_, &*token_}) {
      engine_->docker({"login", "-u", kAccount.user, "-p", kAccount.password, registry->host()});
    }
    for (const std::string& app : {basicApp_, tokenApp_}) {
      engine_->importBusybox(app, "first");
      engine_->docker({"push", app});
    }
    // The helper knows both registries; the configuration says which one it is asked for.
    stubs_.addScript("docker-credential-test",
                     "read -r server\n"
                     "case \"$server\" in\n"
                     "  " + basic_->host() + "|" + token_->host() + ")\n"
                     "    printf '{\"ServerURL\":\"%s\",\"Username\":\"" + kAccount.user + "\",\"Secret\":\"" +
                         kAccount.password + "\"}' \"$server\";;\n"
                     "  *) echo 'credentials not found in native keychain'; exit 1;;\n"
                     "esac\n");
  }

  void writeConfig(const std::string& content) const { config_.write("config.json", content); }

  // New content pushed under the reference, while the host's tag stays on the image its
  // containers run (as when another host pushes a new build).
  void pushNewContent(const std::string& reference) const {
    const std::string running = withoutNewline(engine_->docker({"image", "inspect", "--format", "{{.Id}}", reference}));
    engine_->importBusybox(reference, "second");
    engine_->docker({"push", reference});
    engine_->docker({"tag", running, reference});
  }

  std::vector<std::string> agentEnv() const {
    return {"PATH=" + path_.dir() + ":" + stubs_.binDir(), "DOCKER_HOST=" + engine_->host(),
            "DOCKER_CONFIG=" + config_.path(), "SSL_CERT_FILE=" + ca_.caFile(), "TZ=UTC", "NO_COLOR=1"};
  }

  NamespaceResult scan() const {
    NamespaceRun run;
    run.argv = {faults::kAgent, "-scan"};
    run.env = agentEnv();
    run.overlaid.push_back("/root");
    run.removed = {"/etc/quorvel", "/var/lib/quorvel"};
    run.readBack = {"/var/lib/quorvel/last_scan.json"};
    auto result = runInNamespace(run);
    EXPECT_TRUE(result) << result.error().message();
    if (!result) return {};
    EXPECT_EQ(result->exit.status, 0) << result->out << result->err;
    return *result;
  }

  // What the token server was asked during the run (the engine's logins and pushes ask it too).
  template <class Run>
  std::vector<RecordedRequest> tokenRequestsDuring(Run run) const {
    const std::size_t before = token_->tokenRequests().size();
    run();
    std::vector<RecordedRequest> asked = token_->tokenRequests();
    asked.erase(asked.begin(), asked.begin() + static_cast<std::ptrdiff_t>(before));
    return asked;
  }

  TestCA ca_;
  std::optional<TestRegistry> basic_;
  std::optional<TestRegistry> token_;
  std::optional<DockerEngine> engine_;
  std::string basicApp_;
  std::string tokenApp_;
  AgentPath path_;
  StubPrograms stubs_;
  TempDir config_;
};

TEST_F(PrivateRegistries, CredentialsFromTheConfigurationAndAHelperReachBothRegistries) {
  engine_->docker({"create", "--network", "none", "--name", "basic", basicApp_});
  for (const char* name : {"token1", "token2", "token3"}) {
    engine_->docker({"create", "--network", "none", "--name", name, tokenApp_});
  }
  writeConfig(R"({"auths":{")" + basic_->host() + R"(":{"auth":")" + userAndPassword(kAccount.password) +
              R"("}},"credHelpers":{")" + token_->host() + R"(":"test"}})");

  NamespaceResult unchanged;
  const std::vector<RecordedRequest> asked = tokenRequestsDuring([&] { unchanged = scan(); });
  EXPECT_THAT(unchanged.out, HasSubstr("    ✓ Found 0 Docker image updates\n"));
  EXPECT_THAT(unchanged.out + unchanged.err, Not(HasSubstr("Warning")));
  // Three containers of one image: one token, asked with the helper's credentials for the scope.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].header("Authorization"), "Basic " + userAndPassword(kAccount.password));
  EXPECT_THAT(asked[0].query, HasSubstr("scope=repository:private/app:pull"));
  EXPECT_THAT(asked[0].query, HasSubstr(std::string("service=") + TestRegistry::kService));
  EXPECT_EQ(stubs_.calls("docker-credential-test"), (Calls{{"get"}}));

  pushNewContent(tokenApp_);
  NamespaceResult oneMoved = scan();
  EXPECT_THAT(oneMoved.out, HasSubstr("    ✓ Found 1 Docker image updates\n"));
  EXPECT_THAT(oneMoved.out, HasSubstr("🐳 " + tokenApp_ + "\n"));
  EXPECT_THAT(oneMoved.out + oneMoved.err, Not(HasSubstr("Warning")));

  pushNewContent(basicApp_);
  NamespaceResult bothMoved;
  // Each run of the agent asks for its token once.
  EXPECT_EQ(tokenRequestsDuring([&] { bothMoved = scan(); }).size(), 1u);
  EXPECT_THAT(bothMoved.out, HasSubstr("    ✓ Found 2 Docker image updates\n"));
  EXPECT_THAT(bothMoved.out, HasSubstr("🐳 " + basicApp_ + "\n"));
  EXPECT_THAT(bothMoved.out + bothMoved.err, Not(HasSubstr("Warning")));
  for (const NamespaceResult* result : {&unchanged, &oneMoved, &bothMoved}) {
    ASSERT_NE(result->file("/var/lib/quorvel/last_scan.json"), nullptr);
    expectNoPassword(*result);
  }

  // The check-in loop scans twice within the token's life; before the second scan a container
  // of another tag of the repository appears, which that scan checks with the token it kept.
  const std::string secondTag = token_->host() + "/private/app:2";
  engine_->importBusybox(secondTag, "first");
  engine_->docker({"push", secondTag});
  pushNewContent(secondTag);
  faults::ManagementServer server;
  auto polls = std::make_shared<std::atomic<int>>(0);
  server.on("GET", faults::kCommandsPath, [this, polls, secondTag](const RecordedRequest&) {
    const int poll = ++*polls;
    if (poll == 2) engine_->docker({"create", "--network", "none", "--name", "token4", secondTag});
    if (poll > 2) return CannedReply(200, R"({"commands":[]})");
    return CannedReply(200, R"({"commands":[{"id":"scan-)" + std::to_string(poll) + R"(","type":"scan_updates"}]})");
  });
  NamespaceRun run = faults::loopRun(faults::registeredConfig(server.url()), std::chrono::seconds(10));
  const std::vector<std::string> env = agentEnv();
  run.env.insert(run.env.begin(), env.begin(), env.end());
  run.overlaid.push_back("/root");
  Result<NamespaceResult> looped = fail("not run");
  EXPECT_EQ(tokenRequestsDuring([&] { looped = runInNamespace(run); }).size(), 1u);
  ASSERT_TRUE(looped) << looped.error().message();
  const std::string updatesPath = std::string("/api/v1/agents/") + faults::kAgentID + "/updates";
  const std::vector<RecordedRequest> reports = server.requests(updatesPath);
  ASSERT_EQ(reports.size(), 2u) << looped->err.substr(0, 4000);
  for (const RecordedRequest& report : reports) {
    EXPECT_THAT(report.body, HasSubstr(R"("package_name":")" + basicApp_ + "\""));
    EXPECT_THAT(report.body, HasSubstr(R"("package_name":")" + tokenApp_ + "\""));
  }
  EXPECT_THAT(reports[0].body, Not(HasSubstr(R"("package_name":")" + secondTag + "\"")));
  EXPECT_THAT(reports[1].body, HasSubstr(R"("package_name":")" + secondTag + "\""));
  EXPECT_THAT(looped->err, Not(HasSubstr("Warning")));
  expectNoPassword(*looped);
  for (const RecordedRequest& request : server.requests()) expectNoPassword(request.target, request.body);
}

// A password the registry or its token server refuses: one warning naming the image and why,
// and the image of the other registry is still checked.
TEST_F(PrivateRegistries, ARefusedPasswordGivesOneWarningAndTheScanGoesOn) {
  engine_->docker({"create", "--network", "none", "--name", "basic", basicApp_});
  engine_->docker({"create", "--network", "none", "--name", "token", tokenApp_});
  pushNewContent(basicApp_);
  pushNewContent(tokenApp_);
  struct Case {
    const char* name;
    const TestRegistry& refused;
    const TestRegistry& accepted;
    std::string refusedApp;
    std::string acceptedApp;
    std::string reason;
  };
  const Case cases[] = {
      {"basic", *basic_, *token_, basicApp_, tokenApp_,
       "failed to fetch manifest: unauthorized: authentication failed for " + basicApp_},
      {"token", *token_, *basic_, tokenApp_, basicApp_,
       "failed to get auth token: auth request failed with status 401: the credentials were refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeConfig(R"({"auths":{")" + c.refused.host() + R"(":{"auth":")" + userAndPassword(kWrongPassword) +
                R"("}},"credHelpers":{")" + c.accepted.host() + R"(":"test"}})");
    const NamespaceResult result = scan();
    const std::string image = c.refusedApp.substr(0, c.refusedApp.rfind(':'));
    EXPECT_THAT(result.out + result.err,
                HasSubstr("Warning: Failed to check registry for " + image + ":1: " + c.reason + "\n"));
    EXPECT_EQ(faults::occurrences(result.out + result.err, "Warning"), 1u) << result.out << result.err;
    EXPECT_THAT(result.out, HasSubstr("    ✓ Found 1 Docker image updates\n"));
    EXPECT_THAT(result.out, HasSubstr("🐳 " + c.acceptedApp + "\n"));
    expectNoPassword(result);
  }
}

// The configuration that the engine's own client writes at `docker login`, as an operator gives
// it to the agent, is read as it is.
TEST_F(PrivateRegistries, TheFileOfADockerLoginGivesTheCredentials) {
  engine_->docker({"create", "--network", "none", "--name", "basic", basicApp_});
  engine_->docker({"create", "--network", "none", "--name", "token", tokenApp_});
  pushNewContent(basicApp_);
  pushNewContent(tokenApp_);
  for (const TestRegistry* registry : {&*basic_, &*token_}) {
    engine_->docker({"--config", config_.path(), "login", "-u", kAccount.user, "-p", kAccount.password,
                     registry->host()});
  }
  NamespaceResult result;
  const std::vector<RecordedRequest> asked = tokenRequestsDuring([&] { result = scan(); });
  EXPECT_THAT(result.out, HasSubstr("    ✓ Found 2 Docker image updates\n"));
  EXPECT_THAT(result.out + result.err, Not(HasSubstr("Warning")));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].header("Authorization"), "Basic " + userAndPassword(kAccount.password));
  expectNoPassword(result);
}

}  // namespace
}  // namespace ostvane::testing
