/*
 * Answers HTTP/1.1 requests on a unix socket with whatever the test's handler returns. One thread
 * accepts connections and starts a further thread for each, which reads a request, records its
 * method and target, calls the handler and writes the reply, then waits for the next request. The
 * mutex guards the request list, the connection lists and the stop flag. Destruction shuts the
 * sockets down to wake the blocked threads, joins them, and only then closes the connections'
 * descriptors.
 */
#include "support/fake_engine.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "platform/text.hpp"

namespace ostvane::testing {
namespace {

// send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a vanished peer into a
// false result instead of a SIGPIPE that would end the test program.
bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string statusLine(int status) {
  switch (status) {
    case 200: return "200 OK";
    case 404: return "404 Not Found";
    case 500: return "500 Internal Server Error";
    default: return std::to_string(status) + " Status";
  }
}

}  // namespace

// Throws when the socket cannot be made or bound. The thread starts last, so clients can connect
// as soon as the constructor returns.
FakeEngine::FakeEngine(std::string socketPath, Handler handler)
    : socketPath_(std::move(socketPath)), handler_(std::move(handler)) {
  listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must leave room for its terminating zero, which the copy below includes.
  if (listenFd_ < 0 || socketPath_.size() >= sizeof(address.sun_path)) {
    throw std::runtime_error("fake engine: cannot make a socket for " + socketPath_);
  }
  std::memcpy(address.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listenFd_, 16) != 0) {
    throw std::runtime_error("fake engine: cannot listen on " + socketPath_ + ": " + std::strerror(errno));
  }
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

FakeEngine::~FakeEngine() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    // Wakes threads blocked in recv. The lock is released before the joins, because serve() takes
    // it too.
    for (int fd : connectionFds_) ::shutdown(fd, SHUT_RDWR);
  }
  ::shutdown(listenFd_, SHUT_RDWR);
  acceptThread_.join();
  ::close(listenFd_);
  for (std::thread& connection : connections_) connection.join();
  // Closed after the joins, so that no descriptor number is reused while a thread still reads from
  // it.
  for (int fd : connectionFds_) ::close(fd);
  ::unlink(socketPath_.c_str());
}

std::vector<std::string> FakeEngine::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void FakeEngine::acceptLoop() {
  for (;;) {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;  // shut down
    }
    std::lock_guard lock(mu_);
    // The destructor has already gone through connectionFds_ by now; a connection added here would
    // not be shut down, and joining its thread could block.
    if (stopping_) {
      ::close(fd);
      return;
    }
    connectionFds_.push_back(fd);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

// Serves requests of one kept-alive connection until the peer closes it.
void FakeEngine::serve(int fd) {
  std::string buffer;
  char chunk[4096];
  for (;;) {
    std::size_t headEnd;
    while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
      if (n <= 0) return;  // the fd is closed by the destructor's shutdown or by the peer
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    std::string_view head(buffer.data(), headEnd);
    auto lines = text::split(head, "\r\n");
    auto requestLine = text::fields(lines[0]);
    EngineRequest request;
    if (requestLine.size() >= 2) {
      // Copied out of the buffer, which the reads and the erase below change.
      request.method = std::string(requestLine[0]);
      request.target = std::string(requestLine[1]);
    }
    std::size_t bodyLength = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
      std::string line = text::toLower(lines[i]);
      if (line.starts_with("content-length:")) {
        bodyLength = static_cast<std::size_t>(text::parseInt(text::trimSpace(line.substr(15))).value_or(0));
      }
    }
    // For "POST /x HTTP/1.1" with "Content-Length: 3" and body "abc", headEnd is 35 and total is
    // 35 + 4 + 3 = 42. The body is read so that the next request starts at the right byte, then
    // dropped; bytes past total stay in the buffer.
    std::size_t total = headEnd + 4 + bodyLength;
    while (buffer.size() < total) {
      ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
      if (n <= 0) return;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    buffer.erase(0, total);
    {
      std::lock_guard lock(mu_);
      requests_.push_back(request.method + " " + request.target);
    }
    // Called without the lock, so a handler may look at requests(). Handlers of different
    // connections can run at the same time.
    EngineReply reply = handler_(request);
    std::string out = "HTTP/1.1 " + statusLine(reply.status) + "\r\n";
    for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
    // A HEAD reply announces the length of the body but must not carry it, or the client would
    // take those bytes for the next reply.
    if (request.method == "HEAD") {
      out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n";
    } else {
      out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n" + reply.body;
    }
    if (!writeAll(fd, out)) return;
  }
}

}  // namespace ostvane::testing
