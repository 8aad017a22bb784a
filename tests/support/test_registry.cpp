/*
 * Starts a registry process on a loopback port, waits until it accepts connections and stops it
 * again. In token mode an HTTPS server inside the test process plays the realm: it checks the
 * Basic credentials, turns the requested scopes into a JWT and signs it with the server key, whose
 * certificate travels in the token so the registry can check it against the CA. The constructor's
 * order is fixed: the port and the token server must exist before the configuration is written,
 * and the configuration before the process starts. The TestCA is held by reference and must
 * outlive the object.
 */
#include "support/test_registry.hpp"

#include <arpa/inet.h>
#include <crypt.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

// Handed to posix_spawn, so the registry inherits the test's environment, including variables
// changed by setenv.
extern char** environ;

namespace ostvane::testing {
namespace {

// EVP_EncodeBlock also writes a terminating NUL, hence the extra byte that resize drops again. For
// 2 bytes the buffer is 4 * ((2 + 2) / 3) + 1 = 5 and n is 4.
std::string base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// The JWT alphabet: base64 with "-" and "_", without padding.
std::string base64url(const std::string& bytes) {
  std::string out = base64(bytes);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

// A file that cannot be opened gives an empty string, so log() can be called before the registry
// has written anything.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string percentDecoded(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both hex digits must be present: in "a%3Ab" the check at i = 1 is 3 < 5, and "%3A" becomes
    // ":". A cut-off escape such as "%4" at the end is copied as it stands. Two characters that
    // are not hex make std::stoi throw.
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i] == '+' ? ' ' : text[i];
    }
  }
  return out;
}

// Every value of one query parameter, decoded.
std::vector<std::string> queryValues(const std::string& query, const std::string& name) {
  std::vector<std::string> values;
  std::istringstream parts(query);
  for (std::string part; std::getline(parts, part, '&');) {
    // Comparing with the "=" included keeps "scope" from matching a parameter such as "scopes".
    // Repeated parameters are kept in order, as a client may ask for several scopes at once.
    if (part.starts_with(name + "=")) values.push_back(percentDecoded(part.substr(name.size() + 1)));
  }
  return values;
}

// A bcrypt htpasswd line, the only hash the registry accepts there.
std::string htpasswdLine(const TestRegistry::Account& account) {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  // Cost 4 is bcrypt's lowest, which keeps tests quick. The null random bytes let the library take
  // them from the system.
  if (crypt_gensalt_rn("$2b$", 4, nullptr, 0, salt, sizeof salt) == nullptr) {
    ADD_FAILURE() << "crypt_gensalt_rn cannot make a bcrypt salt";
    return {};
  }
  crypt_data data{};
  const char* hash = crypt_r(account.password.c_str(), salt, &data);
  // crypt_r can report failure with a string starting with "*" instead of a null pointer; such a
  // string must not reach the htpasswd file.
  if (hash == nullptr || hash[0] == '*') {
    ADD_FAILURE() << "crypt_r cannot hash with bcrypt";
    return {};
  }
  return account.user + ":" + hash + "\n";
}

// The certificate in DER, and an ES256 signature (r and s, 32 bytes each) made with the key.
struct Signer {
  std::string certificateDER;
  EVP_PKEY* key = nullptr;

  // A file that cannot be read leaves its member empty or null without an error here; a missing
  // key is reported by sign(). The key is owned by the object, which is why copying is disabled.
  Signer(const std::string& certFile, const std::string& keyFile) {
    FILE* certIn = std::fopen(certFile.c_str(), "r");
    X509* cert = certIn ? PEM_read_X509(certIn, nullptr, nullptr, nullptr) : nullptr;
    if (certIn) std::fclose(certIn);
    if (cert != nullptr) {
      // With a null pointer i2d_X509 allocates the buffer itself, so it has to be released with
      // OPENSSL_free after the copy.
      unsigned char* der = nullptr;
      const int n = i2d_X509(cert, &der);
      if (n > 0) certificateDER.assign(reinterpret_cast<char*>(der), static_cast<std::size_t>(n));
      OPENSSL_free(der);
      X509_free(cert);
    }
    FILE* keyIn = std::fopen(keyFile.c_str(), "r");
    key = keyIn ? PEM_read_PrivateKey(keyIn, nullptr, nullptr, nullptr) : nullptr;
    if (keyIn) std::fclose(keyIn);
  }
  ~Signer() { EVP_PKEY_free(key); }
  Signer(const Signer&) = delete;
  Signer& operator=(const Signer&) = delete;

  // OpenSSL signs into a DER structure of variable length, while ES256 in a JWT needs r and s as
  // two fixed 32-byte numbers. The signature is therefore parsed and written out again as 64
  // bytes. Returns an empty string, and fails the test, when a step before that goes wrong.
  std::string sign(const std::string& input) const {
    std::string raw;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const auto* data = reinterpret_cast<const unsigned char*>(input.data());
    std::size_t length = 0;
    // The first EVP_DigestSign has no output buffer and only yields the largest possible length;
    // the second signs and sets length to the bytes really used, which the parser below relies on.
    if (key != nullptr && EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
        EVP_DigestSign(ctx, nullptr, &length, data, input.size()) == 1) {
      std::string der(length, '\0');
      auto* out = reinterpret_cast<unsigned char*>(der.data());
      if (EVP_DigestSign(ctx, out, &length, data, input.size()) == 1) {
        const unsigned char* in = out;
        if (ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &in, static_cast<long>(length))) {
          raw.assign(64, '\0');
          // BN_bn2binpad pads with zeros on the left, so a number that happens to be shorter still
          // fills its 32 bytes and s starts at offset 32.
          BN_bn2binpad(ECDSA_SIG_get0_r(sig), reinterpret_cast<unsigned char*>(raw.data()), 32);
          BN_bn2binpad(ECDSA_SIG_get0_s(sig), reinterpret_cast<unsigned char*>(raw.data()) + 32, 32);
          ECDSA_SIG_free(sig);
        }
      }
    }
    EVP_MD_CTX_free(ctx);
    if (raw.empty()) ADD_FAILURE() << "cannot sign the token";
    return raw;
  }
};

// A token granting every action asked in the scopes ("repository:NAME:pull,push").
std::string tokenFor(const Signer& signer, const std::string& user, const std::vector<std::string>& scopes) {
  std::string access;
  for (const std::string& scope : scopes) {
    // Splits at the first and last colon, so a name may itself contain colons. For
    // "repository:team/app:pull,push" first is 10 and last is 19: the type is 10 characters, the
    // name 19 - 10 - 1 = 8, and the rest becomes "pull","push". A scope with fewer than two colons
    // is skipped; with none left the access list is empty.
    const std::size_t first = scope.find(':');
    const std::size_t last = scope.rfind(':');
    if (first == std::string::npos || last == first) continue;
    std::string actions;
    std::istringstream names(scope.substr(last + 1));
    for (std::string action; std::getline(names, action, ',');) {
      actions += (actions.empty() ? "\"" : ",\"") + action + "\"";
    }
    if (!access.empty()) access += ",";
    access += R"({"type":")" + scope.substr(0, first) + R"(","name":")" + scope.substr(first + 1, last - first - 1) +
              R"(","actions":[)" + actions + "]}";
  }
  // One reading of the clock serves all time claims. The token is valid from 10 seconds ago, which
  // tolerates a small clock difference, until 300 seconds ahead, the same span the token reply
  // states as expires_in.
  const std::time_t now = std::time(nullptr);
  const std::string header = R"({"typ":"JWT","alg":"ES256","x5c":[")" + base64(signer.certificateDER) + R"("]})";
  const std::string claims = R"({"iss":")" + std::string(TestRegistry::kIssuer) + R"(","sub":")" + user +
                             R"(","aud":")" + TestRegistry::kService + R"(","exp":)" + std::to_string(now + 300) +
                             R"(,"nbf":)" + std::to_string(now - 10) + R"(,"iat":)" + std::to_string(now) +
                             R"(,"jti":")" + std::to_string(now) + R"(","access":[)" + access + "]}";
  // The signature covers these encoded bytes exactly, so the same string is signed and sent.
  const std::string signingInput = base64url(header) + "." + base64url(claims);
  return signingInput + "." + base64url(signer.sign(signingInput));
}

}  // namespace

// Binds to port 0, left by the zero-initialised address, so the system picks a free port that
// getsockname then reads back. The socket is closed before returning because the registry must
// bind the port itself. Returns 0 when binding fails.
int freeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

// Makes one real connection and closes it at once. A refused connection and a socket that could
// not be created both give false.
bool acceptsConnections(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return ok;
}

TestRegistry::TestRegistry(const TestCA& ca, Auth auth, Account account)
    : ca_(ca), account_(std::move(account)), port_(freeLoopbackPort()) {
  if (auth == Auth::token) {
    // Must come before configText(), which writes realm() into the configuration; realm() is empty
    // until this server exists.
    tokenServer_ = std::make_unique<FakeHttpServer>(ca);
    // Signer cannot be copied, so the handler shares it; that also keeps the key alive after the
    // constructor returns.
    auto signer = std::make_shared<Signer>(ca.serverCertFile(), ca.serverKeyFile());
    const std::string expected = "Basic " + base64(account_.user + ":" + account_.password);
    tokenServer_->on("GET", "/token", [signer, expected, user = account_.user](const RecordedRequest& request) {
      if (request.header("Authorization") != expected) {
        return CannedReply(401, R"({"details":"incorrect username or password"})");
      }
      const std::string token = tokenFor(*signer, user, queryValues(request.query, "scope"));
      // The same token goes out under both names, since registry clients may read either field.
      return CannedReply(200, R"({"token":")" + token + R"(","access_token":")" + token + R"(","expires_in":300})");
    });
  }
  const std::string config = dir_.write("config.yml", configText(auth));
  const std::string logFile = dir_.file("registry.log");
  const char* argv[] = {"/usr/bin/docker-registry", "serve", config.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Descriptor 1 is opened on the log first and then duplicated onto 2, so both streams share one
  // file and one write position. The actions run in the order they are added.
  posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself, so it is passed to strerror directly. Resetting
  // pid_ tells the destructor that there is no process to stop.
  if (spawned != 0) {
    pid_ = -1;
    ADD_FAILURE() << "cannot start /usr/bin/docker-registry: " << std::strerror(spawned);
    return;
  }
  // At most 400 waits of 25 ms, about ten seconds, ending as soon as a connection succeeds. The
  // check after the loop tells success from running out of tries.
  for (int i = 0; i < 400 && !acceptsConnections(port_); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  if (!acceptsConnections(port_)) ADD_FAILURE() << "docker-registry does not listen on " << host() << ":\n" << log();
}

TestRegistry::~TestRegistry() {
  // This guard matters: kill with pid -1 would signal every process the user may signal, and 0 the
  // whole process group. Otherwise the process is stopped and waited for here, before the members
  // go, so the token server and the directory outlive it.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

std::string TestRegistry::host() const { return "127.0.0.1:" + std::to_string(port_); }

std::string TestRegistry::realm() const { return tokenServer_ ? tokenServer_->url() + "/token" : std::string(); }

std::vector<RecordedRequest> TestRegistry::tokenRequests() const {
  return tokenServer_ ? tokenServer_->requests("/token") : std::vector<RecordedRequest>{};
}

std::string TestRegistry::log() const { return readFile(dir_.file("registry.log")); }

// Builds the YAML the registry reads, where the indentation in the strings carries the nesting. In
// basic mode it also writes the htpasswd file that the text refers to. Auth::none adds no auth
// section, which leaves the registry open.
std::string TestRegistry::configText(Auth auth) const {
  std::string text = "version: 0.1\n"
                     "log:\n  level: warn\n  accesslog:\n    disabled: true\n"
                     "storage:\n  filesystem:\n    rootdirectory: " + dir_.file("storage") + "\n"
                     "  delete:\n    enabled: true\n"
                     "http:\n  addr: " + host() + "\n"
                     "  tls:\n    certificate: " + ca_.serverCertFile() + "\n    key: " + ca_.serverKeyFile() + "\n";
  if (auth == Auth::basic) {
    const std::string file = dir_.write("htpasswd", htpasswdLine(account_));
    text += "auth:\n  htpasswd:\n    realm: " + std::string(kService) + "\n    path: " + file + "\n";
  } else if (auth == Auth::token) {
    text += "auth:\n  token:\n    realm: " + realm() + "\n    service: " + kService + "\n    issuer: " + kIssuer +
            "\n    rootcertbundle: " + ca_.caFile() + "\n";
  }
  return text;
}

// Reads the manifest and stores the same bytes under the new tag. A digest is computed over those
// bytes, so both tags resolve to the same one and no layers are uploaded. The ASSERT macros return
// from the function on failure, which requires it to return void.
void TestRegistry::retag(const std::string& repository, const std::string& from, const std::string& to) const {
  httplib::SSLClient client("127.0.0.1", port_);
  client.set_ca_cert_path(ca_.caFile().c_str());
  client.enable_server_certificate_verification(true);
  // Lists single-image manifests and multi-platform indexes in both the Docker and OCI forms, so a
  // tag of either kind can be read.
  const httplib::Headers accept = {
      {"Accept", "application/vnd.docker.distribution.manifest.v2+json, application/vnd.oci.image.manifest.v1+json, "
                 "application/vnd.docker.distribution.manifest.list.v2+json, application/vnd.oci.image.index.v1+json"}};
  auto manifest = client.Get("/v2/" + repository + "/manifests/" + from, accept);
  ASSERT_TRUE(manifest && manifest->status == 200) << "cannot read " << repository << ":" << from;
  // The content type is passed on from the reply because it tells the registry which manifest
  // format the body has.
  auto put = client.Put("/v2/" + repository + "/manifests/" + to, manifest->body,
                        manifest->get_header_value("Content-Type"));
  ASSERT_TRUE(put && put->status == 201) << "cannot tag " << repository << ":" << to << ": "
                                         << (put ? put->body : httplib::to_string(put.error()));
}

}  // namespace ostvane::testing
