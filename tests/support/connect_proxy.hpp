#pragma once
// A forward proxy for tests on a free port of 127.0.0.1: CONNECT tunnels (https targets) and
// absolute-form requests (http targets). It reaches only the names it was told, each taken as
// 127.0.0.1 with the port asked, so a request for such a name can only succeed through it: the
// names resolve nowhere else. It records every request head it gets, and can ask for credentials.
//
//   ostvane::testing::ConnectProxy proxy;
//   proxy.route(ostvane::testing::kProxiedHost);
//   ... https://agent-server.test:<server port>/x through "http://127.0.0.1:<proxy.port()>" ...
//   proxy.requests()[0].method == "CONNECT"

#include <set>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_http_server.hpp"

namespace ostvane::testing {

// A name under the reserved .test domain: resolvable by no resolver, trusted by TestCA's server
// certificate.
inline constexpr const char* kProxiedHost = "agent-server.test";

class ConnectProxy {
 public:
  ConnectProxy();
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  // Requests for host:port go to 127.0.0.1:port.
  void route(std::string host);
  // Answers 407 unless Proxy-Authorization is exactly this value ("Basic ...").
  void requireAuthorization(std::string value);

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The heads of the requests made to the proxy itself: a CONNECT's, or a forwarded request's.
  std::vector<RecordedRequest> requests() const;

 private:
  void acceptLoop();
  void serve(int fd);

  int listenFd_ = -1;
  int wakeFds_[2] = {-1, -1};
  int port_ = 0;
  std::thread acceptThread_;
  mutable std::mutex mu_;
  bool stopping_ = false;
  std::set<std::string> routes_;
  std::optional<std::string> authorization_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::thread> connections_;
  std::vector<int> connectionFds_;
};

}  // namespace ostvane::testing
