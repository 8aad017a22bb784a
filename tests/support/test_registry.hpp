#pragma once
// A real container registry for one test: Debian's docker-registry serving TLS with the test
// CA's server certificate on a free port of 127.0.0.1, its configuration and storage in a
// temporary directory, stopped by its pid (and waited for) on destruction. Three ways in:
//
//   TestRegistry open(ca);                                     // anyone may pull and push
//   TestRegistry basic(ca, TestRegistry::Auth::basic);         // htpasswd: Basic only
//   TestRegistry token(ca, TestRegistry::Auth::token);         // Bearer tokens from a realm
//   token.realm()           // "https://127.0.0.1:PORT/token", answered in this process
//   token.tokenRequests()   // what the realm was asked
//
// The realm is a token server of the test: it checks the Basic credentials of the account and
// answers with a JWT granting what the scope asks, signed with the CA's server key (the
// registry trusts the CA as its root bundle). Starting fails the running test (non-fatal)
// when the registry does not listen within ten seconds.

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "support/fake_http_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"

namespace ostvane::testing {

// Whom the authenticated modes let in.
struct RegistryAccount {
  std::string user = "tester";
  std::string password = "registry-pass";
};

class TestRegistry {
 public:
  enum class Auth { none, basic, token };
  using Account = RegistryAccount;

  explicit TestRegistry(const TestCA& ca, Auth auth = Auth::none, Account account = {});
  ~TestRegistry();
  TestRegistry(const TestRegistry&) = delete;
  TestRegistry& operator=(const TestRegistry&) = delete;

  int port() const { return port_; }
  std::string host() const;  // "127.0.0.1:PORT", as image references name it
  const Account& account() const { return account_; }
  // Token mode only: the realm URL, the service and issuer the registry expects.
  std::string realm() const;
  static constexpr const char* kService = "ostvane-test-registry";
  static constexpr const char* kIssuer = "ostvane-test-token-server";
  std::vector<RecordedRequest> tokenRequests() const;

  // Points tag `to` of the repository at the manifest tag `from` names, through the registry's
  // API (no authentication mode), as a push of that content under the tag would.
  void retag(const std::string& repository, const std::string& from, const std::string& to) const;

  // What the registry wrote on its standard output and error, for a failure message.
  std::string log() const;

 private:
  std::string configText(Auth auth) const;

  const TestCA& ca_;
  Account account_;
  TempDir dir_;
  std::unique_ptr<FakeHttpServer> tokenServer_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// A free TCP port of 127.0.0.1 at the time of asking.
int freeLoopbackPort();
// Whether something accepts connections on that port of 127.0.0.1.
bool acceptsConnections(int port);

}  // namespace ostvane::testing
