#pragma once
// A certificate authority made for one test: a CA certificate, a server certificate for
// 127.0.0.1, localhost and the test proxy's name (connect_proxy.hpp) and a client certificate,
// both signed by it, written by the openssl program into a fresh temporary
// directory that is removed with the object. Trust it with SSL_CERT_FILE=caFile().
//
//   ostvane::testing::TestCA ca;
//   ostvane::testing::FakeHttpServer server(ca);
//   ostvane::testing::ScopedEnv trust("SSL_CERT_FILE", ca.caFile());

#include <string>

#include "support/temp_dir.hpp"

namespace ostvane::testing {

class TestCA {
 public:
  // Fails the running test (a non-fatal GoogleTest failure) when openssl fails.
  TestCA();

  const std::string& caFile() const { return caFile_; }
  const std::string& serverCertFile() const { return serverCertFile_; }
  const std::string& serverKeyFile() const { return serverKeyFile_; }
  const std::string& clientCertFile() const { return clientCertFile_; }
  const std::string& clientKeyFile() const { return clientKeyFile_; }

 private:
  TempDir dir_;
  std::string caFile_;
  std::string serverCertFile_;
  std::string serverKeyFile_;
  std::string clientCertFile_;
  std::string clientKeyFile_;
};

}  // namespace ostvane::testing
