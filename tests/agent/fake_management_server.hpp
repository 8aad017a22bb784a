#pragma once
// A fake management server on 127.0.0.1 for the agent-core and end-to-end tests: it records
// every request and answers from a script per endpoint, and it can write each request into a
// timeline shared with the test's other fakes, so that a test can assert the order of events.
//
// It is a small HTTP/1.1 responder on raw sockets rather than cpp-httplib, because the check-in
// is a GET with a body, which cpp-httplib 0.11 leaves unread.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/http.hpp"
#include "platform/text.hpp"

namespace ostvane::agent::testing {

// Everything that happened, in order: "log: <line>", "GET commands", "sleep 7", "inventory", ...
class Timeline {
 public:
  void add(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The log lines alone, without their date prefix and newline.
  std::vector<std::string> logLines() const {
    std::vector<std::string> lines;
    for (const std::string& event : events()) {
      if (event.starts_with("log: ")) lines.push_back(event.substr(5));
    }
    return lines;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

struct Reply {
  int status = 200;
  std::string body = "{}";
};

struct Recorded {
  std::string method;
  std::string path;
  std::string endpoint;  // the last path segment: "register", "commands", "logs", ...
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

class FakeManagementServer {
 public:
  explicit FakeManagementServer(Timeline* timeline = nullptr) : timeline_(timeline) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("fake server: cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }

  ~FakeManagementServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    {
      std::lock_guard lock(mutex_);
      for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& worker : workers_) worker.join();
    ::close(listener_);
  }
  FakeManagementServer(const FakeManagementServer&) = delete;
  FakeManagementServer& operator=(const FakeManagementServer&) = delete;

  std::string url() const { return fmt::format("http://127.0.0.1:{}", port_); }

  // Replies of one endpoint in order; the last one repeats. Unscripted endpoints answer 200 {}.
  void script(const std::string& endpoint, std::vector<Reply> replies) {
    std::lock_guard lock(mutex_);
    scripts_[endpoint] = std::deque<Reply>(replies.begin(), replies.end());
  }

  std::vector<Recorded> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::vector<Recorded> requests(const std::string& endpoint) const {
    std::vector<Recorded> found;
    for (Recorded& r : requests()) {
      if (r.endpoint == endpoint) found.push_back(std::move(r));
    }
    return found;
  }
  // Connections accepted so far (the loop keeps one open across cycles and renewals).
  int connectionCount() const { return accepted_; }

 private:
  void acceptLoop() {
    while (!stopping_) {
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (stopping_) return;
        continue;
      }
      int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      ++accepted_;
      std::lock_guard lock(mutex_);
      connections_.push_back(fd);
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  }

  // One connection, request after request, until the peer closes it.
  void serve(int fd) {
    std::string buffer;
    char chunk[16384];
    for (;;) {
      std::size_t headEnd;
      while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) return;
        buffer.append(chunk, static_cast<std::size_t>(n));
      }
      Recorded request = parseHead(buffer.substr(0, headEnd));
      buffer.erase(0, headEnd + 4);
      std::size_t length = 0;
      if (auto it = request.headers.find("content-length"); it != request.headers.end()) {
        length = static_cast<std::size_t>(text::parseInt(it->second).value_or(0));
      }
      while (buffer.size() < length) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) return;
        buffer.append(chunk, static_cast<std::size_t>(n));
      }
      request.body = buffer.substr(0, length);
      buffer.erase(0, length);
      if (timeline_ != nullptr) timeline_->add(request.method + " " + request.endpoint);
      const Reply reply = answer(request);
      std::string response = fmt::format(
          "HTTP/1.1 {} {}\r\nContent-Type: application/json\r\nContent-Length: {}\r\n\r\n{}", reply.status,
          http::reasonPhrase(reply.status), reply.body.size(), reply.body);
      if (::write(fd, response.data(), response.size()) < 0) return;
    }
  }

  static Recorded parseHead(const std::string& head) {
    Recorded request;
    std::vector<std::string_view> lines = text::split(head, "\r\n");
    std::vector<std::string_view> first = text::fields(lines.front());
    request.method = std::string(first.at(0));
    request.path = std::string(first.at(1));
    request.endpoint = request.path.substr(request.path.rfind('/') + 1);
    for (std::size_t i = 1; i < lines.size(); ++i) {
      auto colon = lines[i].find(':');
      if (colon == std::string_view::npos) continue;
      request.headers[text::toLower(lines[i].substr(0, colon))] = std::string(text::trimSpace(lines[i].substr(colon + 1)));
    }
    return request;
  }

  Reply answer(Recorded request) {
    std::lock_guard lock(mutex_);
    Reply reply;
    if (auto it = scripts_.find(request.endpoint); it != scripts_.end() && !it->second.empty()) {
      reply = it->second.front();
      if (it->second.size() > 1) it->second.pop_front();
    }
    requests_.push_back(std::move(request));
    return reply;
  }

  Timeline* timeline_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<int> connections_;
  std::vector<std::thread> workers_;
  std::map<std::string, std::deque<Reply>> scripts_;
  std::vector<Recorded> requests_;
};

}  // namespace ostvane::agent::testing
