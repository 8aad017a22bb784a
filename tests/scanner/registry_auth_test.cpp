/*
 * Covers the steps from a registry's authentication challenge to a usable token: parsing the
 * header, asking the token service, decoding its reply and caching the result. The parsers are
 * checked with tables of text, the cache with a clock moved by hand, and the service against local
 * servers whose recorded requests show what was sent. The fixture sets up certificate trust before
 * a test body starts its servers or makes a request.
 */
#include "scanner/registry_auth.hpp"

#include <gtest/gtest.h>

#include "platform/text.hpp"
#include "registry_support.hpp"
#include "support/fake_http_server.hpp"
#include "support/scoped_env.hpp"
#include "support/test_ca.hpp"

namespace ostvane::scanner {
namespace {

using testing::CannedReply;

TEST(ParseChallengeTest, Headers) {
  using Scheme = Challenge::Scheme;
  struct Case {
    const char* header;
    Scheme scheme;
    const char* realm;
    const char* service;
    const char* scope;
  };
  // A refused challenge leaves no partial result: the Bearer header with a service but no realm
  // must give an empty service as well. A realm whose closing quote is missing counts as no realm.
  const Case cases[] = {
      {R"(Bearer realm="https://auth.example/token",service="registry.example",scope="repository:org/app:pull")",
       Scheme::bearer, "https://auth.example/token", "registry.example", "repository:org/app:pull"},
      // The ping's challenge has no scope; names and the scheme in any letter case, blanks between.
      {R"(bearer Realm="https://auth.example/token", Service="registry.example")", Scheme::bearer,
       "https://auth.example/token", "registry.example", ""},
      // Unquoted values, a comma and an escaped quote inside quotes.
      {R"(Bearer realm=https://a.example/t,service="svc, \"x\"",scope="repository:a:pull,push")", Scheme::bearer,
       "https://a.example/t", "svc, \"x\"", "repository:a:pull,push"},
      {R"(Basic realm="Registry Realm")", Scheme::basic, "Registry Realm", "", ""},
      {"Basic", Scheme::basic, "", "", ""},
      // A Bearer challenge naming no realm, other schemes and nothing at all ask for nothing.
      {R"(Bearer service="registry.example")", Scheme::none, "", "", ""},
      {R"(Bearer realm="https://a.example/t)", Scheme::none, "", "", ""},
      {R"(Negotiate abc)", Scheme::none, "", "", ""},
      {"", Scheme::none, "", "", ""},
  };
  for (const Case& c : cases) {
    Challenge got = parseChallenge(c.header);
    EXPECT_EQ(got.scheme, c.scheme) << c.header;
    EXPECT_EQ(got.realm, c.realm) << c.header;
    EXPECT_EQ(got.service, c.service) << c.header;
    EXPECT_EQ(got.scope, c.scope) << c.header;
  }
}

TEST(ParseTokenResponseTest, TokenAndLife) {
  struct Case {
    const char* body;
    const char* token;
    Duration life;
  };
  // The token field wins over access_token when both are present. A life of zero or less is
  // treated like a missing one, so 0 and -5 both become 60 seconds.
  const Case cases[] = {
      {R"({"token":"t","expires_in":300})", "t", 300 * kSecond},
      {R"({"access_token":"a"})", "a", 60 * kSecond},  // no life given: a minute
      {R"({"token":"t","access_token":"a","expires_in":0})", "t", 60 * kSecond},
      {R"({"token":"t","expires_in":-5})", "t", 60 * kSecond},
      {R"({"token":"t","expires_in":9000000000000})", "t", 24 * kHour},  // no more than a day
  };
  for (const Case& c : cases) {
    auto got = parseTokenResponse(c.body);
    ASSERT_TRUE(got) << c.body;
    EXPECT_EQ(got->token, c.token) << c.body;
    EXPECT_EQ(got->life, c.life) << c.body;
  }
  // A life given as text, with no token beside it, is an error and does not fall back to a minute.
  EXPECT_FALSE(parseTokenResponse(R"({"expires_in":"soon"})"));
  // A token that would end the header line it goes into, or hold a blank, is none.
  for (const char* body : {R"({"token":"t\r\nX-Injected: 1"})", R"({"token":"a b"})", R"({"access_token":"\u00e9"})"}) {
    // The last body shows that access_token is held to the same rule and that a letter outside
    // ASCII is refused too.
    auto refused = parseTokenResponse(body);
    ASSERT_FALSE(refused) << body;
    EXPECT_EQ(refused.error().message(), "failed to decode token response: the token holds characters a header cannot carry");
  }
}

TEST(TokenCacheTest, KeptPerRepositoryUntilItsLifeEnds) {
  // Time moves by hand here, so the exact moment of expiry can be tested without waiting.
  ManualClock time;
  TokenCache cache(time.clock());
  cache.set("reg.example", "org/app", "t1", 60 * kSecond);
  cache.set("reg.example", "org/db", "t2", 120 * kSecond);
  EXPECT_EQ(cache.get("reg.example", "org/app"), "t1");
  // The registry is part of the key: the same repository name on another host finds nothing.
  EXPECT_FALSE(cache.get("other.example", "org/app"));
  // The end of the life is inclusive: at exactly 60 seconds t1 is still returned, and the smallest
  // step beyond that loses it. The second token, good for 120 seconds, is unaffected.
  time.advance(60 * kSecond);
  EXPECT_EQ(cache.get("reg.example", "org/app"), "t1");
  time.advance(1);
  EXPECT_FALSE(cache.get("reg.example", "org/app"));
  EXPECT_EQ(cache.get("reg.example", "org/db"), "t2");
  // Dropping removes a token whose life has not yet ended.
  cache.drop("reg.example", "org/db");
  EXPECT_FALSE(cache.get("reg.example", "org/db"));
}

// Member order matters: trust_ reads the file path from ca_, so ca_ has to be built first.
// Destruction runs in reverse, so the variable is restored before the CA goes away.
class TokenServiceTest : public ::testing::Test {
 protected:
  testing::WithoutMachineNetworkSettings clean_;
  testing::TestCA ca_;
  testing::ScopedEnv trust_{"SSL_CERT_FILE", ca_.caFile()};
};

TEST_F(TokenServiceTest, HowTheTokenIsAsked) {
  testing::FakeHttpServer tokens(ca_);
  tokens.reply("GET", "/token", CannedReply(200, R"({"token":"t"})"));
  tokens.reply("POST", "/token", CannedReply(200, R"({"access_token":"from-refresh"})"));
  TokenService service(std::nullopt);
  // The blank and the ampersand in the service name test escaping: they must arrive as %20 and
  // %26, while the colon and slash of the scope stay as they are. The challenge's own scope is
  // empty, so the scope in the request comes from the argument.
  const Challenge challenge{Challenge::Scheme::bearer, tokens.url() + "/token", "reg ex&mple", ""};

  ASSERT_EQ(service.fetch(challenge, "repository:org/app:pull", std::nullopt)->token, "t");
  EXPECT_EQ(tokens.requests().back().target, "/token?service=reg%20ex%26mple&scope=repository:org/app:pull");
  // Without credentials the token is asked for anonymously.
  EXPECT_FALSE(tokens.requests().back().header("Authorization"));

  ASSERT_EQ(service.fetch(challenge, "repository:org/app:pull", RegistryCredentials{"alice", "s3cret", ""})->token, "t");
  // The value is the user name and password joined by a colon, in base64.
  EXPECT_EQ(tokens.requests().back().header("Authorization"), "Basic YWxpY2U6czNjcmV0");

  // An identity token travels in a form, never in the URL.
  auto refreshed = service.fetch(challenge, "repository:org/app:pull", RegistryCredentials{"", "", "refresh-me"});
  ASSERT_TRUE(refreshed) << refreshed.error().message();
  EXPECT_EQ(refreshed->token, "from-refresh");
  // Filling the third credential field is what switches the request from GET to POST. The target
  // checked next must therefore carry no query at all.
  const testing::RecordedRequest post = tokens.requests().back();
  EXPECT_EQ(post.target, "/token");
  EXPECT_EQ(post.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(post.body, "grant_type=refresh_token&service=reg%20ex%26mple&scope=repository:org/app:pull&"
                       "client_id=ostvane-agent&refresh_token=refresh-me");

  // A realm with a query keeps it.
  const Challenge queried{Challenge::Scheme::bearer, tokens.url() + "/token?account=x", "svc", ""};
  // The added parameters must follow with an ampersand, since a second question mark would become
  // part of the account value.
  ASSERT_TRUE(service.fetch(queried, "repository:a:pull", std::nullopt));
  EXPECT_EQ(tokens.requests().back().target, "/token?account=x&service=svc&scope=repository:a:pull");
}

TEST_F(TokenServiceTest, RefusedRealmsAndReplies) {
  testing::FakeHttpServer tls(ca_);
  testing::FakeHttpServer plain;
  // The body is over three million bytes, far above the limit of 65,536.
  tls.reply("GET", "/huge", CannedReply(200, R"({"token":")" + std::string(3 << 20, 'x') + R"("})"));
  tls.reply("GET", "/refused", CannedReply(401, R"({"details":"bad"})"));
  plain.reply("GET", "/token", CannedReply(200, R"({"token":"local"})"));
  TokenService service(std::nullopt);
  const RegistryCredentials alice{"alice", "s3cret", ""};
  // Credentials go with each of these calls, so a realm accepted by mistake would be sent the
  // password.
  auto fetch = [&](const std::string& realm) {
    return service.fetch(Challenge{Challenge::Scheme::bearer, realm, "svc", ""}, "repository:a:pull", alice);
  };
  // Plain http only on this host; no other scheme, no user in the URL.
  const std::string plainPort = std::to_string(plain.port());
  for (const std::string& realm :
       std::vector<std::string>{"http://127.0.0.1:" + plainPort + "/token", "http://localhost:" + plainPort + "/token"}) {
    auto got = fetch(realm);
    ASSERT_TRUE(got) << realm << ": " << got.error().message();
    EXPECT_EQ(got->token, "local");
  }
  // The host must be compared whole and taken from the right place. 127.0.0.1.example merely
  // begins like a loopback address, and in the two realms with an @ the text before it is user
  // information, so the real host is the name after it. The bare word has no scheme.
  const std::vector<std::string> refusedRealms = {
      "http://registry.example/token", "ftp://127.0.0.1/token", "http://127.0.0.1.example/token",
      "https://127.0.0.1:" + std::to_string(tls.port()) + "@evil.example/", "http://localhost@registry.example/token",
      "token"};
  for (const std::string& realm : refusedRealms) {
    auto got = fetch(realm);
    ASSERT_FALSE(got) << realm;
    EXPECT_EQ(got.error().message(), "token realm " + text::quote(realm) + " is neither https nor http on loopback");
  }
  // The two requests are those of the accepted realms; the refused ones must fail before anything
  // is sent. This has to be checked before the fetches below, which do reach the TLS server.
  EXPECT_EQ(plain.requests().size(), 2u);
  EXPECT_TRUE(tls.requests().empty());

  auto huge = fetch(tls.url() + "/huge");
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().message(), "Get \"" + tls.url() + "/huge?service=svc&scope=repository:a:pull\": reply body exceeds 65536 bytes");
  auto refused = fetch(tls.url() + "/refused");
  ASSERT_FALSE(refused);
  // The reply's own details are left out of the message, and the status stays readable as a number
  // through httpStatus().
  EXPECT_EQ(refused.error().message(), "auth request failed with status 401: the credentials were refused");
  EXPECT_EQ(refused.error().httpStatus(), 401);
}

}  // namespace
}  // namespace ostvane::scanner
