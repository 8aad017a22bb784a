/*
 * Accepts loopback connections on one thread and gives each a worker thread, which reads a
 * request, records it, looks up its endpoint's behaviour and lets that write raw bytes to the
 * socket. The behaviour's result decides whether the worker reads on or shuts the connection down.
 * One mutex guards the behaviours and recorded requests; it is not held while a behaviour runs, so
 * one that blocks does not hold up other connections. Accepted descriptors are closed only in the
 * destructor, after the threads have ended.
 */
#include "support/fault_server.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <stdexcept>

#include <fmt/format.h>

namespace ostvane::testing {
namespace {

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string head(int status, std::size_t length) {
  const char* reason = status == 200 ? "OK"
                       : status == 401 ? "Unauthorized"
                       : status == 500 ? "Internal Server Error"
                       : status == 503 ? "Service Unavailable"
                                       : "Status";
  return fmt::format("HTTP/1.1 {} {}\r\nContent-Type: application/json\r\nContent-Length: {}\r\n\r\n",
                     status, reason, length);
}

}  // namespace

FaultServer::FaultServer() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port is still 0 here, so the kernel picks a free one, and getsockname reads it back into
  // address.
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 64) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("fault server: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

FaultServer::~FaultServer() {
  // Set before the shutdown, so that the accept it makes fail ends the loop instead of being
  // retried.
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  // Once the acceptor has ended, no connection or worker can be added to the lists walked below.
  acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
  }
  // Joined without the mutex, because a worker may still need it to record a request. Closing
  // waits for the joins, so no worker uses a descriptor number that has been reused.
  for (std::thread& worker : workers_) worker.join();
  for (int fd : connections_) ::close(fd);
  ::close(listener_);
}

std::string FaultServer::url() const { return fmt::format("http://127.0.0.1:{}", port_); }

void FaultServer::on(const std::string& endpoint, Behaviour behaviour) {
  std::lock_guard lock(mutex_);
  behaviours_[endpoint] = std::move(behaviour);
}

std::vector<FaultRequest> FaultServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t FaultServer::count(const std::string& endpoint) const {
  std::size_t n = 0;
  // requests() takes the lock and returns a copy; holding the mutex here as well would deadlock.
  for (const FaultRequest& r : requests()) n += r.endpoint == endpoint ? 1 : 0;
  return n;
}

bool FaultServer::writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a vanished peer into
    // an error instead of a SIGPIPE that would end the test process.
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

FaultServer::Behaviour FaultServer::reply(int status, std::string body) {
  return [status, body](int fd, const FaultRequest&) {
    const std::string text = head(status, body.size()) + body;
    return writeAll(fd, text.data(), text.size());
  };
}

FaultServer::Behaviour FaultServer::streamBody(std::size_t size) {
  return [size](int fd, const FaultRequest&) {
    const std::string start = head(200, size) + "{\"commands\":[";
    if (!writeAll(fd, start.data(), start.size())) return false;
    const std::string chunk(std::size_t{1} << 16, ' ');
    // The opening text counts towards the body: for size 100000, 13 bytes are already sent, then
    // chunks of 65536 and 34451 complete it.
    for (std::size_t sent = start.size() - head(200, size).size(); sent < size;) {
      const std::size_t n = std::min(chunk.size(), size - sent);
      if (!writeAll(fd, chunk.data(), n)) return false;
      sent += n;
    }
    return true;
  };
}

FaultServer::Behaviour FaultServer::halfReply(std::string bodyPart, std::size_t announced) {
  return [bodyPart, announced](int fd, const FaultRequest&) {
    const std::string text = head(200, announced) + bodyPart;
    // The result does not matter, since the connection ends either way.
    writeAll(fd, text.data(), text.size());
    return false;
  };
}

FaultServer::Behaviour FaultServer::silence() {
  return [](int fd, const FaultRequest&) {
    char byte;
    // Discards whatever else arrives; recv stops returning data when the peer closes or the
    // destructor shuts the socket down.
    while (::recv(fd, &byte, 1, 0) > 0) {
    }
    return false;
  };
}

void FaultServer::acceptLoop() {
  while (!stopping_) {
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      continue;
    }
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::lock_guard lock(mutex_);
    connections_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

// Request after request on one connection, until the peer or a behaviour closes it.
void FaultServer::serve(int fd) {
  // Lives across requests: bytes received beyond one request's body are the start of the next.
  std::string buffer;
  char chunk[16384];
  auto fill = [&] {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  };
  for (;;) {
    std::size_t headEnd;
    while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return;
    }
    FaultRequest request;
    const std::string headText = buffer.substr(0, headEnd);
    buffer.erase(0, headEnd + 4);
    std::size_t lineEnd = headText.find("\r\n");
    const std::string requestLine = headText.substr(0, lineEnd);
    const std::size_t space = requestLine.find(' ');
    request.method = requestLine.substr(0, space);
    // For "GET /a?x=1 HTTP/1.1" the spaces are at 3 and 10, so 6 characters from index 4 give
    // "/a?x=1".
    request.target = requestLine.substr(space + 1, requestLine.rfind(' ') - space - 1);
    while (lineEnd != std::string::npos) {
      const std::size_t next = headText.find("\r\n", lineEnd + 2);
      const std::string line = headText.substr(lineEnd + 2, next == std::string::npos ? std::string::npos : next - lineEnd - 2);
      if (const std::size_t colon = line.find(':'); colon != std::string::npos) {
        std::size_t value = colon + 1;
        while (value < line.size() && line[value] == ' ') ++value;
        // Lower-case keys make the content-length lookup below work however the client spelled it;
        // a repeated header keeps its last value.
        request.headers[lower(line.substr(0, colon))] = line.substr(value);
      }
      lineEnd = next;
    }
    // A missing header becomes an empty entry, which reads as 0: no body.
    const std::size_t length = std::strtoull(request.headers["content-length"].c_str(), nullptr, 10);
    while (buffer.size() < length) {
      if (!fill()) return;
    }
    request.body = buffer.substr(0, length);
    buffer.erase(0, length);
    const std::string path = request.target.substr(0, request.target.find('?'));
    // "/api/v1/commands?limit=5" gives "commands"; a path without a slash is kept whole.
    request.endpoint = path.substr(path.rfind('/') + 1);
    Behaviour behaviour = reply(200, "{}");
    {
      // Recorded before the answer is written, so a client that has its reply finds its request in
      // requests(). The behaviour is copied, so on() may replace it while this one runs.
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      if (auto found = behaviours_.find(request.endpoint); found != behaviours_.end()) behaviour = found->second;
    }
    if (!behaviour(fd, request)) {
      ::shutdown(fd, SHUT_RDWR);
      return;
    }
  }
}

}  // namespace ostvane::testing
