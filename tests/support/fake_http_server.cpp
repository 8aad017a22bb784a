/*
 * Serves scripted HTTP/1.1 replies over loopback TCP, TLS or a unix socket and records what
 * clients send. An accept thread starts one thread per connection; each parses a request, has
 * answer() record it and choose a reply, and sends that in the manner its delivery asks for. The
 * mutex guards the recorded requests, the reply tables and the connection lists, and is released
 * while test callbacks run. Replies may be set at any time, as answer() looks them up anew for
 * each request. Destruction wakes all threads and joins them before closing the listening socket.
 */
#include "support/fake_http_server.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "platform/http.hpp"
#include "support/test_ca.hpp"

namespace ostvane::testing {

// Owns the context that the connections' SSL objects are made from. SSL_CTX_free accepts null, so
// a context that could not be created needs no special case.
struct FakeHttpServer::Tls {
  SSL_CTX* context = nullptr;
  ~Tls() { SSL_CTX_free(context); }
};

namespace {

// One accepted connection, plain or TLS.
class Channel {
 public:
  // A null context means plain traffic. With TLS the handshake runs right here and blocks the
  // connection's thread. After a failed one ssl_ is null, as on a plain connection, so failed()
  // has to be checked before reading or writing.
  Channel(int fd, SSL_CTX* context) : fd_(fd) {
    if (context == nullptr) return;
    ssl_ = SSL_new(context);
    SSL_set_fd(ssl_, fd);
    if (SSL_accept(ssl_) != 1) {
      SSL_free(ssl_);
      ssl_ = nullptr;
      failed_ = true;
    }
  }
  // Sends the TLS close notice without waiting for the peer's. The descriptor is not closed here:
  // SSL_set_fd leaves its ownership with the caller, and serve() closes it.
  ~Channel() {
    if (ssl_ != nullptr) {
      SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
  }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  bool failed() const { return failed_; }

  // Appends what arrives; false at the end of the stream.
  bool readMore(std::string& buffer) {
    char chunk[16384];
    // An error counts as the end of the stream too, since both give zero or less.
    const long n = ssl_ != nullptr ? SSL_read(ssl_, chunk, sizeof chunk) : ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  // Writes all of the data, in several calls if need be. SSL_write has no counterpart to
  // MSG_NOSIGNAL, which is why serve() blocks SIGPIPE.
  bool write(std::string_view data) {
    while (!data.empty()) {
      const long n = ssl_ != nullptr ? SSL_write(ssl_, data.data(), static_cast<int>(data.size()))
                                     : ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

 private:
  int fd_;
  SSL* ssl_ = nullptr;
  bool failed_ = false;
};

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Parses "METHOD target HTTP/1.1" and the header lines; false when the head is malformed.
bool parseHead(std::string_view head, RecordedRequest& request) {
  std::size_t lineEnd = head.find("\r\n");
  const std::string_view requestLine = head.substr(0, lineEnd);
  // The target is what lies between the first and the last space, so a stray space inside it is
  // kept. "GET /a?b=1 HTTP/1.1" has them at 3 and 10, giving target "/a?b=1", path "/a" and query
  // "b=1". A line with fewer than two spaces is refused.
  const std::size_t first = requestLine.find(' ');
  const std::size_t last = requestLine.rfind(' ');
  if (first == std::string_view::npos || last == first) return false;
  request.method = std::string(requestLine.substr(0, first));
  const std::string_view target = requestLine.substr(first + 1, last - first - 1);
  request.target = std::string(target);
  const std::size_t mark = target.find('?');
  request.path = std::string(target.substr(0, mark));
  if (mark != std::string_view::npos) request.query = std::string(target.substr(mark + 1));
  // The head comes without its final blank line, so the last header has no line end after it: find
  // gives npos, the rest of the head is taken as the line, and the loop stops.
  while (lineEnd != std::string_view::npos) {
    const std::size_t start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    const std::string_view line = head.substr(start, lineEnd == std::string_view::npos ? head.npos : lineEnd - start);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    // The value as sent after the blanks that follow the colon: trailing blanks are kept, so that
    // a test sees a header such as "Authorization: Bearer " byte for byte.
    std::string_view value = line.substr(colon + 1);
    // A value that is empty or all blanks gives npos, which min cuts to the size, leaving an empty
    // value.
    value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
    request.headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(value));
  }
  return true;
}

// Builds the status line, headers and body in one string. The phrase is the reply's own, else the
// standard one for the status, else "Status". For HEAD the headers stay the same and just the body
// is left out.
std::string formatReply(const CannedReply& reply, bool headRequest) {
  std::string_view phrase = reply.reasonPhrase;
  if (phrase.empty()) phrase = http::reasonPhrase(reply.status);
  if (phrase.empty()) phrase = "Status";
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + std::string(phrase) + "\r\n";
  // HTTP allows no body with these statuses; a client would read one as the start of the next
  // reply.
  const bool bodyless = reply.status < 200 || reply.status == 204 || reply.status == 304;
  if (!bodyless) out += "Content-Type: " + reply.contentType + "\r\n";
  for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
  // Other deliveries announce reply.length, whatever the body holds. A cut reply with body "abc"
  // and length 10 promises ten bytes, sends three and closes, so the client sees a broken
  // transfer.
  const std::size_t length = reply.delivery == CannedReply::Delivery::whole ? reply.body.size() : reply.length;
  if (!bodyless) out += "Content-Length: " + std::to_string(length) + "\r\n";
  out += "\r\n";
  if (!bodyless && !headRequest) out += reply.body;
  return out;
}

// Sends the reply as its delivery says; false once the connection is to be closed.
bool sendReply(Channel& channel, std::string& buffer, const CannedReply& reply, bool headRequest) {
  switch (reply.delivery) {
    case CannedReply::Delivery::whole:
      return channel.write(formatReply(reply, headRequest));
    case CannedReply::Delivery::cut:
      channel.write(formatReply(reply, headRequest));
      return false;
    case CannedReply::Delivery::streamed: {
      if (!channel.write(formatReply(reply, headRequest))) return false;
      if (headRequest) return true;
      // Pads the body with blanks up to the announced length without holding it all in memory.
      // With a body of 10 bytes and a length of 100000, blocks of 65536 and 34454 follow. A body
      // that already reaches the length gets none.
      const std::string blanks(std::size_t{1} << 16, ' ');
      for (std::size_t sent = reply.body.size(); sent < reply.length;) {
        const std::size_t n = std::min(blanks.size(), reply.length - sent);
        if (!channel.write(std::string_view(blanks).substr(0, n))) return false;
        sent += n;
      }
      return true;
    }
    // Sends nothing and discards what arrives until the client hangs up or the destructor shuts
    // the socket down, so a client's own timeout can run out.
    case CannedReply::Delivery::silent:
      while (channel.readMore(buffer)) buffer.clear();
      return false;
  }
  return false;
}

}  // namespace

// Names compare without regard to case and the first match wins. nullopt means the header is
// absent, unlike an empty value. Equal sizes are checked first, so a mere prefix does not match.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) return value;
  }
  return std::nullopt;
}

FakeHttpServer::FakeHttpServer() { start(); }

// A failure to load is reported as a test failure but the server still starts, because the
// destructor expects a thread to join.
FakeHttpServer::FakeHttpServer(const TestCA& ca) : tls_(std::make_unique<Tls>()) {
  tls_->context = SSL_CTX_new(TLS_server_method());
  const bool loaded = tls_->context != nullptr &&
                      SSL_CTX_use_certificate_chain_file(tls_->context, ca.serverCertFile().c_str()) == 1 &&
                      SSL_CTX_use_PrivateKey_file(tls_->context, ca.serverKeyFile().c_str(), SSL_FILETYPE_PEM) == 1;
  EXPECT_TRUE(loaded) << "TLS server could not load " << ca.serverCertFile();
  start();
}

FakeHttpServer::FakeHttpServer(const TestCA& ca, ClientCertificate) : tls_(std::make_unique<Tls>()) {
  tls_->context = SSL_CTX_new(TLS_server_method());
  const bool loaded = tls_->context != nullptr &&
                      SSL_CTX_use_certificate_chain_file(tls_->context, ca.serverCertFile().c_str()) == 1 &&
                      SSL_CTX_use_PrivateKey_file(tls_->context, ca.serverKeyFile().c_str(), SSL_FILETYPE_PEM) == 1 &&
                      SSL_CTX_load_verify_locations(tls_->context, ca.caFile().c_str(), nullptr) == 1;
  EXPECT_TRUE(loaded) << "TLS server could not load " << ca.serverCertFile();
  // SSL_VERIFY_PEER alone would still admit a client that presents no certificate; the second flag
  // makes the handshake fail for it.
  if (loaded) SSL_CTX_set_verify(tls_->context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  start();
}

FakeHttpServer::FakeHttpServer(UnixSocket socket) : socketPath_(std::move(socket.path)) { start(); }

// Shared by all constructors: an empty socketPath_ selects TCP. A failure to listen is a non-fatal
// test failure, and the accept thread is started in any case.
void FakeHttpServer::start() {
  bool listening = false;
  if (socketPath_.empty()) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    listening = listenFd_ >= 0 && ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                ::listen(listenFd_, 64) == 0;
    // The port was left at zero in bind, so the kernel picked a free one; getsockname tells which.
    socklen_t length = sizeof address;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = listening ? ntohs(address.sin_port) : 0;
    EXPECT_TRUE(listening) << "fake HTTP server could not listen on 127.0.0.1";
  } else {
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    listening = listenFd_ >= 0 && socketPath_.size() < sizeof address.sun_path;
    if (listening) {
      std::memcpy(address.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
      listening = ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                  ::listen(listenFd_, 64) == 0;
    }
    EXPECT_TRUE(listening) << "fake HTTP server could not listen on " << socketPath_ << ": " << std::strerror(errno);
  }
  // A byte written to this pipe ends the poll in acceptLoop().
  EXPECT_EQ(::pipe2(wakeFds_, O_CLOEXEC), 0);
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

FakeHttpServer::~FakeHttpServer() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    // Makes blocked reads return, so that the connection threads finish. The lock must be free
    // again before the joins, since those threads take it on their way out.
    for (int fd : connectionFds_) ::shutdown(fd, SHUT_RDWR);
  }
  (void)!::write(wakeFds_[1], "x", 1);
  acceptThread_.join();
  // The accept thread has ended, so the list no longer grows and can be walked without the lock.
  for (auto& connection : connections_) connection.join();
  ::close(listenFd_);
  ::close(wakeFds_[0]);
  ::close(wakeFds_[1]);
  if (!socketPath_.empty()) ::unlink(socketPath_.c_str());
}

void FakeHttpServer::acceptLoop() {
  while (true) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // The wake pipe is looked at first, so connections still waiting at shutdown are not accepted.
    if (fds[1].revents != 0) return;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Small replies go out at once instead of being held back to be merged; the option exists for
    // TCP only.
    if (socketPath_.empty()) {
      const int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    std::lock_guard lock(mu_);
    // A connection accepted while the destructor ran missed its shutdown pass; serving it could
    // block the join.
    if (stopping_) {
      ::close(fd);
      return;
    }
    ++accepted_;
    // Listed before its thread starts and under the same lock, so that serve() finds the entry
    // when it removes it.
    connectionFds_.push_back(fd);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

void FakeHttpServer::serve(int fd) {
  // A client that hangs up while a TLS reply is written must not end the test program.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

  sockaddr_in peer{};  // stays zero on a unix socket
  if (socketPath_.empty()) {
    socklen_t peerLength = sizeof peer;
    ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength);
  }
  {
    // The inner block ends the channel before the descriptor is closed, because its destructor may
    // still send the TLS close notice.
    Channel channel(fd, tls_ ? tls_->context : nullptr);
    std::string buffer;
    while (!channel.failed()) {
      std::size_t headEnd;
      while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
        // This leaves just the inner loop, so the test below tells a complete head from a stream
        // that ended early.
        if (!channel.readMore(buffer)) break;
      }
      if (headEnd == std::string::npos) break;
      RecordedRequest request;
      request.remotePort = ntohs(peer.sin_port);
      if (!parseHead(std::string_view(buffer).substr(0, headEnd), request)) break;
      buffer.erase(0, headEnd + 4);
      // A missing or non-numeric length counts as 0, as from_chars leaves the value alone when it
      // fails.
      const std::string announced = request.header("Content-Length").value_or("0");
      std::size_t length = 0;
      std::from_chars(announced.data(), announced.data() + announced.size(), length);
      while (buffer.size() < length) {
        if (!channel.readMore(buffer)) break;
      }
      if (buffer.size() < length) break;
      request.body = buffer.substr(0, length);
      // Whatever follows the body stays in the buffer as the start of the next request on this
      // connection.
      buffer.erase(0, length);

      const CannedReply reply = answer(request);
      // Sleeps in this connection's thread without the lock, so other connections are answered
      // meanwhile.
      if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
      if (!sendReply(channel, buffer, reply, request.method == "HEAD")) break;
      const auto connection = request.header("Connection");
      if (connection && strcasecmp(connection->c_str(), "close") == 0) break;
    }
  }
  std::lock_guard lock(mu_);
  // Removal and close happen under one lock; otherwise the destructor could shut down a number
  // that has since been given to another socket.
  std::erase(connectionFds_, fd);
  ::close(fd);
}

// Picks the reply in a fixed order: the queue for this method and path, then the handler for them,
// then the catch-all, then a 404. The request is recorded first, so observers and handlers find it
// in requests(). The query plays no part in the lookup.
CannedReply FakeHttpServer::answer(const RecordedRequest& request) {
  Observer observer;
  {
    std::lock_guard lock(mu_);
    requests_.push_back(request);
    observer = observer_;
  }
  // Observers and handlers are called outside the lock so that they may look at requests().
  if (observer) observer(request);
  Handler handler;
  {
    std::lock_guard lock(mu_);
    const auto key = std::make_pair(request.method, request.path);
    if (auto queue = queues_.find(key); queue != queues_.end() && !queue->second.empty()) {
      CannedReply reply = std::move(queue->second.front());
      queue->second.pop_front();
      return reply;
    }
    if (auto found = handlers_.find(key); found != handlers_.end()) {
      handler = found->second;
    } else {
      handler = otherwise_;
    }
  }
  if (handler) return handler(request);
  return CannedReply(404, "404 page not found\n").type("text/plain; charset=utf-8");
}

// Replaces an earlier handler for the same method and path. Replies still queued for them go
// first.
void FakeHttpServer::on(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(mu_);
  handlers_[{std::move(method), std::move(path)}] = std::move(handler);
}

void FakeHttpServer::reply(std::string method, std::string path, CannedReply reply) {
  on(std::move(method), std::move(path), [reply](const RecordedRequest&) { return reply; });
}

// Each queued reply is used once, in the order added; when they run out, the handler for the same
// key answers again.
void FakeHttpServer::enqueue(std::string method, std::string path, CannedReply reply) {
  std::lock_guard lock(mu_);
  queues_[{std::move(method), std::move(path)}].push_back(std::move(reply));
}

// Plays the replies in order and then repeats the last: A, B, C gives A, B, C, C and so on. It
// works by queueing all but the last, which becomes the handler. Earlier replies for the key are
// dropped, so an empty list leaves it to the catch-all or the 404.
void FakeHttpServer::script(std::string method, std::string path, std::vector<CannedReply> replies) {
  std::lock_guard lock(mu_);
  const auto key = std::make_pair(std::move(method), std::move(path));
  handlers_.erase(key);
  std::deque<CannedReply>& queue = queues_[key];
  queue.assign(std::make_move_iterator(replies.begin()), std::make_move_iterator(replies.end()));
  if (queue.empty()) return;
  handlers_[key] = [last = std::move(queue.back())](const RecordedRequest&) { return last; };
  queue.pop_back();
}

void FakeHttpServer::otherwise(Handler handler) {
  std::lock_guard lock(mu_);
  otherwise_ = std::move(handler);
}

void FakeHttpServer::watch(Observer observer) {
  std::lock_guard lock(mu_);
  observer_ = std::move(observer);
}

std::string FakeHttpServer::url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::vector<RecordedRequest> FakeHttpServer::requests(std::string_view path) const {
  std::vector<RecordedRequest> found;
  // The call returns a copy of the list, so the matches can be moved out of it. The comparison
  // ignores the query, which path does not contain.
  for (RecordedRequest& request : requests()) {
    if (request.path == path) found.push_back(std::move(request));
  }
  return found;
}

// Uses the target, so the query is included here: "GET /a?b=1".
std::vector<std::string> FakeHttpServer::requestLines() const {
  std::vector<std::string> lines;
  for (const RecordedRequest& request : requests()) lines.push_back(request.method + " " + request.target);
  return lines;
}

// Counts accepted connections, including those closed since and those whose TLS handshake failed.
// Two requests on one kept-alive connection count once.
int FakeHttpServer::connectionCount() const {
  std::lock_guard lock(mu_);
  return accepted_;
}

}  // namespace ostvane::testing
