#pragma once
// A fake HTTP/1.1 server for tests: listens on a free port of 127.0.0.1 (TCP_NODELAY on, so
// reused connections answer at once) or on a unix socket (the container engine's), in a
// background thread; keeps connections alive, records every request, and answers from the test's
// script. Stops and joins its threads when destroyed.
// It reads a request body whenever Content-Length announces one, a GET's too (the agent's
// check-in is a GET with a body), which is why it is not built on a server library.
//
//   ostvane::testing::FakeHttpServer server;
//   server.reply("POST", "/api/v1/agents/register", CannedReply(201, R"({"agent_id":"..."})"));
//   server.enqueue("GET", "/x", CannedReply(500));   // answered once, before any reply() or on()
//   server.on("GET", "/y", [](const RecordedRequest& r) { return CannedReply(200, r.query); });
//   server.script("GET", "/z", {CannedReply(401), CannedReply(200, "{}")});  // then 200 for ever
//   ... requests to server.url() + "/api/v1/agents/register" ...
//   server.requests()[0].header("Authorization")
//
// A request that nothing answers gets 404 with the body "404 page not found\n", unless
// otherwise() names another answer.
//
// It also misbehaves on purpose, as a broken server or network would:
//   CannedReply(200, R"({"commands":[{"id":)").cutShort(4096)   // part of what it announces
//   CannedReply::streamed(std::size_t{1} << 30)                  // 1 GiB, never in memory
//   CannedReply::silence()                                       // the request, and no answer

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace ostvane::testing {

class TestCA;

struct RecordedRequest {
  std::string method;
  std::string target;  // as sent: the path and the query
  std::string path;    // without the query
  std::string query;  // raw, without the '?'
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int remotePort = 0;  // the client's port: the same for requests over one reused connection

  // First header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

// CannedReply(201, R"({"id":"x"})").header("Location", "/y").after(std::chrono::seconds(2))
struct CannedReply {
  int status = 200;
  std::string reasonPhrase;  // sent after the status; empty: the standard phrase of the status
  std::string body;
  std::string contentType = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};  // waited before answering (for time limits)

  enum class Delivery {
    whole,     // the status, the headers and the body
    cut,       // announces `length` bytes, sends the body (fewer), then closes the connection
    streamed,  // announces `length` bytes: the body, then blanks up to them, as the peer reads
    silent,    // nothing at all, until the peer leaves or the server is destroyed
  };
  Delivery delivery = Delivery::whole;
  std::size_t length = 0;  // announced by cut and streamed replies

  CannedReply() = default;
  explicit CannedReply(int statusCode, std::string replyBody = {})
      : status(statusCode), body(std::move(replyBody)) {}
  CannedReply& header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  CannedReply& reason(std::string phrase) {
    reasonPhrase = std::move(phrase);
    return *this;
  }
  CannedReply& type(std::string value) {
    contentType = std::move(value);
    return *this;
  }
  CannedReply& after(std::chrono::milliseconds wait) {
    delay = wait;
    return *this;
  }
  // Announces `announced` bytes, sends the body alone and closes: a reply cut off midway.
  CannedReply& cutShort(std::size_t announced) {
    delivery = Delivery::cut;
    length = announced;
    return *this;
  }
  // 200 announcing `size` bytes of a command list, written in chunks as the peer reads them.
  static CannedReply streamed(std::size_t size) {
    CannedReply reply(200, R"({"commands":[)");
    reply.delivery = Delivery::streamed;
    reply.length = size;
    return reply;
  }
  // Takes the request and never answers.
  static CannedReply silence() {
    CannedReply reply;
    reply.delivery = Delivery::silent;
    return reply;
  }
};

class FakeHttpServer {
 public:
  using Handler = std::function<CannedReply(const RecordedRequest&)>;
  using Observer = std::function<void(const RecordedRequest&)>;
  struct UnixSocket {
    std::string path;  // must not exist yet; removed when the server is destroyed
  };

  FakeHttpServer();                            // plain HTTP on 127.0.0.1
  explicit FakeHttpServer(const TestCA& ca);   // HTTPS on 127.0.0.1 with the CA's server certificate
  enum class ClientCertificate { required };
  // HTTPS that completes the handshake only with a client certificate the CA signed.
  FakeHttpServer(const TestCA& ca, ClientCertificate);
  explicit FakeHttpServer(UnixSocket socket);  // plain HTTP on a unix socket
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  // The answer for every request with this method and path (a later call replaces it).
  void on(std::string method, std::string path, Handler handler);
  void reply(std::string method, std::string path, CannedReply reply);
  // Answers served once each, in order, before the handler of the same method and path.
  void enqueue(std::string method, std::string path, CannedReply reply);
  // These answers in order, the last one for every request after it; whatever was set for the
  // method and path before is dropped (and with no answers at all nothing is set).
  void script(std::string method, std::string path, std::vector<CannedReply> replies);
  // The answer for every request that nothing above answers, instead of 404.
  void otherwise(Handler handler);
  // Told of every request as it arrives, before it is answered (e.g. to log the order of events).
  void watch(Observer observer);

  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT", no trailing slash (TCP servers).
  std::string url() const;
  int port() const { return port_; }
  const std::string& socketPath() const { return socketPath_; }
  // Every request received so far, in order; or those to one path.
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests(std::string_view path) const;
  // "GET /_ping", ...: the method and target of every request so far.
  std::vector<std::string> requestLines() const;
  // Connections accepted so far (a client that reuses its connection makes one).
  int connectionCount() const;

 private:
  struct Tls;
  void start();
  void acceptLoop();
  void serve(int fd);
  CannedReply answer(const RecordedRequest& request);

  std::unique_ptr<Tls> tls_;
  std::string socketPath_;  // empty: TCP
  int listenFd_ = -1;
  int wakeFds_[2] = {-1, -1};  // written to on destruction to end the accept loop
  int port_ = 0;
  std::thread acceptThread_;
  mutable std::mutex mu_;
  bool stopping_ = false;
  std::vector<std::thread> connections_;
  std::vector<int> connectionFds_;
  int accepted_ = 0;
  std::map<std::pair<std::string, std::string>, Handler> handlers_;
  Handler otherwise_;
  Observer observer_;
  std::map<std::pair<std::string, std::string>, std::deque<CannedReply>> queues_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace ostvane::testing
