#pragma once
// A real container engine for one test: Debian's dockerd with its own data root, exec root,
// pid file and unix socket under a temporary directory, no bridge, no firewall rules and no
// userland proxy, started inside a private mount namespace whose /etc/docker is a directory of
// the test: certs.d/<host:port>/ca.crt there trusts the test CA for each registry named, and
// the host's daemon.json and keys stay out of reach. It starts its own containerd (a host's
// containerd socket is covered in that namespace). Stopped by its pid on destruction.
//
//   TestCA ca;
//   TestRegistry registry(ca);
//   DockerEngine engine(ca, {registry.host()});
//   if (!engine.unavailable().empty()) GTEST_SKIP() << engine.unavailable();
//   engine.importBusybox(registry.host() + "/tools/busybox:1", "first");
//   engine.docker({"push", registry.host() + "/tools/busybox:1"});
//   ... DOCKER_HOST=engine.host() for the program under test ...

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"

namespace ostvane::testing {

class DockerEngine {
 public:
  DockerEngine(const TestCA& ca, const std::vector<std::string>& trustedRegistries);
  ~DockerEngine();
  DockerEngine(const DockerEngine&) = delete;
  DockerEngine& operator=(const DockerEngine&) = delete;

  // Empty once the engine answers; otherwise why it could not start on this machine (a program
  // of the set-up missing is also a test failure).
  const std::string& unavailable() const { return unavailable_; }
  // "unix://<dir>/docker.sock", the engine's address as DOCKER_HOST gives it.
  std::string host() const { return "unix://" + socketPath_; }

  // Debian's docker client against this engine (its own client configuration directory): the
  // combined output, and a non-fatal test failure when it does not succeed.
  std::string docker(const std::vector<std::string>& args) const;
  // The same, however it ends.
  Result<process::Completed> tryDocker(const std::vector<std::string>& args) const;
  // An image of one layer, from `docker import` of a tarball holding the static busybox as
  // /bin/busybox and the text as /marker, under the reference. New text, new image.
  void importBusybox(const std::string& reference, const std::string& marker) const;

  // What dockerd wrote, for a failure message.
  std::string log() const;

 private:
  void start(const std::vector<std::string>& argv);
  bool answers() const;

  TempDir dir_;
  std::string socketPath_;
  std::string unavailable_;
  pid_t pid_ = -1;
};

}  // namespace ostvane::testing
