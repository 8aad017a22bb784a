#pragma once
// What the registry tests run against: a real registry process of our own on a free loopback port with that certificate, and a way
// to push blobs and manifests to it through the registry API.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/sha256.hpp"
#include "platform/time.hpp"
#include "scanner/registry_auth.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"

extern char** environ;

namespace ostvane::scanner {

inline int freeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("no free port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

inline bool acceptsConnections(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return ok;
}

// A clock the test moves by hand.
struct ManualClock {
  std::shared_ptr<Time> now = std::make_shared<Time>(Time::fromUnix(1'700'000'000, 0));
  Clock clock() const {
    return [now = now] { return *now; };
  }
  void advance(Duration d) { *now = now->add(d); }
};

// /usr/bin/docker-registry with its own storage and configuration, serving TLS on 127.0.0.1.
class RegistryProcess {
 public:
  explicit RegistryProcess(const testing::TestCA& ca) : port_(freeLoopbackPort()) {
    std::string config = dir_.write("config.yml",
                                    "version: 0.1\n"
                                    "log:\n  level: error\n  accesslog:\n    disabled: true\n"
                                    "storage:\n  filesystem:\n    rootdirectory: " + dir_.file("storage") + "\n"
                                    "  delete:\n    enabled: true\n"
                                    "http:\n  addr: 127.0.0.1:" + std::to_string(port_) + "\n"
                                    "  tls:\n    certificate: " + ca.serverCertFile() + "\n    key: " + ca.serverKeyFile() + "\n");
    const char* argv[] = {"/usr/bin/docker-registry", "serve", config.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, dir_.file("registry.log").c_str(), O_WRONLY | O_CREAT, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start docker-registry");
    for (int i = 0; i < 200 && !acceptsConnections(port_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ~RegistryProcess() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  int port() const { return port_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  testing::TempDir dir_;
  int port_;
  pid_t pid_ = -1;
};

// Pushes through the registry API: blobs by monolithic upload, manifests by PUT.
class RegistryPusher {
 public:
  struct Pushed {
    std::string config;
    std::string manifest;
    std::string manifestBody;
  };
  RegistryPusher(int port, const std::string& caFile) : client_("127.0.0.1", port) {
    client_.set_ca_cert_path(caFile.c_str());
    client_.enable_server_certificate_verification(true);
  }

  std::string pushBlob(const std::string& repository, const std::string& content) {
    const std::string digest = sha256Digest(content);
    auto started = client_.Post(("/v2/" + repository + "/blobs/uploads/").c_str());
    if (!started || started->status != 202) throw std::runtime_error("blob upload refused");
    std::string location = started->get_header_value("Location");
    if (auto scheme = location.find("://"); scheme != std::string::npos) location = location.substr(location.find('/', scheme + 3));
    location += (location.find('?') == std::string::npos ? "?digest=" : "&digest=") + digest;
    auto done = client_.Put(location.c_str(), content, "application/octet-stream");
    if (!done || done->status != 201) throw std::runtime_error("blob upload failed");
    return digest;
  }

  // Returns the manifest's digest.
  std::string pushManifest(const std::string& repository, const std::string& reference, const std::string& mediaType,
                           const std::string& body) {
    auto put = client_.Put(("/v2/" + repository + "/manifests/" + reference).c_str(), body, mediaType.c_str());
    if (!put || put->status != 201) {
      throw std::runtime_error("manifest push failed: " + (put ? put->body : httplib::to_string(put.error())));
    }
    return sha256Digest(body);
  }

  // An index of the manifests (pushed before) under the tag; entries are {digest, size, arch, variant}.
  struct Entry {
    Pushed image;
    std::string arch;
    std::string variant;
  };
  std::string pushIndex(const std::string& repository, const std::string& tag, const std::vector<Entry>& entries) {
    std::string body = R"({"schemaVersion":2,"mediaType":"application/vnd.oci.image.index.v1+json","manifests":[)";
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const Entry& e = entries[i];
      if (i > 0) body += ",";
      body += R"({"mediaType":"application/vnd.oci.image.manifest.v1+json","size":)" +
              std::to_string(e.image.manifestBody.size()) + R"(,"digest":")" + e.image.manifest +
              R"(","platform":{"architecture":")" + e.arch + R"(","os":"linux")" +
              (e.variant.empty() ? "" : R"(,"variant":")" + e.variant + "\"") + "}}";
    }
    body += "]}";
    return pushManifest(repository, tag, "application/vnd.oci.image.index.v1+json", body);
  }

  // A single-platform image: its config (which names the platform) and one layer.
  Pushed pushImage(const std::string& repository, const std::string& reference, const std::string& arch,
                   const std::string& marker, bool oci) {
    std::string configBody = R"({"architecture":")" + arch + R"(","os":"linux","config":{"Labels":{"m":")" + marker +
                             R"("}},"rootfs":{"type":"layers","diff_ids":[]}})";
    std::string layerBody = "layer of " + marker;
    std::string config = pushBlob(repository, configBody);
    std::string layer = pushBlob(repository, layerBody);
    const std::string type = oci ? "application/vnd.oci.image.manifest.v1+json"
                                 : "application/vnd.docker.distribution.manifest.v2+json";
    const std::string configType = oci ? "application/vnd.oci.image.config.v1+json"
                                       : "application/vnd.docker.container.image.v1+json";
    const std::string layerType = oci ? "application/vnd.oci.image.layer.v1.tar+gzip"
                                      : "application/vnd.docker.image.rootfs.diff.tar.gzip";
    std::string body = R"({"schemaVersion":2,"mediaType":")" + type + R"(","config":{"mediaType":")" + configType +
                       R"(","size":)" + std::to_string(configBody.size()) + R"(,"digest":")" + config +
                       R"("},"layers":[{"mediaType":")" + layerType + R"(","size":)" + std::to_string(layerBody.size()) +
                       R"(,"digest":")" + layer + R"("}]})";
    // Without a tag the manifest is pushed by its own digest (an index entry).
    const std::string pushedAs = reference.empty() ? sha256Digest(body) : reference;
    return {config, pushManifest(repository, pushedAs, type, body), body};
  }

 private:
  httplib::SSLClient client_;
};

}  // namespace ostvane::scanner
