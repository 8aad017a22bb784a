/*
 * Exercises the Docker Engine client, from reading its settings out of the environment to the
 * requests it sends to a fake engine on a Unix socket. Creating a client checks the host and the
 * TLS files; the connection waits for the first call, which is preceded by a ping that settles the
 * API version unless one is fixed. Tests share the canned replies of answer() and use the recorded
 * request lines to see which paths were asked, in what order. Refusals must come back as errors
 * carrying the engine's own message.
 */
#include "scanner/docker_engine.hpp"

#include <gtest/gtest.h>

#include "support/fake_http_server.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace ostvane::scanner {
namespace {

using testing::CannedReply;
using testing::FakeHttpServer;
using testing::RecordedRequest;

// Versions compare part by part as numbers. "1.100" gives 1.51 because 100 is above 51, and "1.9"
// stays because 9 is below it; comparing them as text would get both wrong. An engine that names
// no version gets 1.24.
TEST(NegotiatedVersionTest, LowerOfEngineAndNewest) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "1.24"},  {"1.24", "1.24"}, {"1.41", "1.41"}, {"1.51", "1.51"},
      {"1.52", "1.51"}, {"1.100", "1.51"}, {"2.0", "1.51"}, {"1.9", "1.9"},
  };
  for (auto [engine, expected] : cases) EXPECT_EQ(negotiatedVersion(engine), expected) << engine;
}

TEST(EngineSettingsTest, FromEnvironment) {
  // The variables are cleared or set before the first read, so that values from the machine
  // running the tests cannot pass for defaults.
  testing::ScopedEnv host("DOCKER_HOST", std::nullopt);
  testing::ScopedEnv version("DOCKER_API_VERSION", std::nullopt);
  testing::ScopedEnv certs("DOCKER_CERT_PATH", std::nullopt);
  testing::ScopedEnv verify("DOCKER_TLS_VERIFY", std::nullopt);
  testing::ScopedEnv home("HOME", "/home/op");
  EngineSettings plain = engineSettingsFromEnv();
  EXPECT_EQ(plain.host, "unix:///var/run/docker.sock");
  EXPECT_EQ(plain.apiVersion, "");
  EXPECT_EQ(plain.certPath, "");
  {
    // DOCKER_TLS_VERIFY without DOCKER_CERT_PATH selects .docker under HOME.
    testing::ScopedEnv on("DOCKER_TLS_VERIFY", "1");
    EXPECT_EQ(engineSettingsFromEnv().certPath, "/home/op/.docker");
  }
  // These override variables already overridden above. Locals are destroyed in reverse order, so
  // the later overrides end before the earlier ones. DOCKER_TLS_VERIFY is not set here, which
  // shows that a certificate path counts on its own.
  testing::ScopedEnv h("DOCKER_HOST", "tcp://10.0.0.1:2376");
  testing::ScopedEnv v("DOCKER_API_VERSION", "1.41");
  testing::ScopedEnv c("DOCKER_CERT_PATH", "/certs");
  EngineSettings set = engineSettingsFromEnv();
  EXPECT_EQ(set.host, "tcp://10.0.0.1:2376");
  EXPECT_EQ(set.apiVersion, "1.41");
  EXPECT_EQ(set.certPath, "/certs");
}

TEST(EngineClientTest, HostsItCannotReach) {
  // Unsupported schemes, schemes with no address behind them, a tcp address with a path and a bare
  // socket path are refused at creation, and the message repeats the host as given.
  for (const char* host : {"ssh://user@host", "npipe:////./pipe/docker_engine", "unix://", "tcp://", "tcp://h:1/base",
                           "/var/run/docker.sock"}) {
    auto client = EngineClient::create({.host = host, .apiVersion = "", .certPath = ""});
    ASSERT_FALSE(client) << host;
    EXPECT_EQ(client.error().message(), std::string("unable to parse docker host `") + host + "`");
  }
  testing::TempDir empty;
  // The certificate files are read during creation, so an empty directory fails here and not at
  // the first request. The error names ca.pem although the client's own pair is missing too.
  auto client = EngineClient::create({.host = "tcp://127.0.0.1:2376", .apiVersion = "", .certPath = empty.path()});
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().message(), "could not read TLS file " + empty.file("ca.pem") + ": open " +
                                          empty.file("ca.pem") + ": no such file or directory");
}

// An engine with two containers and one image.
CannedReply answer(const RecordedRequest& request, const char* apiVersion) {
  if (request.target == "/_ping") {
    CannedReply reply(200, "OK");
    // A null version leaves the header out, which is how the tests get an engine that does not
    // report one.
    if (apiVersion != nullptr) reply.header("Api-Version", apiVersion);
    return reply;
  }
  // Matching only the end accepts any version prefix; the tests check the prefix through the
  // recorded request lines.
  if (request.target.ends_with("/containers/json?all=1")) {
    // The second container has null Names and no Created, and neither may make the listing fail.
    return CannedReply(200, R"([{"Id":"0123456789abcdef","Names":["/web"],"Image":"nginx:1.25","State":"running","Created":1700000000},
                    {"Id":"fedcba","Names":null,"Image":"host:5000/app","State":"exited"}])");
  }
  if (request.target.ends_with("/images/nginx:1.25/json")) {
    return CannedReply(200, R"({"Id":"sha256:aaa","Created":"2024-01-02T03:04:05.123456789Z","RepoDigests":["nginx@sha256:bbb"],
                    "Os":"linux","Architecture":"arm64","Variant":"v8","Size":5})");
  }
  // Any other target ends here, whatever it names. The line break after the JSON must not show up
  // in the client's error text.
  return CannedReply(404, R"({"message":"No such image: missing:1"})" "\n");
}

TEST(EngineClientTest, NegotiatesThenListsAndInspects) {
  testing::TempDir dir;
  FakeHttpServer engine(FakeHttpServer::UnixSocket{dir.file("engine.sock")});
  engine.otherwise([](const RecordedRequest& r) { return answer(r, "1.43"); });
  auto client = EngineClient::create({.host = "unix://" + engine.socketPath(), .apiVersion = "", .certPath = ""});
  ASSERT_TRUE(client) << client.error().message();
  auto containers = (*client)->ContainerList();
  ASSERT_TRUE(containers) << containers.error().message();
  ASSERT_EQ(containers->size(), 2u);
  EXPECT_EQ((*containers)[0].ID, "0123456789abcdef");
  EXPECT_EQ((*containers)[0].Names, std::vector<std::string>{"/web"});
  EXPECT_EQ((*containers)[0].Image, "nginx:1.25");
  EXPECT_EQ((*containers)[0].State, "running");
  // A JSON null becomes an empty list.
  EXPECT_TRUE((*containers)[1].Names.empty());
  auto image = (*client)->ImageInspect("nginx:1.25");
  ASSERT_TRUE(image) << image.error().message();
  EXPECT_EQ(image->ID, "sha256:aaa");
  // The time stays text and keeps all nine fractional digits.
  EXPECT_EQ(image->Created, "2024-01-02T03:04:05.123456789Z");
  EXPECT_EQ(image->RepoDigests, std::vector<std::string>{"nginx@sha256:bbb"});
  EXPECT_EQ(image->Os, "linux");
  EXPECT_EQ(image->Architecture, "arm64");
  EXPECT_EQ(image->Variant, "v8");
  auto missing = (*client)->ImageInspect("missing:1");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Error response from daemon: No such image: missing:1");
  // The reference goes into the path escaped as a path, never as a query or fragment.
  EXPECT_FALSE((*client)->ImageInspect("a b?c#d"));
  // One ping serves all four calls: 1.43 is below the client's newest, 1.51, so it is taken as it
  // is and reused. In the last path the blank, ? and # are escaped, while the colon before a tag
  // stays.
  EXPECT_EQ(engine.requestLines(), (std::vector<std::string>{"GET /_ping", "GET /v1.43/containers/json?all=1",
                                                              "GET /v1.43/images/nginx:1.25/json",
                                                              "GET /v1.43/images/missing:1/json",
                                                              "GET /v1.43/images/a%20b%3Fc%23d/json"}));
}

TEST(EngineClientTest, VersionChoice) {
  struct Case {
    const char* engineVersion;  // nullptr: no header
    std::string fixed;          // DOCKER_API_VERSION
    std::vector<std::string> requests;
  };
  // 1.52 is capped to 1.51, and a missing header falls back to 1.24. With 1.40 fixed there is no
  // ping, so the engine's 1.43 plays no part.
  const Case cases[] = {
      {"1.52", "", {"GET /_ping", "GET /v1.51/containers/json?all=1"}},
      {nullptr, "", {"GET /_ping", "GET /v1.24/containers/json?all=1"}},
      {"1.43", "1.40", {"GET /v1.40/containers/json?all=1"}},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    // A new engine for each case, so its request lines hold this case's requests alone.
    FakeHttpServer engine(FakeHttpServer::UnixSocket{dir.file("engine.sock")});
    engine.otherwise([&](const RecordedRequest& r) { return answer(r, c.engineVersion); });
    auto client = EngineClient::create({.host = "unix://" + engine.socketPath(), .apiVersion = c.fixed, .certPath = ""});
    ASSERT_TRUE(client);
    ASSERT_TRUE((*client)->ContainerList());
    EXPECT_EQ(engine.requestLines(), c.requests);
  }
}

TEST(EngineClientTest, Failures) {
  testing::TempDir dir;
  auto absent = EngineClient::create({.host = "unix://" + dir.file("none.sock"), .apiVersion = "", .certPath = ""});
  ASSERT_TRUE(absent) << "the connection is made on first use";
  EXPECT_FALSE((*absent)->Ping());
  EXPECT_FALSE((*absent)->ContainerList());

  FakeHttpServer engine(FakeHttpServer::UnixSocket{dir.file("engine.sock")});
  engine.otherwise([](const RecordedRequest& r) {
    // The ping is refused in plain text and everything else in JSON, which covers both sources of
    // the quoted message: the body as it stands, or its message member.
    if (r.target == "/_ping") return CannedReply(500, "not ready");
    return CannedReply(500, R"({"message":"boom"})");
  });
  auto client = EngineClient::create({.host = "unix://" + engine.socketPath(), .apiVersion = "1.43", .certPath = ""});
  ASSERT_TRUE(client);
  // Even with a version fixed, the ping goes to the unversioned path; under /v1.43 the reply would
  // have been "boom".
  auto ping = (*client)->Ping();
  ASSERT_FALSE(ping);
  EXPECT_EQ(ping.error().message(), "Error response from daemon: not ready");
  auto list = (*client)->ContainerList();
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message(), "Error response from daemon: boom");

  // A long refusal is quoted by its start and its size.
  engine.otherwise([](const RecordedRequest&) { return CannedReply(500, std::string(2000, 'z')); });
  auto longPing = (*client)->Ping();
  ASSERT_FALSE(longPing);
  // Of the 2000 bytes the first 512 are kept, then an ellipsis and the full size, so that a huge
  // body cannot flood the message.
  EXPECT_EQ(longPing.error().message(), "Error response from daemon: " + std::string(512, 'z') + "\u2026 (2000 bytes)");
}

}  // namespace
}  // namespace ostvane::scanner
