/*
 * Runs the openssl program step by step to build a small certificate chain in a temporary
 * directory. The self-signed CA comes first, because its key and certificate then sign the server
 * request and the client request. The file paths are fixed before anything runs, so the accessors
 * return names even when a step failed and the file is absent. Each step depends on the files of
 * the one before, so a failure ends the sequence.
 */
#include "support/test_ca.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process.hpp"

namespace ostvane::testing {
namespace {

// Runs one openssl command and waits for it. A program that could not be run and one that exited
// with an error are reported apart, the latter with its combined output; both return false so the
// caller can stop.
bool openssl(std::vector<std::string> args) {
  args.insert(args.begin(), "openssl");
  auto run = process::run({.argv = args, .capture = process::Capture::combined});
  if (!run) {
    ADD_FAILURE() << "openssl: " << run.error().message();
    return false;
  }
  if (!run->exit.success()) {
    // After the insertion above args[1] is the subcommand, such as req or x509.
    ADD_FAILURE() << "openssl " << args[1] << ": " << run->exit.describe() << "\n" << run->output;
    return false;
  }
  return true;
}

}  // namespace

TestCA::TestCA()
    : caFile_(dir_.file("ca.pem")),
      serverCertFile_(dir_.file("server.pem")),
      serverKeyFile_(dir_.file("server.key")),
      clientCertFile_(dir_.file("client.pem")),
      clientKeyFile_(dir_.file("client.key")) {
  const std::string caKey = dir_.file("ca.key");
  const std::string request = dir_.file("server.csr");
  // Passed to the signing step with -extfile, because x509 -req does not copy extensions from the
  // request by default. Clients check the host against subjectAltName, so a new name or address a
  // test connects to must be added here.
  const std::string extensions = dir_.write("server.ext",
                                            "subjectAltName=IP:127.0.0.1,DNS:localhost,DNS:agent-server.test\n"
                                            "basicConstraints=critical,CA:FALSE\n"
                                            "keyUsage=critical,digitalSignature,keyEncipherment\n"
                                            "extendedKeyUsage=serverAuth\n");
  // Elliptic-curve keys: made in milliseconds, unlike RSA.
  const std::vector<std::string> newKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  // req -x509 writes a self-signed certificate instead of a request. CA:TRUE and keyCertSign are
  // what let verifiers accept it as the issuer of the other two.
  std::vector<std::string> ca = {"req", "-x509"};
  ca.insert(ca.end(), newKey.begin(), newKey.end());
  ca.insert(ca.end(), {"-keyout", caKey, "-out", caFile_, "-days", "2", "-subj", "/CN=Ostvane Test CA",
                       "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                       "keyUsage=critical,keyCertSign,cRLSign"});
  std::vector<std::string> csr = {"req"};
  csr.insert(csr.end(), newKey.begin(), newKey.end());
  csr.insert(csr.end(), {"-keyout", serverKeyFile_, "-out", request, "-subj", "/CN=localhost"});
  // -CAcreateserial makes the CA's serial number file if there is none yet, so this first signing
  // needs no setup.
  const std::vector<std::string> sign = {"x509", "-req", "-in", request, "-CA", caFile_, "-CAkey", caKey,
                                         "-CAcreateserial", "-out", serverCertFile_, "-days", "2",
                                         "-extfile", extensions};
  // The order matters: signing reads the CA's files and the server request. The short circuit
  // stops at the first failure, so a test gets one error and not a chain of them.
  if (!openssl(ca) || !openssl(csr) || !openssl(sign)) return;

  const std::string clientRequest = dir_.file("client.csr");
  // clientAuth in place of serverAuth: this certificate identifies the connecting side. It has no
  // subjectAltName, as it names no host.
  const std::string clientExtensions = dir_.write("client.ext",
                                                  "basicConstraints=critical,CA:FALSE\n"
                                                  "keyUsage=critical,digitalSignature\n"
                                                  "extendedKeyUsage=clientAuth\n");
  std::vector<std::string> clientCsr = {"req"};
  clientCsr.insert(clientCsr.end(), newKey.begin(), newKey.end());
  clientCsr.insert(clientCsr.end(), {"-keyout", clientKeyFile_, "-out", clientRequest, "-subj", "/CN=test agent"});
  const std::vector<std::string> clientSign = {"x509", "-req", "-in", clientRequest, "-CA", caFile_, "-CAkey", caKey,
                                               "-CAcreateserial", "-out", clientCertFile_, "-days", "2",
                                               "-extfile", clientExtensions};
  if (openssl(clientCsr)) openssl(clientSign);
}

}  // namespace ostvane::testing
