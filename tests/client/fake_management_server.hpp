/*
 * Lets a test make real HTTP calls against a scripted handler and then inspect what arrived. The
 * constructor binds a loopback port and starts an accept thread, which gives each connection its
 * own thread running serve(). That thread parses a request, stores it, calls the handler, sends
 * the reply and loops on the same socket. One mutex guards the stored requests, the connection
 * sockets and the stop flag. The destructor shuts the sockets down to wake blocked threads, joins
 * them, and closes the descriptors last.
 */
#pragma once
// A management server stand-in on 127.0.0.1: a small HTTP/1.1 loop (one thread a connection,
// keep-alive, TCP_NODELAY) that records every request with its headers and body (a GET's too,
// which cpp-httplib's server drops) and answers each as the test scripts it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ostvane::client {

struct RecordedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
  std::string body;

  // The first header of that name (compared without regard to case).
  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (std::ranges::equal(key, name, [](char a, char b) { return std::tolower(a) == std::tolower(b); })) return value;
    }
    return std::nullopt;
  }
};

struct ScriptedReply {
  std::string statusLine = "200 OK";  // after "HTTP/1.1 "
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Length is added
  std::chrono::milliseconds delay{0};  // before the reply is sent
};

class FakeManagementServer {
 public:
  using Handler = std::function<ScriptedReply(const RecordedRequest&)>;

  // The handler runs on the connection threads, so two connections can be inside it at once; state
  // it shares with the test needs its own locking.
  explicit FakeManagementServer(Handler handler = [](const RecordedRequest&) { return ScriptedReply{}; })
      : handler_(std::move(handler)) {
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the kernel picks a free one; getsockname below reads back which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listenFd_, 16) != 0 || getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    // Started in the body, when every member is already constructed, including those declared
    // after the thread.
    acceptThread_ = std::thread([this] { acceptLoop(); });
  }

  ~FakeManagementServer() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      // Wakes threads blocked in read. The descriptors stay open until the joins are done, so
      // their numbers cannot be reused under a running thread.
      for (int fd : connectionFds_) shutdown(fd, SHUT_RDWR);
    }
    shutdown(listenFd_, SHUT_RDWR);
    acceptThread_.join();
    for (std::thread& t : connections_) t.join();
    for (int fd : connectionFds_) close(fd);
    close(listenFd_);
  }

  FakeManagementServer(const FakeManagementServer&) = delete;
  FakeManagementServer& operator=(const FakeManagementServer&) = delete;

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  void acceptLoop() {
    for (;;) {
      const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      const int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard lock(mu_);
      // A connection accepted after the destructor's shutdown pass would be missed by it, and
      // joining its thread could block for good.
      if (stopping_) {
        close(fd);
        return;
      }
      connectionFds_.push_back(fd);
      connections_.emplace_back([this, fd] { serve(fd); });
    }
  }

  // Reads until the buffer holds `size` bytes; false when the peer is gone.
  static bool fill(int fd, std::string& buffer, std::size_t size) {
    char chunk[16384];
    while (buffer.size() < size) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
  }

  void serve(int fd) {
    std::string buffer;
    for (;;) {
      std::size_t headEnd;
      while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
        // Asks for at least one more byte; a read may bring more, and the surplus stays in the
        // buffer for the body or the next request.
        if (!fill(fd, buffer, buffer.size() + 1)) return;
      }
      RecordedRequest request;
      std::size_t contentLength = 0;
      // Keeps the last header's own CRLF, so the loop below finds an end for each line.
      std::string head = buffer.substr(0, headEnd + 2);
      buffer.erase(0, headEnd + 4);
      std::size_t lineEnd = head.find("\r\n");
      const std::string requestLine = head.substr(0, lineEnd);
      request.method = requestLine.substr(0, requestLine.find(' '));
      // For "GET /a HTTP/1.1" the target starts at 4 and the last space is at 6, giving 6 - 3 - 1
      // = 2 characters: "/a".
      request.target = requestLine.substr(request.method.size() + 1, requestLine.rfind(' ') - request.method.size() - 1);
      for (std::size_t start = lineEnd + 2; (lineEnd = head.find("\r\n", start)) != std::string::npos; start = lineEnd + 2) {
        const std::string line = head.substr(start, lineEnd - start);
        const std::size_t colon = line.find(':');
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        request.headers.emplace_back(line.substr(0, colon), value);
      }
      if (auto length = request.header("Content-Length")) contentLength = std::stoul(*length);
      if (!fill(fd, buffer, contentLength)) return;
      request.body = buffer.substr(0, contentLength);
      buffer.erase(0, contentLength);
      {
        std::lock_guard lock(mu_);
        // Stored before the handler runs, so a client that has its reply finds its request in
        // requests(). The lock is released first, so the handler may call requests() itself.
        requests_.push_back(request);
      }
      const ScriptedReply reply = handler_(request);
      std::this_thread::sleep_for(reply.delay);
      std::string out = "HTTP/1.1 " + reply.statusLine + "\r\n";
      for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
      out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n" + reply.body;
      // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE that would
      // end the test process.
      if (send(fd, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) return;
    }
  }

  Handler handler_;
  int listenFd_ = -1;
  int port_ = 0;
  std::thread acceptThread_;
  mutable std::mutex mu_;
  std::vector<std::thread> connections_;
  std::vector<int> connectionFds_;
  std::vector<RecordedRequest> requests_;
  bool stopping_ = false;
};

}  // namespace ostvane::client
