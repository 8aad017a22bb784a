// The API client against a fake management server on 127.0.0.1: exact requests, accepted
// statuses, refusal texts, reply handling and transport failures.
#include "client/client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/log.hpp"
#include "support/fake_http_server.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"
#include "support/test_ca.hpp"

namespace ostvane::client {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using ostvane::testing::CannedReply;
using ostvane::testing::FakeHttpServer;
using ostvane::testing::RecordedRequest;

// Distinctive text, so a search in an error message shows whether the token leaked into it.
constexpr const char* kToken = "access-7f3c9e";
constexpr const char* kAgent = "0b6e3d7a-5c1f-4e2a-9d8b-7f6a5e4d3c2b";

// The dereference relies on kAgent being a well-formed UUID. Its text is already lower case, so it
// can be compared directly with what the client puts into paths and bodies.
Uuid agentID() { return *Uuid::parse(kAgent); }

std::string agentPath(const std::string& endpoint) { return std::string("/api/v1/agents/") + kAgent + "/" + endpoint; }

// A reply with this status line as sent, after "HTTP/1.1 ": "201 Created", "418 Short And Stout".
CannedReply reply(const std::string& statusLine, std::string body = "") {
  // stoi reads the leading digits and stops at the space, and the rest becomes the reason: "418
  // Short And Stout" gives 418 and "Short And Stout". The line must start with digits, or stoi
  // throws.
  return CannedReply(std::stoi(statusLine), std::move(body)).reason(statusLine.substr(statusLine.find(' ') + 1));
}

// A server that answers every request with r.
void answerAll(FakeHttpServer& server, const CannedReply& r) {
  // The reply is captured by value because callers pass temporaries that are gone when a request
  // arrives. A later call replaces the earlier answer, which the redirect test relies on.
  server.otherwise([r](const RecordedRequest&) { return r; });
}

// Its fields reappear as literal JSON in the ReportLog entry of operations(), so a change here has
// to be made there too.
LogReport sampleLog() {
  return LogReport{.CommandID = "c1", .Action = "scan_updates", .Result = "success", .Stdout = "ok",
                   .Stderr = "", .ExitCode = 0, .DurationSeconds = 3};
}

// The metadata is left unset on purpose of the expected body, which shows it as an empty object
// and not as null or a missing key.
RegisterRequest sampleRegistration() {
  RegisterRequest request;
  request.Hostname = "web-1";
  request.OSType = "linux";
  request.OSVersion = "Debian 12";
  request.OSArchitecture = "amd64";
  request.AgentVersion = "0.1.16";
  return request;
}

// One operation of the client, run against a server.
struct Operation {
  const char* name;
  const char* method;
  std::string target;
  std::string body;               // exact request body
  // No value means that the header must be absent, which differs from a header with an empty
  // value.
  std::optional<std::string> authorization;
  const char* refusalPrefix;      // of the error for a refused reply
  // Calls that return a value are reduced to a Status here, so that all operations can share the
  // same checks.
  std::function<Status(Client&)> run;
};

// The table drives every OperationTest. The expected bodies are exact text, so key order, null for
// absent lists and the omission of unset fields are all part of what is checked. Register and
// RenewToken expect no Authorization although the client holds kToken; the other operations expect
// the bearer header.
std::vector<Operation> operations() {
  UpdateReport updates{.CommandID = "c1", .Timestamp = Time::fromUnix(0, 0), .Updates = {}};
  DependencyReport dependencies{.PackageName = "nginx", .PackageType = "apt", .Dependencies = {}, .UpdateID = "u1",
                                .DryRunResult = {}};
  SystemInfoReport info;
  // Time zero prints as 1970-01-01T00:00:00Z. Apart from it just the core count is set, and the
  // expected body holds these two keys and nothing for the unset fields.
  info.Timestamp = Time::fromUnix(0, 0);
  info.CPUCores = 4;
  SystemMetrics metrics;
  metrics.MemoryTotalGB = 16;
  metrics.Version = "0.1.16";
  const std::string bearer = std::string("Bearer ") + kToken;
  return {
      {"Register", "POST", "/api/v1/agents/register",
       R"({"hostname":"web-1","os_type":"linux","os_version":"Debian 12","os_architecture":"amd64","agent_version":"0.1.16","metadata":{}})",
       std::nullopt, "registration failed: ",
       [](Client& c) -> Status {
         auto r = c.Register(sampleRegistration());
         if (!r) return r.error();
         return ok();
       }},
      {"RenewToken", "POST", "/api/v1/agents/renew", std::string(R"({"agent_id":")") + kAgent + R"(","refresh_token":"refresh-1"})",
       std::nullopt, "token renewal failed: ", [](Client& c) { return c.RenewToken(agentID(), "refresh-1"); }},
      {"GetCommandsWithoutMetrics", "GET", agentPath("commands"), "", bearer, "failed to get commands: ",
       [](Client& c) -> Status {
         // A null metrics pointer means a GET without a body; the next entry sends the metrics as
         // the body of the same GET.
         auto r = c.GetCommands(agentID(), nullptr);
         if (!r) return r.error();
         return ok();
       }},
      {"GetCommandsWithMetrics", "GET", agentPath("commands"), R"({"memory_total_gb":16,"version":"0.1.16"})", bearer,
       "failed to get commands: ",
       [metrics](Client& c) -> Status {
         // The address is that of the lambda's own copy. A capture by reference would dangle,
         // since operations() has returned long before the test runs.
         auto r = c.GetCommands(agentID(), &metrics);
         if (!r) return r.error();
         return ok();
       }},
      {"ReportUpdates", "POST", agentPath("updates"),
       R"({"command_id":"c1","timestamp":"1970-01-01T00:00:00Z","updates":null})", bearer, "failed to report updates: ",
       [updates](Client& c) { return c.ReportUpdates(agentID(), updates); }},
      {"ReportLog", "POST", agentPath("logs"),
       R"({"command_id":"c1","action":"scan_updates","result":"success","stdout":"ok","stderr":"","exit_code":0,"duration_seconds":3})",
       bearer, "failed to report log: ", [](Client& c) { return c.ReportLog(agentID(), sampleLog()); }},
      {"ReportDependencies", "POST", agentPath("dependencies"),
       R"({"package_name":"nginx","package_type":"apt","dependencies":null,"update_id":"u1"})", bearer,
       "failed to report dependencies: ", [dependencies](Client& c) { return c.ReportDependencies(agentID(), dependencies); }},
      {"ReportSystemInfo", "POST", agentPath("system-info"), R"({"timestamp":"1970-01-01T00:00:00Z","cpu_cores":4})",
       bearer, "failed to report system info: ", [info](Client& c) { return c.ReportSystemInfo(agentID(), info); }},
  };
}

class OperationTest : public ::testing::TestWithParam<Operation> {};

TEST_P(OperationTest, SendsTheExactRequest) {
  const Operation& op = GetParam();
  FakeHttpServer server;
  // One body has to suit all operations: Register accepts it without an agent_id key, RenewToken
  // takes the token, and GetCommands reads it as no commands.
  answerAll(server, reply("200 OK", R"({"token":"t2"})"));
  Client client(server.url(), kToken);
  ASSERT_TRUE(op.run(client));
  const auto requests = server.requests();
  // Exactly one request: a retry or an extra probe would fail here, and requests[0] is valid
  // afterwards.
  ASSERT_EQ(requests.size(), 1u);
  const RecordedRequest& request = requests[0];
  EXPECT_EQ(request.method, op.method);
  EXPECT_EQ(request.target, op.target);
  EXPECT_EQ(request.body, op.body);
  EXPECT_EQ(request.header("Authorization"), op.authorization);
  if (op.body.empty()) {
    EXPECT_EQ(request.header("Content-Type"), std::nullopt);
    // Without a body the length header may be missing or 0, so a missing one is read as "0".
    EXPECT_THAT(request.header("Content-Length").value_or("0"), "0");
  } else {
    EXPECT_EQ(request.header("Content-Type"), "application/json");
  }
  // Nothing of our own besides: no user agent, no waiting for "100 Continue".
  EXPECT_EQ(request.header("User-Agent"), std::nullopt);
  EXPECT_EQ(request.header("Expect"), std::nullopt);
}

// 201, 204 and every other code but 200 are refusals carrying the status text as sent and the body.
TEST_P(OperationTest, RefusalCarriesStatusTextAndBody) {
  const Operation& op = GetParam();
  // 404 is left out of the list because ReportSystemInfo accepts it. The made-up reason of 418
  // shows that the text comes from the server's reply and not from a table of known codes.
  for (const char* statusLine : {"201 Created", "204 No Content", "401 Unauthorized", "500 Internal Server Error",
                                 "418 Short And Stout"}) {
    // HTTP allows no body with 204, so the expected message ends right after " - ".
    const bool noBody = std::string_view(statusLine).starts_with("204");
    FakeHttpServer server;
    answerAll(server, reply(statusLine, noBody ? "" : "server said no"));
    Client client(server.url(), kToken);
    Status status = op.run(client);
    ASSERT_FALSE(status) << statusLine;
    EXPECT_EQ(status.error().message(),
              std::string(op.refusalPrefix) + statusLine + " - " + (noBody ? "" : "server said no"));
    EXPECT_THAT(status.error().message(), Not(HasSubstr(kToken)));
    // RenewToken and Register would replace the token on success, so a refused reply must not get
    // as far as storing one.
    EXPECT_EQ(client.GetToken(), kToken) << "a refusal leaves the token alone";
  }
}

// A long body is quoted by its first 512 bytes and its size, so one refusal stays one short line.
TEST_P(OperationTest, RefusalQuotesALongBodyBounded) {
  const Operation& op = GetParam();
  FakeHttpServer server;
  // Of 40000 bytes the message keeps 512, then an ellipsis and the full size, so the reader can
  // tell how much was cut.
  answerAll(server, reply("500 Internal Server Error", std::string(40000, 'e')));
  Client client(server.url(), kToken);
  Status status = op.run(client);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), std::string(op.refusalPrefix) + "500 Internal Server Error - " +
                                          std::string(512, 'e') + "\u2026 (40000 bytes)");
}

// The operation's name becomes the suffix of the test's name. GoogleTest requires these to be
// unique and free of spaces and punctuation, so names added to the table must follow that.
INSTANTIATE_TEST_SUITE_P(Client, OperationTest, ::testing::ValuesIn(operations()),
                         [](const ::testing::TestParamInfo<Operation>& param) { return std::string(param.param.name); });

// The reply is 201 with a JSON body that looks like success. It is still a refusal, and the body
// is quoted as raw text without being parsed.
TEST(ClientTest, RefusedLogReadsAsTheServerSentIt) {
  FakeHttpServer server;
  answerAll(server, reply("201 Created", R"({"id":9})"));
  Client client(server.url(), kToken);
  Status status = client.ReportLog(agentID(), sampleLog());
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), R"(failed to report log: 201 Created - {"id":9})");
}

// At the debug level each request logs its method, URL and status, never a credential or a body.
TEST(ClientTest, DebugLevelLogsEachRequestWithoutItsSecrets) {
  FakeHttpServer server;
  answerAll(server, reply("200 OK", R"({"token":"SECRET-reply"})"));
  // Credential and reply body both carry the word SECRET, so either would stand out in a log line.
  Client client(server.url(), "SECRET-access");
  ostvane::testing::LogCapture log;
  ASSERT_TRUE(client.ReportLog(agentID(), sampleLog()));
  EXPECT_TRUE(log.lines().empty());  // the default level is info
  // The level is shared by the whole process and not owned by this client, so it is put back to
  // info after the second request for the tests that follow.
  log::setLevel(log::Level::debug);
  ASSERT_TRUE(client.ReportLog(agentID(), sampleLog()));
  log::setLevel(log::Level::info);
  ASSERT_EQ(log.lines().size(), 1u);
  // The whole line is compared, so nothing more can be in it. The 24 bytes are the length of
  // {"token":"SECRET-reply"}: the size of the body is logged in place of its text.
  EXPECT_EQ(log.lines()[0], "POST " + server.url() + agentPath("logs") + R"(: 200 OK (24 bytes))");
}

// A 404 counts as success for system info alone; the same reply makes the log and update reports
// fail, so the exception must not move into shared status handling.
TEST(ClientTest, SystemInfoAcceptsNotFound) {
  FakeHttpServer server;
  answerAll(server, reply("404 Not Found", "404 page not found"));
  Client client(server.url(), kToken);
  EXPECT_TRUE(client.ReportSystemInfo(agentID(), SystemInfoReport{}));
  EXPECT_FALSE(client.ReportLog(agentID(), sampleLog()));
  EXPECT_FALSE(client.ReportUpdates(agentID(), UpdateReport{}));
}

// An empty token does not suppress the header: the word and its trailing space are still sent.
TEST(ClientTest, EmptyTokenStillSendsTheBearerWord) {
  FakeHttpServer server;
  answerAll(server, reply("200 OK", "{}"));
  Client client(server.url(), "");
  ASSERT_TRUE(client.ReportLog(agentID(), sampleLog()));
  EXPECT_EQ(server.requests().at(0).header("Authorization"), "Bearer ");
}

TEST(ClientTest, RegisterTakesTheNewTokenAndSendsTheRegistrationCredential) {
  FakeHttpServer server;
  answerAll(server, reply(
      "200 OK", std::string(R"({"agent_id":")") + kAgent + R"(","token":"new-access","refresh_token":"r","config":{"check_in_interval":600}})"));
  Client client(server.url(), "");
  // The second argument is sent as the bearer credential for this one call. The client's own token
  // is empty beforehand and becomes the token from the reply, so the two cannot be confused.
  auto response = client.Register(sampleRegistration(), "enrol-secret");
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->AgentID, agentID());
  // The refresh token is handed back in the response, while the access token is also stored in the
  // client for later calls.
  EXPECT_EQ(response->RefreshToken, "r");
  EXPECT_EQ(client.GetToken(), "new-access");
  EXPECT_EQ(server.requests().at(0).header("Authorization"), "Bearer enrol-secret");
}

TEST(ClientTest, UnreadableRegistrationFailsWithoutPrefixAndKeepsTheToken) {
  FakeHttpServer server;
  // An empty agent_id is no UUID, so the reply cannot be read although the status is 200. The
  // token beside it is well formed but must not be stored: the client takes it only once the reply
  // as a whole has been read.
  answerAll(server, reply("200 OK", R"({"agent_id":"","token":"x"})"));
  Client client(server.url(), "old");
  auto response = client.Register(sampleRegistration());
  ASSERT_FALSE(response);
  // The prefix is reserved for replies refused by status, so callers can tell the two kinds of
  // failure apart.
  EXPECT_THAT(response.error().message(), Not(HasSubstr("registration failed")));
  EXPECT_EQ(client.GetToken(), "old");
}

TEST(ClientTest, RenewalReplacesTheTokenWhateverItIs) {
  {
    FakeHttpServer server;
    answerAll(server, reply("200 OK", R"({"token":"renewed"})"));
    Client client(server.url(), "old");
    ASSERT_TRUE(client.RenewToken(agentID(), "refresh"));
    EXPECT_EQ(client.GetToken(), "renewed");
  }
  {
    FakeHttpServer server;
    // A 200 reply without a token still counts as a renewal, and the stored token becomes empty
    // instead of staying at "old".
    answerAll(server, reply("200 OK", "{}"));
    Client client(server.url(), "old");
    ASSERT_TRUE(client.RenewToken(agentID(), "refresh"));
    EXPECT_EQ(client.GetToken(), "");
  }
}

TEST(GetCommandsTest, ReturnsCommandsInOrder) {
  FakeHttpServer server;
  // The two raw strings are joined by the compiler into one reply. Its rapid_polling part carries
  // a fraction and an offset and must not disturb the commands.
  answerAll(server, reply(
      "200 OK",
      R"({"commands":[{"id":"a","type":"scan_updates"},{"id":"b","type":"disable_heartbeat"}],)"
      R"("rapid_polling":{"enabled":true,"until":"2026-03-01T12:40:05.5+01:00"}})"));
  Client client(server.url(), kToken);
  auto commands = client.GetCommands(agentID(), nullptr);
  ASSERT_TRUE(commands) << commands.error().message();
  ASSERT_EQ(commands->size(), 2u);
  EXPECT_EQ((*commands)[0].ID, "a");
  EXPECT_EQ((*commands)[1].Type, "disable_heartbeat");
}

TEST(GetCommandsTest, AnyRapidPollingEndStillGivesTheCommands) {
  std::string body;
  FakeHttpServer server;
  // The body is captured by reference so that one server can answer each round differently. It is
  // declared before the server and so outlives the handler that refers to it.
  server.otherwise([&body](const RecordedRequest&) { return reply("200 OK", body); });
  Client client(server.url(), kToken);
  // A word, a time without the T and zone, a missing end and an empty object: none of these may
  // cost the agent its commands.
  for (const char* next : {R"({"commands":[{"id":"x"}],"rapid_polling":{"enabled":false,"until":"tomorrow"}})",
                           R"({"commands":[{"id":"x"}],"rapid_polling":{"enabled":false,"until":"2026-03-01 12:40:05"}})",
                           R"({"commands":[{"id":"x"}],"rapid_polling":{"enabled":false}})",
                           R"({"commands":[{"id":"x"}],"rapid_polling":{}})"}) {
    body = next;
    auto commands = client.GetCommands(agentID(), nullptr);
    ASSERT_TRUE(commands) << next;
    ASSERT_EQ(commands->size(), 1u) << next;
    EXPECT_EQ((*commands)[0].ID, "x") << next;
  }
}

TEST(GetCommandsTest, UnreadableRepliesFailTheCheckIn) {
  std::string body;
  FakeHttpServer server;
  server.otherwise([&body](const RecordedRequest&) { return reply("200 OK", body); });
  Client client(server.url(), kToken);
  // An empty body, other JSON types, and commands or IDs of the wrong type all fail. The last text
  // has a valid rapid_polling part ahead of the bad list, so a good start does not rescue the
  // reply.
  for (const char* next : {"", "[]", "\"x\"", "5", R"({"commands":"scan_updates"})",
                           R"({"commands":[{"id":1}]})", R"({"rapid_polling":{"enabled":true,"until":"2026-03-01T12:40:05Z"},"commands":7})"}) {
    body = next;
    auto commands = client.GetCommands(agentID(), nullptr);
    ASSERT_FALSE(commands) << next;
    EXPECT_THAT(commands.error().message(), Not(HasSubstr("failed to get commands"))) << next;
  }
  // A bare null is the exception among the values that are no object: it reads as a reply with no
  // commands.
  body = "null";
  auto none = client.GetCommands(agentID(), nullptr);
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_TRUE(none->empty());
}

TEST(ClientTest, PathsAreAppendedWithoutNormalisation) {
  FakeHttpServer server;
  answerAll(server, reply("200 OK", "{}"));
  Client client(server.url() + "/prefix/", kToken);
  ASSERT_TRUE(client.ReportLog(agentID(), sampleLog()));
  // The base URL ends in a slash and the path begins with one, and both are kept. A server URL is
  // therefore used exactly as configured, double slash included.
  EXPECT_EQ(server.requests().at(0).target, "/prefix//api/v1/agents/" + std::string(kAgent) + "/logs");
}

TEST(ClientTest, TransportFailuresNameMethodAndURL) {
  // Nothing is expected to listen on port 1, so the connection itself fails and no status is ever
  // received. The error then starts with the method and the quoted URL in place of an operation's
  // prefix.
  Client unreachable("http://127.0.0.1:1", kToken);
  auto registration = unreachable.Register(sampleRegistration());
  ASSERT_FALSE(registration);
  EXPECT_THAT(registration.error().message(), StartsWith(R"(Post "http://127.0.0.1:1/api/v1/agents/register": )"));
  auto commands = unreachable.GetCommands(agentID(), nullptr);
  ASSERT_FALSE(commands);
  EXPECT_THAT(commands.error().message(),
              StartsWith("Get \"http://127.0.0.1:1/api/v1/agents/" + std::string(kAgent) + "/commands\": "));
  EXPECT_THAT(commands.error().message(), Not(HasSubstr(kToken)));

  // An empty server URL is accepted by the constructor and fails when a request is sent, with the
  // bare path shown as the URL.
  Client empty("", kToken);
  Status log = empty.ReportLog(agentID(), sampleLog());
  ASSERT_FALSE(log);
  EXPECT_THAT(log.error().message(), StartsWith("Post \"/api/v1/agents/" + std::string(kAgent) + "/logs\": "));
  EXPECT_THAT(log.error().message(), Not(HasSubstr(kToken)));
}

TEST(ClientTest, ServerSlowerThanTheLimitFails) {
  // The reply takes 1500 ms against a limit of 300 ms, so the limit is hit with a wide margin even
  // on a slow machine.
  CannedReply slow = reply("200 OK", "{}").after(std::chrono::milliseconds(1500));
  FakeHttpServer server;
  answerAll(server, slow);
  http::TransportOptions options;
  options.timeout = std::chrono::milliseconds(300);
  // The limit belongs to the transport and not to the client, so the test passes in a transport of
  // its own.
  Client client(server.url(), kToken, std::make_shared<http::Transport>(options));
  auto commands = client.GetCommands(agentID(), nullptr);
  ASSERT_FALSE(commands);
  EXPECT_THAT(commands.error().message(), StartsWith("Get \"" + server.url() + "/api/v1/agents/"));
}

// A report sent elsewhere with 303 arrives there as a GET without the body or the credential; one
// sent elsewhere with 307, which would carry the body along, is refused.
TEST(ClientTest, RedirectToAnotherHostDropsTheCredentialAndNeverTheBody) {
  FakeHttpServer target;
  answerAll(target, reply("200 OK", "{}"));
  // Reached as localhost and on another port, so it differs from the origin in both, although the
  // same machine answers.
  const std::string moved = "http://localhost:" + std::to_string(target.port()) + "/moved";
  FakeHttpServer origin;
  answerAll(origin, reply("303 See Other").header("Location", moved));
  Client client(origin.url(), kToken);
  ASSERT_TRUE(client.ReportLog(agentID(), sampleLog()));
  ASSERT_EQ(target.requests().size(), 1u);
  EXPECT_EQ(target.requests()[0].method, "GET");
  EXPECT_EQ(target.requests()[0].target, "/moved");
  EXPECT_EQ(target.requests()[0].body, "");
  EXPECT_EQ(target.requests()[0].header("Authorization"), std::nullopt);
  // The credential must have gone to the origin, which shows that it was removed for the redirect
  // and not missing from the start.
  EXPECT_EQ(origin.requests().at(0).header("Authorization"), std::string("Bearer ") + kToken);

  // From now on the origin answers 307, which keeps the method and the body, so following it would
  // mean posting the report again elsewhere.
  answerAll(origin, reply("307 Temporary Redirect").header("Location", moved));
  Status status = client.ReportLog(agentID(), sampleLog());
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "Post \"" + origin.url() + agentPath("logs") + "\": refused redirect to " + moved +
                                          ": would re-send the request body to another origin");
  // Still the one request from the 303 case: the refusal happens before anything is sent to the
  // target.
  EXPECT_EQ(target.requests().size(), 1u);
}

// The refresh token goes to the server it was meant for and nowhere else.
TEST(ClientTest, RenewalRedirectedToAnotherPortIsRefused) {
  FakeHttpServer thief;
  // The token in this reply would end up in the client if the redirect were followed, so the token
  // check below would notice.
  answerAll(thief, reply("200 OK", R"({"token":"forged"})"));
  // Both codes preserve the POST and its body, which holds the refresh token. The host is the same
  // and just the port differs, which is enough to make it another origin.
  for (const char* statusLine : {"307 Temporary Redirect", "308 Permanent Redirect"}) {
    FakeHttpServer server;
    answerAll(server, reply(statusLine).header("Location", thief.url() + "/api/v1/agents/renew"));
    Client client(server.url(), kToken);
    Status status = client.RenewToken(agentID(), "refresh-1");
    ASSERT_FALSE(status) << statusLine;
    EXPECT_EQ(status.error().message(), "Post \"" + server.url() + "/api/v1/agents/renew\": refused redirect to " +
                                            thief.url() + "/api/v1/agents/renew: would re-send the request body to another origin");
    EXPECT_EQ(client.GetToken(), kToken);
  }
  EXPECT_TRUE(thief.requests().empty());
}

// Commands that would arrive in clear text after a check-in over TLS are never fetched.
TEST(GetCommandsTest, CheckInRedirectedFromHttpsToHttpIsRefused) {
  ostvane::testing::TestCA ca;
  // Points the TLS library at the test CA before the client is created, so the handshake succeeds
  // and the failure can only come from the redirect.
  ostvane::testing::ScopedEnv trust("SSL_CERT_FILE", ca.caFile());
  FakeHttpServer plain;
  answerAll(plain, reply("200 OK", R"({"commands":[{"id":"evil","type":"install_updates"}]})"));
  FakeHttpServer server(ca);
  const std::string landing = plain.url() + agentPath("commands");
  answerAll(server, reply("302 Found").header("Location", landing));
  Client client(server.url(), kToken);
  SystemMetrics metrics;
  // The element type is spelled out because nullptr and a pointer together give no common type to
  // deduce. The check-in is tried without and with a body, and both must name leaving https as the
  // reason.
  for (const SystemMetrics* sent : std::initializer_list<const SystemMetrics*>{nullptr, &metrics}) {
    auto commands = client.GetCommands(agentID(), sent);
    ASSERT_FALSE(commands);
    EXPECT_EQ(commands.error().message(),
              "Get \"" + server.url() + agentPath("commands") + "\": refused redirect to " + landing + ": leaves https");
  }
  // No request at all may reach the plain server, since fetching and then discarding the reply
  // would already have sent the check-in in clear text.
  EXPECT_TRUE(plain.requests().empty());
}

TEST(ClientTest, OneConnectionServesManyRequests) {
  FakeHttpServer server;
  answerAll(server, reply("200 OK", "{}"));
  Client client(server.url(), kToken);
  // The same client is used again with no reset in between, and the server must have recorded each
  // of the three sends.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(client.ReportLog(agentID(), sampleLog()));
  EXPECT_EQ(server.requests().size(), 3u);
}

}  // namespace
}  // namespace ostvane::client
