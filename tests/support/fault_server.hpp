#pragma once
// A management server on 127.0.0.1 that misbehaves on purpose: each endpoint (the last path
// segment: "commands", "renew", "logs", ...) gets a behaviour that writes whatever it likes to
// the connection, or nothing at all. Requests are recorded, bodies included.
//
//   FaultServer server;
//   server.on("commands", FaultServer::streamBody(std::size_t{1} << 30));  // 1 GiB, never in memory
//   server.on("renew", FaultServer::reply(401, R"({"error":"invalid"})"));
//
// Endpoints without a behaviour answer 200 "{}". Connections are served one thread each and
// cut when the server is destroyed, so a behaviour that never answers ends with the test.

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ostvane::testing {

struct FaultRequest {
  std::string method;
  std::string target;    // path and query
  std::string endpoint;  // last path segment without the query
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

class FaultServer {
 public:
  // Writes the answer to fd; returns false to close the connection afterwards.
  using Behaviour = std::function<bool(int fd, const FaultRequest&)>;

  FaultServer();
  ~FaultServer();
  FaultServer(const FaultServer&) = delete;
  FaultServer& operator=(const FaultServer&) = delete;

  std::string url() const;
  void on(const std::string& endpoint, Behaviour behaviour);
  std::vector<FaultRequest> requests() const;
  std::size_t count(const std::string& endpoint) const;

  // A whole reply with this status and body.
  static Behaviour reply(int status, std::string body);
  // 200 announcing `size` bytes of a JSON-looking body, written in chunks as the peer reads.
  static Behaviour streamBody(std::size_t size);
  // The status line, headers announcing `announced` bytes, then only part of them and a close.
  static Behaviour halfReply(std::string bodyPart, std::size_t announced);
  // Reads the request and never answers (until the server is destroyed).
  static Behaviour silence();

  // Writes all of data; false once the peer is gone.
  static bool writeAll(int fd, const char* data, std::size_t size);

 private:
  void acceptLoop();
  void serve(int fd);

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::map<std::string, Behaviour> behaviours_;
  std::vector<FaultRequest> requests_;
  std::vector<int> connections_;
  std::vector<std::thread> workers_;
};

}  // namespace ostvane::testing
