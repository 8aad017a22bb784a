#include "scanner/docker.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>

#include "registry_support.hpp"
#include "support/any_values.hpp"
#include "support/fake_http_server.hpp"
#include "support/kept_output.hpp"
#include "support/scoped_env.hpp"
#include "support/stub_programs.hpp"
#include "support/test_ca.hpp"

namespace ostvane::scanner {
namespace {

using testing::CannedReply;
using testing::FakeHttpServer;
using testing::RecordedRequest;

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// An engine that lists the given containers and knows the given images.
struct EngineState {
  std::string containers;                     // JSON array
  std::map<std::string, std::string> images;  // reference -> inspect JSON
  CannedReply answer(const RecordedRequest& request) const {
    if (request.target == "/_ping") return CannedReply(200, "OK").header("Api-Version", "1.47");
    if (request.target == "/v1.47/containers/json?all=1") return CannedReply(200, containers);
    const std::string prefix = "/v1.47/images/";
    if (request.target.starts_with(prefix) && request.target.ends_with("/json")) {
      std::string reference = request.target.substr(prefix.size(), request.target.size() - prefix.size() - 5);
      if (auto found = images.find(reference); found != images.end()) return CannedReply(200, found->second);
      return CannedReply(404, R"({"message":"No such image: )" + reference + R"("})");
    }
    return CannedReply(404, R"({"message":"page not found"})");
  }
};

std::string container(const std::string& id, const std::string& names, const std::string& image,
                      const std::string& state) {
  return R"({"Id":")" + id + R"(","Names":)" + names + R"(,"Image":")" + image + R"(","State":")" + state + R"("})";
}

std::string image(const std::string& id, const std::string& repoDigests, const std::string& arch = "amd64") {
  return R"({"Id":")" + id + R"(","Created":"2024-03-04T05:06:07.000000001Z","RepoDigests":)" + repoDigests +
         R"(,"Os":"linux","Architecture":")" + arch + R"("})";
}

TEST(DockerScannerTest, AvailableWithProgramAndAnsweringEngine) {
  ostvane::testing::KeptOutput terminal;
  testing::TempDir dir;
  testing::StubPrograms stubs(testing::StubPrograms::Path::only);
  EngineState state{"[]", {}};
  FakeHttpServer engine(FakeHttpServer::UnixSocket{dir.file("engine.sock")});
  engine.otherwise([&](const RecordedRequest& r) { return state.answer(r); });
  testing::ScopedEnv host("DOCKER_HOST", "unix://" + engine.socketPath());
  testing::ScopedEnv version("DOCKER_API_VERSION", std::nullopt);
  auto scanner = NewDockerScanner(terminal);
  ASSERT_TRUE(scanner) << scanner.error().message();
  EXPECT_FALSE((*scanner)->IsAvailable()) << "no docker program";
  stubs.add("docker", "");
  EXPECT_TRUE((*scanner)->IsAvailable());

  testing::ScopedEnv gone("DOCKER_HOST", "unix://" + dir.file("gone.sock"));
  auto unreachable = NewDockerScanner(terminal);
  ASSERT_TRUE(unreachable);
  EXPECT_FALSE((*unreachable)->IsAvailable());

  testing::ScopedEnv bad("DOCKER_HOST", "ssh://admin@host");
  auto refused = NewDockerScanner(terminal);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "unable to parse docker host `ssh://admin@host`");
}

TEST(DockerScannerTest, ContainerListFailure) {
  ostvane::testing::KeptOutput terminal;
  testing::TempDir dir;
  FakeHttpServer engine(FakeHttpServer::UnixSocket{dir.file("engine.sock")});
  engine.otherwise([](const RecordedRequest& r) {
    if (r.target == "/_ping") return CannedReply(200, "OK");
    return CannedReply(500, R"({"message":"engine is shutting down"})");
  });
  auto client = EngineClient::create({.host = "unix://" + engine.socketPath(), .apiVersion = "", .certPath = ""});
  ASSERT_TRUE(client);
  DockerScanner scanner(std::move(*client), NewRegistryClient(), terminal);
  auto items = scanner.Scan();
  ASSERT_FALSE(items);
  EXPECT_EQ(items.error().message(), "failed to list containers: Error response from daemon: engine is shutting down");
}

// The host's containers against a real registry holding a moved tag, an unchanged tag, a
// multi-platform index and nothing for one name.
TEST(DockerScannerTest, ScanAgainstARealRegistry) {
  ostvane::testing::KeptOutput terminal;
  testing::TestCA ca;
  testing::ScopedEnv trust("SSL_CERT_FILE", ca.caFile());
  RegistryProcess registry(ca);
  RegistryPusher push(registry.port(), ca.caFile());
  const std::string r = registry.host();

  auto old = push.pushImage("web/app", "1.0", "amd64", "old", false);
  auto moved = push.pushImage("web/app", "1.0", "amd64", "new", false);
  auto stable = push.pushImage("db/app", "2.0", "amd64", "stable", false);
  auto amd = push.pushImage("multi/app", "", "amd64", "amd", true);
  auto arm = push.pushImage("multi/app", "", "arm64", "arm", true);
  push.pushIndex("multi/app", "3.0", {{amd, "amd64", ""}, {arm, "arm64", "v8"}});
  // Re-pushed for arm64 only: no update for an amd64 host.
  auto arm2 = push.pushImage("multi/app", "", "arm64", "arm2", true);
  push.pushIndex("multi/app", "3.0", {{amd, "amd64", ""}, {arm2, "arm64", "v8"}});
  // The same index under another tag, run by an arm64 host still on the first arm64 image.
  std::string index31 = push.pushIndex("multi/app", "3.1", {{amd, "amd64", ""}, {arm2, "arm64", "v8"}});
  auto containerd = push.pushImage("cd/app", "1.0", "amd64", "cd", false);

  EngineState state;
  state.containers =
      "[" + container("aaaaaaaaaaaaaaaa", R"(["/web","/web-alias"])", r + "/web/app:1.0", "running") + "," +
      container("bbbbbbbbbbbbbbbb", R"(["/web2"])", r + "/web/app:1.0", "running") + "," +
      container("cccc", R"(["/db"])", r + "/db/app:2.0", "exited") + "," +
      container("dddd", R"(["/multi"])", r + "/multi/app:3.0", "running") + "," +
      container("eeee", R"(["/armhost"])", r + "/multi/app:3.1", "running") + "," +
      container("ffff", R"(["/cd"])", r + "/cd/app:1.0", "running") + "," +
      container("gggg", R"(["/untagged"])", r + "/web/app", "running") + "," +
      container("hhhh", R"(["/pinned"])", r + "/web/app@" + moved.manifest, "running") + "," +
      container("iiii", R"(["/orphan"])", "sha256:0123456789abcdef", "exited") + "," +
      container("jjjj", R"(["/gone"])", "gone:1", "exited") + "]";
  state.images = {
      {r + "/web/app:1.0", image(old.config, "[" + quoted(r + "/web/app@" + old.manifest) + "]")},
      {r + "/db/app:2.0", image(stable.config, "[" + quoted(r + "/db/app@" + stable.manifest) + "]")},
      {r + "/multi/app:3.0", image(amd.config, "[]")},
      {r + "/multi/app:3.1", image(arm.config, "[]", "arm64")},
      {r + "/cd/app:1.0", image(containerd.manifest, "[]")},
      {r + "/web/app", image(old.config, "[]")},
  };
  testing::TempDir dir;
  FakeHttpServer engine(FakeHttpServer::UnixSocket{dir.file("engine.sock")});
  engine.otherwise([&](const RecordedRequest& req) { return state.answer(req); });
  auto client = EngineClient::create({.host = "unix://" + engine.socketPath(), .apiVersion = "", .certPath = ""});
  ASSERT_TRUE(client);
  DockerScanner scanner(std::move(*client), NewRegistryClient(), terminal);

  auto items = scanner.Scan();
  const std::string out = terminal.take();
  ASSERT_TRUE(items) << items.error().message();

  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[1].PackageName, r + "/multi/app:3.1");
  EXPECT_EQ((*items)[1].CurrentVersion, arm.config.substr(0, 12));
  EXPECT_EQ((*items)[1].Metadata->at("remote_digest").asString(), index31);
  const client::UpdateReportItem& item = (*items)[0];
  EXPECT_EQ(item.PackageType, "docker_image");
  EXPECT_EQ(item.PackageName, r + "/web/app:1.0");
  EXPECT_EQ(item.PackageDescription, "Container: /web, /web-alias");
  EXPECT_EQ(item.CurrentVersion, old.config.substr(0, 12));
  EXPECT_EQ(item.AvailableVersion, moved.manifest.substr(7, 12));
  EXPECT_EQ(item.Severity, "moderate");
  EXPECT_EQ(item.RepositorySource, r + "/web/app");
  EXPECT_FALSE(item.CVEList.has_value());
  ASSERT_TRUE(item.Metadata);
  EXPECT_EQ(nlohmann::json::parse(testing::compactJSON(item.Metadata)), nlohmann::json::parse(R"({"container_id":"aaaaaaaaaaaa",
      "container_names":["/web","/web-alias"],"container_state":"running",
      "image_created":"2024-03-04T05:06:07.000000001Z","local_full_digest":")" + old.config +
                                                                R"(","remote_digest":")" + moved.manifest + R"("})"));

  // The untagged reference asks for "latest", which the registry does not hold.
  EXPECT_EQ(out.find("Warning: Failed to check registry for " + r + "/web/app:latest: failed to fetch manifest: "
                     "manifest request failed with status 404: {"),
            0u)
      << out;
  EXPECT_EQ(out.find("Warning:", 1), std::string::npos) << out;

  // Pinned and orphaned references are never inspected; each reference is inspected once.
  std::vector<std::string> inspected;
  for (const std::string& req : engine.requestLines()) {
    if (req.find("/images/") != std::string::npos) inspected.push_back(req);
  }
  EXPECT_EQ(inspected, (std::vector<std::string>{
                           "GET /v1.47/images/" + r + "/web/app:1.0/json", "GET /v1.47/images/" + r + "/db/app:2.0/json",
                           "GET /v1.47/images/" + r + "/multi/app:3.0/json",
                           "GET /v1.47/images/" + r + "/multi/app:3.1/json", "GET /v1.47/images/" + r + "/cd/app:1.0/json",
                           "GET /v1.47/images/" + r + "/web/app/json", "GET /v1.47/images/gone:1/json"}));
}

}  // namespace
}  // namespace ostvane::scanner
