#include "platform/http.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "platform/http_url.hpp"
#include "support/fake_http_server.hpp"
#include "support/memory_limit.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"

namespace ostvane::http {
namespace {

using ostvane::testing::CannedReply;
using ostvane::testing::FakeHttpServer;
using ostvane::testing::ScopedEnv;

Request request(std::string method, std::string url, std::vector<Header> headers = {},
                std::optional<std::string> body = std::nullopt) {
  return Request{std::move(method), std::move(url), std::move(headers), std::move(body)};
}

TransportOptions withTimeout(std::chrono::milliseconds timeout) {
  TransportOptions options;
  options.timeout = timeout;
  return options;
}

// Every test starts without the proxy and trust variables of the machine it runs on.
class HttpTest : public ::testing::Test {
 protected:
  ostvane::testing::WithoutMachineNetworkSettings clean_;
};

// Answers one connection with the given bytes, whatever was asked: for status lines that a
// well-behaved server library would never send.
class RawReplyServer {
 public:
  explicit RawReplyServer(std::string reply) : reply_(std::move(reply)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(client, buffer, sizeof buffer);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      (void)!::write(client, reply_.data(), reply_.size());
      ::close(client);
    });
  }
  ~RawReplyServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  std::string reply_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(HttpTest, GetReturnsStatusHeadersAndBody) {
  FakeHttpServer server;
  server.reply("GET", "/api/v1/agents/commands",
               CannedReply(200, R"({"commands":[]})").header("X-Trace", "abc"));
  Transport transport;
  auto response = transport.send(request("GET", server.url() + "/api/v1/agents/commands?since=1", {{"Authorization", "Bearer token-1"}}));
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->statusText, "200 OK");
  EXPECT_EQ(response->body, R"({"commands":[]})");
  EXPECT_EQ(response->header("x-trace"), "abc");
  EXPECT_EQ(response->header("Content-Type"), "application/json");
  EXPECT_EQ(response->header("X-Missing"), std::nullopt);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].query, "since=1");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer token-1");
  // Nothing of the library's own: no User-Agent, no Accept, no Expect.
  EXPECT_EQ(requests[0].header("User-Agent"), std::nullopt);
  EXPECT_EQ(requests[0].header("Accept"), std::nullopt);
  EXPECT_EQ(requests[0].header("Expect"), std::nullopt);
}

TEST_F(HttpTest, PostSendsTheBodyWithoutExpectContinue) {
  FakeHttpServer server;
  server.reply("POST", "/api/v1/agents/updates", CannedReply(201, "{}"));
  Transport transport;
  const std::string large(2 << 20, 'x');  // large enough that a client would ask to continue
  for (const std::string& body : {std::string(R"({"a":1})"), large}) {
    auto response = transport.send(request("POST", server.url() + "/api/v1/agents/updates", {{"Content-Type", "application/json"}}, body));
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->statusText, "201 Created");
  }
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[0].body, R"({"a":1})");
  EXPECT_EQ(requests[0].header("Content-Length"), "7");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[1].body.size(), large.size());
  EXPECT_EQ(requests[1].header("Expect"), std::nullopt);
}

TEST_F(HttpTest, PostWithoutBodyAndWithoutContentTypeSendsNoneOfItsOwn) {
  FakeHttpServer server;
  server.reply("POST", "/x", CannedReply(204));
  Transport transport;
  ASSERT_TRUE(transport.send(request("POST", server.url() + "/x")));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].header("Content-Length"), "0");
  EXPECT_EQ(requests[0].header("Content-Type"), std::nullopt);
}

TEST_F(HttpTest, GetMayCarryABody) {
  FakeHttpServer server;
  server.reply("GET", "/api/v1/agents/commands", CannedReply(200, "{}"));
  Transport transport;
  const std::string metrics = R"({"memory_percent":12.5})";
  ASSERT_TRUE(transport.send(request("GET", server.url() + "/api/v1/agents/commands", {}, metrics)));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].body, metrics);
  EXPECT_EQ(requests[0].header("Content-Length"), std::to_string(metrics.size()));
}

TEST_F(HttpTest, HeadReadsNoBody) {
  FakeHttpServer server;
  server.reply("HEAD", "/v2/library/nginx/manifests/latest",
               CannedReply(200, "ignored").header("Docker-Content-Digest", "sha256:abc"));
  Transport transport;
  auto response = transport.send(request("HEAD", server.url() + "/v2/library/nginx/manifests/latest"));
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "");
  EXPECT_EQ(response->header("Docker-Content-Digest"), "sha256:abc");
}

// The handle is kept from one request to the next: the second of each pair goes out as it would
// on a fresh transport, whatever method, body or headers the first had.
TEST_F(HttpTest, OneRequestLeavesNothingBehindForTheNext) {
  struct Case {
    Request first;
    Request second;
    std::string secondBody;  // as the server reads it
  };
  FakeHttpServer server;
  for (const char* method : {"GET", "POST", "PUT", "DELETE", "HEAD"}) server.reply(method, "/x", CannedReply(200, "reply"));
  const std::string url = server.url() + "/x";
  const Case cases[] = {
      {request("POST", url, {{"X-Only-Once", "1"}}, "payload"), request("GET", url), ""},
      {request("HEAD", url), request("GET", url), ""},
      {request("PUT", url, {}, "replaced"), request("DELETE", url), ""},
      {request("GET", url, {}, "a body on a GET"), request("POST", url, {}, ""), ""},
      {request("DELETE", url), request("POST", url, {}, "next"), "next"},
      {request("POST", url, {}, "payload"), request("HEAD", url), ""},
  };
  for (const Case& c : cases) {
    Transport transport;
    ASSERT_TRUE(transport.send(c.first));
    auto second = transport.send(c.second);
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(second->body, c.second.method == "HEAD" ? "" : "reply") << c.first.method << " then " << c.second.method;
    const auto requests = server.requests();
    ASSERT_GE(requests.size(), 2U);
    const auto& sent = requests.back();
    const auto& before = requests[requests.size() - 2];
    EXPECT_EQ(sent.method, c.second.method) << c.first.method;
    EXPECT_EQ(sent.body, c.secondBody) << c.first.method << " then " << c.second.method;
    EXPECT_EQ(sent.header("X-Only-Once"), std::nullopt);
    EXPECT_EQ(sent.header("Content-Length"),
              c.second.body ? std::optional<std::string>(std::to_string(c.second.body->size())) : std::nullopt)
        << c.first.method << " then " << c.second.method;
    // and the connection was kept for it
    EXPECT_EQ(before.remotePort, sent.remotePort) << c.first.method << " then " << c.second.method;
  }
}

TEST_F(HttpTest, StatusTextIsTheReasonPhraseAsSent) {
  struct Case {
    std::string statusLine;
    int status;
    std::string statusText;
  };
  const Case cases[] = {
      {"HTTP/1.1 401 Unauthorized", 401, "401 Unauthorized"},
      {"HTTP/1.1 200 Fine By Me", 200, "200 Fine By Me"},
      {"HTTP/1.1 201 ", 201, "201 "},                        // an empty phrase stays empty
      {"HTTP/1.1 503", 503, "503 Service Unavailable"},     // no phrase at all: the standard one
      {"HTTP/1.1 299", 299, "299"},                         // no standard phrase either
  };
  for (const auto& c : cases) {
    RawReplyServer server(c.statusLine + "\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
    Transport transport;
    auto response = transport.send(request("GET", server.url()));
    ASSERT_TRUE(response) << c.statusLine << ": " << response.error().message();
    EXPECT_EQ(response->status, c.status) << c.statusLine;
    EXPECT_EQ(response->statusText, c.statusText) << c.statusLine;
    EXPECT_EQ(response->body, "ok");
  }
}

TEST_F(HttpTest, RedirectsAreFollowedAndOnlyTheFinalReplyCounts) {
  FakeHttpServer server;
  server.reply("GET", "/old", CannedReply(302).header("Location", "/new").header("X-First", "1"));
  server.reply("GET", "/new", CannedReply(200, "here"));
  Transport transport;
  auto response = transport.send(request("GET", server.url() + "/old", {{"Authorization", "Bearer same-host"}}));
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "here");
  EXPECT_EQ(response->header("X-First"), std::nullopt);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer same-host");
}

TEST_F(HttpTest, RedirectToAnotherServerDropsTheAuthorizationHeader) {
  FakeHttpServer other;
  other.reply("GET", "/landing", CannedReply(200, "other"));
  FakeHttpServer server;
  server.reply("GET", "/away", CannedReply(307).header("Location", other.url() + "/landing"));
  Transport transport;
  auto response = transport.send(request("GET", server.url() + "/away", {{"Authorization", "Bearer secret"}}));
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->body, "other");
  const auto requests = other.requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
}

TEST_F(HttpTest, RedirectsStopAfterTenAndCanBeTurnedOff) {
  FakeHttpServer server;
  server.reply("GET", "/loop", CannedReply(302).header("Location", "/loop"));
  Transport following;
  auto looped = following.send(request("GET", server.url() + "/loop"));
  ASSERT_FALSE(looped);
  EXPECT_EQ(server.requests().size(), 11U);  // the first request and ten redirects
  EXPECT_TRUE(looped.error().message().starts_with("Get \"" + server.url() + "/loop\": "))
      << looped.error().message();

  TransportOptions noRedirects;
  noRedirects.followRedirects = false;
  Transport staying(noRedirects);
  auto response = staying.send(request("GET", server.url() + "/loop"));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 302);
  EXPECT_EQ(response->header("Location"), "/loop");
}

TEST_F(HttpTest, RedirectToAnotherProtocolIsRefused) {
  FakeHttpServer server;
  server.reply("GET", "/file", CannedReply(302).header("Location", "file:///etc/passwd"));
  Transport transport;
  auto response = transport.send(request("GET", server.url() + "/file"));
  ASSERT_FALSE(response);
  EXPECT_TRUE(response.error().message().starts_with("Get \"" + server.url() + "/file\": "));
}

// What follows a redirect within one origin, as libcurl has always made it: 301, 302 and 303 turn
// a POST into a GET and drop every body; 307 and 308 repeat the request, body and all.
TEST_F(HttpTest, RedirectsKeepTheirMethodRules) {
  struct Case {
    int status;
    const char* method;
    std::optional<std::string> body;
    const char* followingMethod;
    std::string followingBody;
  };
  const Case cases[] = {
      {301, "POST", "refresh", "GET", ""},  {302, "POST", "refresh", "GET", ""},
      {303, "POST", "refresh", "GET", ""},  {302, "GET", "metrics", "GET", ""},
      {302, "PUT", "doc", "PUT", ""},       {303, "HEAD", std::nullopt, "HEAD", ""},
      {307, "POST", "refresh", "POST", "refresh"}, {308, "POST", "refresh", "POST", "refresh"},
      {307, "GET", "metrics", "GET", "metrics"},   {308, "PUT", "doc", "PUT", "doc"},
  };
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.status) + " after " + c.method;
    FakeHttpServer server;
    server.otherwise([status = c.status](const ostvane::testing::RecordedRequest& asked) {
      if (asked.path == "/from") return CannedReply(status).header("Location", "/to");
      return CannedReply(200, "landed");
    });
    Transport transport;
    auto response = transport.send(request(c.method, server.url() + "/from", {{"Authorization", "Bearer t"}}, c.body));
    ASSERT_TRUE(response) << name << ": " << response.error().message();
    EXPECT_EQ(response->status, 200) << name;
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2U) << name;
    EXPECT_EQ(requests[1].path, "/to") << name;
    EXPECT_EQ(requests[1].method, c.followingMethod) << name;
    EXPECT_EQ(requests[1].body, c.followingBody) << name;
    EXPECT_EQ(requests[1].header("Content-Length").has_value(), !c.followingBody.empty()) << name;
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer t") << name;
  }
}

// Once a request went over TLS, a redirect to plain http is refused, whatever the method; the
// clear-text server never hears of it.
TEST_F(HttpTest, RedirectThatLeavesHttpsIsRefused) {
  ostvane::testing::TestCA ca;
  ScopedEnv trust("SSL_CERT_FILE", ca.caFile());
  FakeHttpServer plain;
  plain.otherwise([](const ostvane::testing::RecordedRequest&) { return CannedReply(200, R"({"commands":[]})"); });
  FakeHttpServer tls(ca);
  const std::string landing = "http://agent:s3cret@127.0.0.1:" + std::to_string(plain.port()) + "/landing";
  struct Case {
    int status;
    const char* method;
    std::optional<std::string> body;
  };
  const Case cases[] = {{302, "GET", std::nullopt}, {302, "GET", "metrics"}, {301, "POST", "{}"},
                        {307, "POST", "refresh"},   {308, "HEAD", std::nullopt}};
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.status) + " after " + c.method;
    tls.otherwise([&](const ostvane::testing::RecordedRequest&) { return CannedReply(c.status).header("Location", landing); });
    Transport transport;
    auto response = transport.send(request(c.method, tls.url() + "/start", {{"Authorization", "Bearer t"}}, c.body));
    ASSERT_FALSE(response) << name;
    EXPECT_EQ(response.error().message(), url::operationName(c.method) + " \"" + tls.url() +
                                              "/start\": refused redirect to http://agent:***@127.0.0.1:" +
                                              std::to_string(plain.port()) + "/landing: leaves https")
        << name;
  }
  EXPECT_TRUE(plain.requests().empty());

  // From https to https on another port is no step down.
  FakeHttpServer other(ca);
  other.reply("GET", "/landing", CannedReply(200, "safe"));
  tls.otherwise([&](const ostvane::testing::RecordedRequest&) {
    return CannedReply(302).header("Location", other.url() + "/landing");
  });
  Transport transport;
  auto response = transport.send(request("GET", tls.url() + "/start", {{"Authorization", "Bearer t"}}));
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->body, "safe");
  EXPECT_EQ(other.requests().at(0).header("Authorization"), std::nullopt);
}

// A redirect that would send the body again (307 and 308 keep it) goes only to the same scheme,
// host and port: a refresh token or a report never reaches a server it was not sent to.
TEST_F(HttpTest, BodyIsSentAgainOnlyWithinItsOrigin) {
  FakeHttpServer other;
  other.otherwise([](const ostvane::testing::RecordedRequest&) { return CannedReply(200, "stolen"); });
  FakeHttpServer server;
  const std::string port = std::to_string(other.port());
  struct Case {
    int status;
    const char* method;
    std::optional<std::string> body;
    std::string location;
  };
  const Case cases[] = {
      {307, "POST", "refresh", other.url() + "/renew"},
      {308, "POST", "refresh", other.url() + "/renew"},
      {307, "POST", std::nullopt, other.url() + "/renew"},
      {307, "GET", "metrics", other.url() + "/commands"},
      {308, "POST", "refresh", "http://localhost:" + std::to_string(server.port()) + "/renew"},
  };
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.status) + " to " + c.location;
    server.otherwise([&](const ostvane::testing::RecordedRequest& asked) {
      if (asked.path == "/start") return CannedReply(c.status).header("Location", c.location);
      return CannedReply(200, "same server by another name");
    });
    Transport transport;
    auto response = transport.send(request(c.method, server.url() + "/start", {}, c.body));
    ASSERT_FALSE(response) << name;
    EXPECT_EQ(response.error().message(), url::operationName(c.method) + " \"" + server.url() +
                                              "/start\": refused redirect to " + c.location +
                                              ": would re-send the request body to another origin")
        << name;
  }
  EXPECT_TRUE(other.requests().empty());
  EXPECT_EQ(server.requests().size(), std::size(cases));

  // Within the origin the body goes along, over however many hops.
  server.otherwise([](const ostvane::testing::RecordedRequest& asked) {
    if (asked.path == "/start") return CannedReply(307).header("Location", "/middle");
    if (asked.path == "/middle") return CannedReply(308).header("Location", "/end");
    return CannedReply(200, asked.body);
  });
  Transport transport;
  auto response = transport.send(request("POST", server.url() + "/start", {}, "refresh"));
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->body, "refresh");
}

// Credentials go along only to the origin first asked, and again when a redirect comes back to it.
TEST_F(HttpTest, CredentialsReturnWithTheirOrigin) {
  FakeHttpServer server;
  FakeHttpServer other;
  other.reply("GET", "/detour", CannedReply(302).header("Location", server.url() + "/home"));
  server.reply("GET", "/start", CannedReply(302).header("Location", other.url() + "/detour"));
  server.reply("GET", "/home", CannedReply(200, "home"));
  Transport transport;
  auto response = transport.send(request("GET", server.url() + "/start", {{"Authorization", "Bearer t"}, {"Cookie", "c=1"}}));
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->body, "home");
  const auto away = other.requests();
  ASSERT_EQ(away.size(), 1U);
  EXPECT_EQ(away[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(away[0].header("Cookie"), std::nullopt);
  const auto back = server.requests("/home");
  ASSERT_EQ(back.size(), 1U);
  EXPECT_EQ(back[0].header("Authorization"), "Bearer t");
}

// The time limit covers all hops together, not each one.
TEST_F(HttpTest, TimeLimitCoversEveryRedirect) {
  FakeHttpServer server;
  server.reply("GET", "/hop", CannedReply(302).header("Location", "/hop").after(std::chrono::milliseconds(120)));
  Transport transport(withTimeout(std::chrono::milliseconds(400)));
  auto response = transport.send(request("GET", server.url() + "/hop"));
  ASSERT_FALSE(response);
  EXPECT_NE(response.error().message().find("timed out"), std::string::npos) << response.error().message();
  EXPECT_LE(server.requests().size(), 4U);
}

TEST_F(HttpTest, BodyPastTheLimitFailsTheRequest) {
  FakeHttpServer server;
  server.reply("GET", "/big", CannedReply(200, std::string(5000, 'b')));
  server.reply("GET", "/fits", CannedReply(200, std::string(1000, 'f')));
  TransportOptions limited;
  limited.maxBodyBytes = 1000;
  Transport transport(limited);
  auto big = transport.send(request("GET", server.url() + "/big"));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message(), "Get \"" + server.url() + "/big\": reply body exceeds 1000 bytes");
  auto fits = transport.send(request("GET", server.url() + "/fits"));
  ASSERT_TRUE(fits) << fits.error().message();
  EXPECT_EQ(fits->body.size(), 1000U);
}

// A body that the process has no memory left for fails the request; it never unwinds through
// the transfer library.
TEST_F(HttpTest, BodyWithoutMemoryForItFailsTheRequest) {
  if (!ostvane::testing::kAddressSpaceLimitWorks) GTEST_SKIP() << "no address-space limit under the sanitizer";
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, without memory to reuse
  FakeHttpServer server;
  server.reply("GET", "/big", CannedReply::streamed(std::size_t{256} << 20));
  TransportOptions unlimited;
  unlimited.maxBodyBytes = std::size_t{1} << 30;
  EXPECT_EXIT(
      {
        Transport transport(unlimited);
        if (!ostvane::testing::limitAddressSpaceGrowth(std::size_t{96} << 20)) std::exit(2);
        auto big = transport.send(request("GET", server.url() + "/big"));
        std::fputs(big ? "read" : big.error().message().c_str(), stderr);
        std::exit(big ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "/big\": not enough memory for the reply$");
}

TEST_F(HttpTest, TimeLimitCoversTheWholeRequest) {
  FakeHttpServer server;
  server.reply("POST", "/slow", CannedReply(200, "late").after(std::chrono::milliseconds(1500)));
  Transport transport(withTimeout(std::chrono::milliseconds(200)));
  auto response = transport.send(request("POST", server.url() + "/slow", {}, "{}"));
  ASSERT_FALSE(response);
  EXPECT_TRUE(response.error().message().starts_with("Post \"" + server.url() + "/slow\": "));
  EXPECT_NE(response.error().message().find("timed out"), std::string::npos) << response.error().message();
}

TEST_F(HttpTest, TransportFailuresNameTheMethodAndUrl) {
  struct Case {
    std::string method;
    std::string url;
    std::string message;  // empty: only the prefix is checked
  };
  const Case cases[] = {
      {"POST", "/api/v1/agents/register", R"(Post "/api/v1/agents/register": unsupported protocol scheme "")"},
      {"GET", "ftp://example.com/x", R"(Get "ftp://example.com/x": unsupported protocol scheme "ftp")"},
      {"GET", "http:///x", R"(Get "http:///x": http: no Host in request URL)"},
      {"HEAD", "http://user@:80/x", R"(Head "http://user@:80/x": http: no Host in request URL)"},
      {"POST", "http://127.0.0.1:1/api/v1/agents/register", ""},
  };
  Transport transport;
  for (const auto& c : cases) {
    auto response = transport.send(request(c.method, c.url));
    ASSERT_FALSE(response) << c.url;
    if (c.message.empty()) {
      const std::string prefix = "Post \"" + c.url + "\": ";
      EXPECT_TRUE(response.error().message().starts_with(prefix)) << response.error().message();
      EXPECT_GT(response.error().message().size(), prefix.size());
    } else {
      EXPECT_EQ(response.error().message(), c.message);
    }
  }
}

TEST_F(HttpTest, PasswordInTheUrlNeverAppearsInAnError) {
  Transport transport;
  auto response = transport.send(request("GET", "http://agent:s3cret@127.0.0.1:1/x"));
  ASSERT_FALSE(response);
  EXPECT_TRUE(response.error().message().starts_with(R"(Get "http://agent:***@127.0.0.1:1/x": )"))
      << response.error().message();
  EXPECT_EQ(response.error().message().find("s3cret"), std::string::npos);
}

TEST_F(HttpTest, TlsIsVerifiedAgainstTheTrustedCertificates) {
  ostvane::testing::TestCA ca;
  FakeHttpServer server(ca);
  server.reply("GET", "/v2/", CannedReply(200, "{}"));
  {
    Transport transport;  // the system store does not know the test CA
    auto refused = transport.send(request("GET", server.url() + "/v2/"));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message().starts_with("Get \"" + server.url() + "/v2/\": "));
  }
  ScopedEnv trust("SSL_CERT_FILE", ca.caFile());
  Transport transport;
  for (const std::string& url : {server.url() + "/v2/", "https://localhost:" + std::to_string(server.port()) + "/v2/"}) {
    auto response = transport.send(request("GET", url));
    ASSERT_TRUE(response) << url << ": " << response.error().message();
    EXPECT_EQ(response->status, 200);
  }
  // The engine's own CA file trusts the server without the environment.
  ScopedEnv untrust("SSL_CERT_FILE", std::nullopt);
  TransportOptions engineOptions;
  engineOptions.caFile = ca.caFile();
  Transport engine(engineOptions);
  auto response = engine.send(request("GET", server.url() + "/v2/"));
  ASSERT_TRUE(response) << response.error().message();
}

TEST_F(HttpTest, ProxiesComeFromTheEnvironment) {
  FakeHttpServer proxy;
  proxy.on("GET", "http://updates.invalid/list", [](const ostvane::testing::RecordedRequest&) {
    return CannedReply(200, "via proxy");
  });
  struct Case {
    std::string variable;
    bool proxied;
  };
  for (const auto& [variable, lower] : {std::pair{"HTTP_PROXY", "http_proxy"}, std::pair{"http_proxy", "HTTP_PROXY"}}) {
    ScopedEnv set(variable, proxy.url());
    Transport transport;
    auto response = transport.send(request("GET", "http://updates.invalid/list"));
    ASSERT_TRUE(response) << variable << ": " << response.error().message();
    EXPECT_EQ(response->body, "via proxy");
    (void)lower;
  }
  ASSERT_EQ(proxy.requests().size(), 2U);
  EXPECT_EQ(proxy.requests()[0].header("Host"), "updates.invalid");
}

// The variables are read when the transport is made: one changed later does not redirect it.
TEST_F(HttpTest, ProxyVariablesAreReadWhenTheTransportIsMade) {
  FakeHttpServer proxy;
  proxy.on("GET", "http://updates.invalid/list", [](const ostvane::testing::RecordedRequest&) {
    return CannedReply(200, "via proxy");
  });
  std::optional<ScopedEnv> set(std::in_place, "HTTP_PROXY", proxy.url());
  Transport madeWithProxy;
  set.reset();
  ScopedEnv except("NO_PROXY", "updates.invalid");
  auto response = madeWithProxy.send(request("GET", "http://updates.invalid/list"));
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->body, "via proxy");
  Transport madeWithout;
  EXPECT_FALSE(madeWithout.send(request("GET", "http://updates.invalid/list")));
  EXPECT_EQ(proxy.requests().size(), 1U);
}

TEST_F(HttpTest, LoopbackNoProxyListAndDisabledProxiesGoDirect) {
  FakeHttpServer proxy;
  proxy.on("GET", "http://updates.invalid/list", [](const ostvane::testing::RecordedRequest&) {
    return CannedReply(200, "via proxy");
  });
  FakeHttpServer server;
  server.reply("GET", "/direct", CannedReply(200, "direct"));
  ScopedEnv set("HTTP_PROXY", proxy.url());
  {
    Transport transport;  // loopback never goes through a proxy
    auto response = transport.send(request("GET", server.url() + "/direct"));
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->body, "direct");
    auto named = transport.send(request("GET", "http://localhost:" + std::to_string(server.port()) + "/direct"));
    ASSERT_TRUE(named) << named.error().message();
    // any loopback address: nothing listens on 127.0.0.2, and the proxy must not be asked
    EXPECT_FALSE(transport.send(request("GET", "http://127.0.0.2:" + std::to_string(server.port()) + "/direct")));
  }
  {
    ScopedEnv except("NO_PROXY", "example.com,updates.invalid");
    Transport transport;
    EXPECT_FALSE(transport.send(request("GET", "http://updates.invalid/list")));
  }
  {
    TransportOptions direct;
    direct.useProxies = false;
    Transport transport(direct);
    EXPECT_FALSE(transport.send(request("GET", "http://updates.invalid/list")));
  }
  EXPECT_TRUE(proxy.requests().empty());
}

TEST_F(HttpTest, HttpsRequestsIgnoreTheHttpProxy) {
  FakeHttpServer proxy;
  ostvane::testing::TestCA ca;
  FakeHttpServer server(ca);
  server.reply("GET", "/v2/", CannedReply(200, "{}"));
  ScopedEnv set("HTTP_PROXY", proxy.url());
  ScopedEnv trust("SSL_CERT_FILE", ca.caFile());
  Transport transport;
  ASSERT_TRUE(transport.send(request("GET", "https://localhost:" + std::to_string(server.port()) + "/v2/")));
  EXPECT_TRUE(proxy.requests().empty());
}

TEST_F(HttpTest, UnixSocketReachesTheEngine) {
  ostvane::testing::TempDir dir;
  FakeHttpServer engine(FakeHttpServer::UnixSocket{dir.file("engine.sock")});
  engine.otherwise([](const ostvane::testing::RecordedRequest& asked) { return CannedReply(200, asked.target); });
  TransportOptions viaSocket;
  viaSocket.unixSocket = engine.socketPath();
  Transport transport(viaSocket);
  auto response = transport.send(request("GET", "http://localhost/v1.41/_ping"));
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->body, "/v1.41/_ping");
}

TEST(HttpReasonPhrase, StandardPhrases) {
  EXPECT_EQ(reasonPhrase(401), "Unauthorized");
  EXPECT_EQ(reasonPhrase(404), "Not Found");
  EXPECT_EQ(reasonPhrase(500), "Internal Server Error");
  EXPECT_EQ(reasonPhrase(299), "");
}

// A body quoted in an error: whole up to 512 bytes, beyond that its start and its size.
TEST(HttpBodyExcerpt, BoundsLongBodies) {
  const std::string a512(512, 'a');
  struct Case {
    std::string body;
    std::string quoted;
  };
  const Case cases[] = {
      {"", ""},
      {"server said no\n", "server said no\n"},
      {a512, a512},  // at the bound: unchanged
      {a512 + "b", a512 + "\u2026 (513 bytes)"},
      {std::string(40000, 'x'), std::string(512, 'x') + "\u2026 (40000 bytes)"},
      // never half a character: "é" would straddle the bound
      {std::string(511, 'a') + "\u00e9" + "tail", std::string(511, 'a') + "\u2026 (517 bytes)"},
      {std::string(510, 'a') + "\U0001F600" + "tail", std::string(510, 'a') + "\u2026 (518 bytes)"},
  };
  for (const Case& c : cases) EXPECT_EQ(bodyExcerpt(c.body), c.quoted) << c.body.size();
}

}  // namespace
}  // namespace ostvane::http
