/*
 * Acts as an HTTP proxy on loopback and records the request heads it parses. One thread accepts;
 * each connection gets its own, which reads one head, checks host and credentials and then tunnels
 * or forwards to a loopback port, so an invented host name can lead to a local server. The mutex
 * guards routes, credentials, recorded requests and the connection lists while the threads run.
 * The destructor wakes and joins the threads before it closes their descriptors.
 */
#include "support/connect_proxy.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace ostvane::testing {
namespace {

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL makes a closed peer an
    // error return instead of a SIGPIPE that would end the test program.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

int connectLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// Copies bytes both ways until either side closes.
void relay(int a, int b) {
  char chunk[16384];
  for (;;) {
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    // There is no timeout: the wait ends when a side sends, closes or fails, or when the
    // destructor shuts the client's socket down.
    if (::poll(fds, 2, -1) <= 0) return;
    for (int i = 0; i < 2; ++i) {
      // Hang-up and error are reported even though only POLLIN was asked for. They lead to recv as
      // well, whose result then ends the relay once no data is left.
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t n = ::recv(fds[i].fd, chunk, sizeof chunk, 0);
      if (n <= 0 || !writeAll(fds[1 - i].fd, std::string_view(chunk, static_cast<std::size_t>(n)))) return;
    }
  }
}

// "host:port" or "http://host:port/path" gives host, port and (for the latter) the origin-form.
struct Target {
  std::string host;
  int port = 0;
  std::string path;
};

Target targetOf(const RecordedRequest& head) {
  std::string_view rest = head.target;
  if (head.method != "CONNECT") {
    if (!rest.starts_with("http://")) return {};
    rest.remove_prefix(7);
  }
  const std::size_t slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  Target target;
  const std::size_t colon = authority.rfind(':');
  target.host = std::string(authority.substr(0, colon));
  if (colon != std::string_view::npos) target.port = std::atoi(std::string(authority.substr(colon + 1)).c_str());
  target.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  return target;
}

// The head re-written for the server: origin-form target, the proxy's own headers dropped.
std::string forwardedHead(const RecordedRequest& head, const std::string& path) {
  std::string out = head.method + " " + path + " HTTP/1.1\r\n";
  for (const auto& [name, value] : head.headers) {
    if (strncasecmp(name.c_str(), "Proxy-", 6) == 0) continue;
    out += name + ": " + value + "\r\n";
  }
  return out + "\r\n";
}

}  // namespace

ConnectProxy::ConnectProxy() {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool listening = listenFd_ >= 0 &&
                         ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                         ::listen(listenFd_, 64) == 0;
  // The bind used port 0, so the system chose a free port; getsockname reads back which one.
  socklen_t length = sizeof address;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = listening ? ntohs(address.sin_port) : 0;
  EXPECT_TRUE(listening) << "test proxy could not listen on 127.0.0.1";
  EXPECT_EQ(::pipe2(wakeFds_, O_CLOEXEC), 0);
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

ConnectProxy::~ConnectProxy() {
  {
    std::lock_guard lock(mu_);
    // Set under the same lock that acceptLoop takes, so a connection is either listed and shut
    // down here or sees the flag and is closed there. The shutdown frees threads blocked in recv
    // or poll.
    stopping_ = true;
    for (int fd : connectionFds_) ::shutdown(fd, SHUT_RDWR);
  }
  (void)!::write(wakeFds_[1], "x", 1);
  // The accept thread ends first, after which connections_ can no longer grow while it is walked.
  // The descriptors are closed last, so that no number is reused while a thread still works with
  // it.
  acceptThread_.join();
  for (auto& thread : connections_) thread.join();
  for (int fd : connectionFds_) ::close(fd);
  ::close(listenFd_);
  ::close(wakeFds_[0]);
  ::close(wakeFds_[1]);
}

void ConnectProxy::route(std::string host) {
  std::lock_guard lock(mu_);
  routes_.insert(std::move(host));
}

void ConnectProxy::requireAuthorization(std::string value) {
  std::lock_guard lock(mu_);
  authorization_ = std::move(value);
}

std::vector<RecordedRequest> ConnectProxy::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void ConnectProxy::acceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN) != 0) return;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::lock_guard lock(mu_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    connectionFds_.push_back(fd);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

// One request head per connection, then a tunnel (or a forwarded exchange) until either side
// closes: enough for a client that opens a new proxy connection when it needs one.
void ConnectProxy::serve(int fd) {
  std::string buffer;
  char chunk[4096];
  std::size_t end;
  while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  RecordedRequest head;
  {
    // The head is parsed as the fake server parses its own requests.
    const std::string text = buffer.substr(0, end + 2);
    std::size_t lineEnd = text.find("\r\n");
    const std::string line = text.substr(0, lineEnd);
    const std::size_t first = line.find(' ');
    const std::size_t last = line.rfind(' ');
    if (first == std::string::npos || first == last) return;
    head.method = line.substr(0, first);
    head.target = line.substr(first + 1, last - first - 1);
    head.path = head.target;
    // The text was cut just after the last header's line end, so lineEnd + 2 reaches its size
    // there and the loop stops.
    while (lineEnd != std::string::npos && lineEnd + 2 < text.size()) {
      const std::size_t start = lineEnd + 2;
      lineEnd = text.find("\r\n", start);
      const std::string header = text.substr(start, lineEnd - start);
      const std::size_t colon = header.find(':');
      if (colon == std::string::npos) continue;
      const std::size_t value = header.find_first_not_of(' ', colon + 1);
      head.headers.emplace_back(header.substr(0, colon), value == std::string::npos ? "" : header.substr(value));
    }
  }
  // Bytes that arrived together with the head belong to the body or the tunnel and must go
  // upstream before the relay starts.
  const std::string rest = buffer.substr(end + 4);
  const Target target = targetOf(head);
  int port = 0;
  bool authorised = true;
  {
    std::lock_guard lock(mu_);
    // Recorded before the checks, so requests answered with 407 or 502 are listed too.
    requests_.push_back(head);
    if (routes_.contains(target.host)) port = target.port;
    // A missing header compares unequal to the required value and is refused like a wrong one.
    if (authorization_) authorised = head.header("Proxy-Authorization") == authorization_;
  }
  if (!authorised) {
    writeAll(fd, "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"test\"\r\n"
                 "Content-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  // The route decides by host alone; the port is taken from the request, and the connection goes
  // to loopback whatever the host is called.
  const int upstream = port != 0 ? connectLoopback(port) : -1;
  if (upstream < 0) {
    writeAll(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  const bool started = head.method == "CONNECT"
                           ? writeAll(fd, "HTTP/1.1 200 Connection established\r\n\r\n") && writeAll(upstream, rest)
                           : writeAll(upstream, forwardedHead(head, target.path) + rest);
  // The upstream socket belongs to this function. The client's stays open on every return, because
  // connectionFds_ still lists it and the destructor closes it.
  if (started) relay(fd, upstream);
  ::close(upstream);
}

}  // namespace ostvane::testing
