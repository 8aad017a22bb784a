#pragma once
// A container engine stand-in on a unix socket: a small HTTP/1.1 accept loop (cpp-httplib
// cannot listen on a unix socket) answering every request through the test's handler.

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ostvane::testing {

struct EngineRequest {
  std::string method;
  std::string target;  // path and query as sent: "/v1.51/containers/json?all=1"
};

struct EngineReply {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Length is added
};

class FakeEngine {
 public:
  using Handler = std::function<EngineReply(const EngineRequest&)>;

  // Listens on socketPath (which must not exist yet) until destroyed.
  FakeEngine(std::string socketPath, Handler handler);
  ~FakeEngine();
  FakeEngine(const FakeEngine&) = delete;
  FakeEngine& operator=(const FakeEngine&) = delete;

  const std::string& socketPath() const { return socketPath_; }
  // "GET /_ping", ... in the order received.
  std::vector<std::string> requests() const;

 private:
  void acceptLoop();
  void serve(int fd);

  std::string socketPath_;
  Handler handler_;
  int listenFd_ = -1;
  std::thread acceptThread_;
  mutable std::mutex mu_;
  std::vector<std::thread> connections_;
  std::vector<int> connectionFds_;
  std::vector<std::string> requests_;
  bool stopping_ = false;
};

}  // namespace ostvane::testing
