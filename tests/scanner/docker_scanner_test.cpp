/*
 * Runs the Docker scanner against a scripted container engine on a unix socket and, in the largest
 * test, a TLS registry filled with pushed images. The engine answers from an EngineState that the
 * server's handler reads by reference, so changing its fields changes what the next scan sees.
 * Images must be pushed first, because the digests they return are built into the local images the
 * engine reports. A scan is then judged three ways: by its items, by the text left on the terminal
 * and by the requests the engine recorded.
 */
#include "scanner/docker.hpp"

#include <gtest/gtest.h>

#include <map>

#include "engine_state.hpp"
#include "registry_support.hpp"
#include "support/any_values.hpp"
#include "support/fake_http_server.hpp"
#include "support/json_value.hpp"
#include "support/kept_output.hpp"
#include "support/scoped_env.hpp"
#include "support/stub_programs.hpp"
#include "support/test_ca.hpp"

namespace ostvane::scanner {
namespace {

// Being available takes both a docker program on the path and an engine that answers. Each is
// missing in turn here.
TEST(DockerScannerTest, AvailableWithProgramAndAnsweringEngine) {
  ostvane::testing::KeptOutput terminal;
  testing::TempDir dir;
  // A docker program installed on the machine must not satisfy the check before the stub is added
  // below.
  testing::StubPrograms stubs(testing::StubPrograms::Path::only);
  EngineState state{"[]", {}};
  FakeHttpServer engine(FakeHttpServer::UnixSocket{dir.file("engine.sock")});
  // The handler holds a reference to state, so state is declared before the server and outlives
  // it.
  engine.otherwise([&](const RecordedRequest& r) { return state.answer(r); });
  testing::ScopedEnv host("DOCKER_HOST", "unix://" + engine.socketPath());
  testing::ScopedEnv version("DOCKER_API_VERSION", std::nullopt);
  auto scanner = NewDockerScanner(terminal);
  ASSERT_TRUE(scanner) << scanner.error().message();
  EXPECT_FALSE((*scanner)->IsAvailable()) << "no docker program";
  // The same scanner object changes its answer once the stub exists, so the program has to be
  // looked up on the call, not remembered from creation.
  stubs.add("docker", "");
  EXPECT_TRUE((*scanner)->IsAvailable());

  // No server listens on this socket. Creation still has to succeed, and the missing engine shows
  // up in IsAvailable alone.
  testing::ScopedEnv gone("DOCKER_HOST", "unix://" + dir.file("gone.sock"));
  auto unreachable = NewDockerScanner(terminal);
  ASSERT_TRUE(unreachable);
  EXPECT_FALSE((*unreachable)->IsAvailable());

  // A host that cannot be parsed, unlike one that cannot be reached, fails at creation.
  testing::ScopedEnv bad("DOCKER_HOST", "ssh://admin@host");
  auto refused = NewDockerScanner(terminal);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "unable to parse docker host `ssh://admin@host`");
}

TEST(DockerScannerTest, ContainerListFailure) {
  ostvane::testing::KeptOutput terminal;
  testing::TempDir dir;
  FakeHttpServer engine(FakeHttpServer::UnixSocket{dir.file("engine.sock")});
  // The ping succeeds so that the error under test comes from listing the containers.
  engine.otherwise([](const RecordedRequest& r) {
    if (r.target == "/_ping") return CannedReply(200, "OK");
    return CannedReply(500, R"({"message":"engine is shutting down"})");
  });
  auto client = EngineClient::create({.host = "unix://" + engine.socketPath(), .apiVersion = "", .certPath = ""});
  ASSERT_TRUE(client);
  DockerScanner scanner(std::move(*client), NewRegistryClient(), terminal);
  auto items = scanner.Scan();
  ASSERT_FALSE(items);
  // The message is built in layers: the scan's own prefix, then the daemon prefix, then the
  // message field taken from the JSON body.
  EXPECT_EQ(items.error().message(), "failed to list containers: Error response from daemon: engine is shutting down");
}

// The host's containers against a real registry holding a moved tag, an unchanged tag, a
// multi-platform index and nothing for one name, beside images built on the host.
TEST(DockerScannerTest, ScanAgainstARealRegistry) {
  ostvane::testing::KeptOutput terminal;
  testing::TestCA ca;
  testing::ScopedEnv trust("SSL_CERT_FILE", ca.caFile());
  TestRegistry registry(ca);
  RegistryPusher push(registry.port(), ca.caFile());
  const std::string r = registry.host();

  // The second push moves tag 1.0 to another manifest. The host keeps the digests in old, which
  // makes this the plain case of an available update.
  auto old = push.pushImage("web/app", "1.0", "amd64", "old", false);
  auto moved = push.pushImage("web/app", "1.0", "amd64", "new", false);
  auto stable = push.pushImage("db/app", "2.0", "amd64", "stable", false);
  // These two have no tag of their own. The index pushed next joins them under 3.0.
  auto amd = push.pushImage("multi/app", "", "amd64", "amd", true);
  auto arm = push.pushImage("multi/app", "", "arm64", "arm", true);
  std::string index30 = push.pushIndex("multi/app", "3.0", {{amd, "amd64", ""}, {arm, "arm64", "v8"}});
  // Re-pushed for arm64 only: no update for an amd64 host.
  auto arm2 = push.pushImage("multi/app", "", "arm64", "arm2", true);
  // The index digest now differs from index30, but its amd64 entry is still amd. Comparing index
  // digests alone would report a false update for the /multi container.
  push.pushIndex("multi/app", "3.0", {{amd, "amd64", ""}, {arm2, "arm64", "v8"}});
  // The same index under another tag, run by an arm64 host still on the first arm64 image.
  std::string index31 = push.pushIndex("multi/app", "3.1", {{amd, "amd64", ""}, {arm2, "arm64", "v8"}});
  // The local image will carry this manifest digest as its id, so it is current even though its
  // RepoDigests entry names another digest.
  auto containerd = push.pushImage("cd/app", "1.0", "amd64", "cd", false);

  EngineState state;
  // Two containers share web/app:1.0, and the first has two names and a sixteen-character id, to
  // show how containers merge into one item and how ids are shortened.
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
      container("jjjj", R"(["/gone"])", "gone:1", "exited") + "," +
      container("kkkk", R"(["/built"])", "127.0.0.1:1/built/app:dev", "running") + "," +
      container("llll", R"(["/built2"])", "127.0.0.1:1/built/app:dev", "exited") + "," +
      container("mmmm", R"(["/imported"])", "imported:1", "created") + "]";
  // Keys must match the references exactly as the containers give them, because answer() cuts the
  // key out of the request path. With no entry for gone:1, its inspect gets a 404, which the scan
  // has to pass over silently.
  state.images = {
      {r + "/web/app:1.0", image(old.config, "[" + quoted(r + "/web/app@" + old.manifest) + "]")},
      {r + "/db/app:2.0", image(stable.config, "[" + quoted(r + "/db/app@" + stable.manifest) + "]")},
      {r + "/multi/app:3.0", image(amd.config, "[" + quoted(r + "/multi/app@" + index30) + "]")},
      {r + "/multi/app:3.1", image(arm.config, "[" + quoted(r + "/multi/app@" + index30) + "]", "arm64")},
      // A store that names images by manifest, pulled earlier under another digest.
      {r + "/cd/app:1.0", image(containerd.manifest, "[" + quoted(r + "/cd/app@" + old.manifest) + "]")},
      {r + "/web/app", image(old.config, "[" + quoted(r + "/web/app@" + old.manifest) + "]")},
      // Built or imported here, never pulled: asking would warn (nothing listens on port 1).
      {"127.0.0.1:1/built/app:dev", image("sha256:0b", "[]")},
      {"imported:1", image("sha256:0c", "null")},
  };
  testing::TempDir dir;
  FakeHttpServer engine(FakeHttpServer::UnixSocket{dir.file("engine.sock")});
  engine.otherwise([&](const RecordedRequest& req) { return state.answer(req); });
  auto client = EngineClient::create({.host = "unix://" + engine.socketPath(), .apiVersion = "", .certPath = ""});
  ASSERT_TRUE(client);
  // The registry client is made while SSL_CERT_FILE names the test CA, which signs for the
  // registry used here.
  DockerScanner scanner(std::move(*client), NewRegistryClient(), terminal);

  auto items = scanner.Scan();
  const std::string out = terminal.take();
  ASSERT_TRUE(items) << items.error().message();

  // Thirteen containers yield two items: web/app:1.0, reported once for its two containers, and
  // multi/app:3.1 on the arm64 image.
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[1].PackageName, r + "/multi/app:3.1");
  EXPECT_EQ((*items)[1].CurrentVersion, arm.config.substr(0, 12));
  // The digest reported is that of the whole index, not of the arm64 manifest inside it.
  EXPECT_EQ((*items)[1].Metadata->at("remote_digest").asString(), index31);
  const client::UpdateReportItem& item = (*items)[0];
  EXPECT_EQ(item.PackageType, "docker_image");
  EXPECT_EQ(item.PackageName, r + "/web/app:1.0");
  EXPECT_EQ(item.PackageDescription, "Container: /web, /web-alias");
  EXPECT_EQ(item.CurrentVersion, old.config.substr(0, 12));
  // Seven characters are skipped, the length of "sha256:", so sha256:0123456789abcdef would show
  // as 0123456789ab. CurrentVersion above is cut from the start of the id instead.
  EXPECT_EQ(item.AvailableVersion, moved.manifest.substr(7, 12));
  EXPECT_EQ(item.Severity, "moderate");
  EXPECT_EQ(item.RepositorySource, r + "/web/app");
  EXPECT_FALSE(item.CVEList.has_value());
  ASSERT_TRUE(item.Metadata);
  // Both sides are parsed before comparing, so key order and spacing do not matter. The id and
  // names come from the first container on this reference; /web2 is absent.
  EXPECT_EQ(ostvane::testing::JsonValue::parse(testing::compactJSON(item.Metadata)), ostvane::testing::JsonValue::parse(R"({"container_id":"aaaaaaaaaaaa",
      "container_names":["/web","/web-alias"],"container_state":"running",
      "image_created":"2024-03-04T05:06:07.000000001Z","local_full_digest":")" + old.config +
                                                                R"(","remote_digest":")" + moved.manifest + R"("})"));

  // The untagged reference asks for "latest", which the registry does not hold.
  EXPECT_EQ(out.find("Warning: Failed to check registry for " + r + "/web/app:latest: failed to fetch manifest: "
                     "manifest request failed with status 404: {"),
            0u)
      << out;
  // The search starts at 1 to step over the warning expected at offset 0, so a second one anywhere
  // would be found.
  EXPECT_EQ(out.find("Warning:", 1), std::string::npos) << out;
  // References are counted, not containers: built/app:dev is used twice but counts once, and
  // imported:1 is the other. RepoDigests may be an empty array or null.
  EXPECT_EQ(scanner.SkippedLocalImages(), 2u);

  // Pinned and orphaned references are never inspected; each reference is inspected once.
  std::vector<std::string> inspected;
  // The log also holds the ping and the container listing, which are left out here.
  for (const std::string& req : engine.requestLines()) {
    if (req.find("/images/") != std::string::npos) inspected.push_back(req);
  }
  // The order matters too: references are inspected as they first appear in the container list.
  EXPECT_EQ(inspected, (std::vector<std::string>{
                           "GET /v1.47/images/" + r + "/web/app:1.0/json", "GET /v1.47/images/" + r + "/db/app:2.0/json",
                           "GET /v1.47/images/" + r + "/multi/app:3.0/json",
                           "GET /v1.47/images/" + r + "/multi/app:3.1/json", "GET /v1.47/images/" + r + "/cd/app:1.0/json",
                           "GET /v1.47/images/" + r + "/web/app/json", "GET /v1.47/images/gone:1/json",
                           "GET /v1.47/images/127.0.0.1:1/built/app:dev/json", "GET /v1.47/images/imported:1/json"}));

  // A later scan counts afresh.
  state.containers = "[]";
  // An empty container list is a successful scan, not an error.
  ASSERT_TRUE(scanner.Scan());
  EXPECT_EQ(scanner.SkippedLocalImages(), 0u);
}

}  // namespace
}  // namespace ostvane::scanner
