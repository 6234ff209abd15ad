// Clients that stop reading: once a write of the reply, plain or streamed,
// moves no byte within the limit the connection is closed and the request
// behind it is let go (a streaming handler sees its client gone), instead of
// holding the reply, and its thread or fiber, for ever. A reader that keeps
// taking bytes, however slowly, is never cut.

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "httpserver/engine.h"
#include "httpserver/server.h"

namespace {

using namespace std::chrono_literals;

// A connection that has sent its request. Its fixed receive buffer (no
// growth) bounds what the client's side takes off the server's hands.
int sendRequest(int port, const std::string& request, int receive_buffer) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A client that sends its request and then never reads a byte.
int requestAndStopReading(int port, const std::string& request) { return sendRequest(port, request, 4096); }

// Everything the server sends until it closes the connection.
std::string readToEnd(int fd) {
  std::string got;
  char buf[64 * 1024];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  return got;
}

// A server with a short write limit, serving until the test ends.
struct LimitedServer {
  explicit LimitedServer(std::chrono::milliseconds limit) : http(engine) { http.SetWriteTimeout(limit); }
  void start() {
    ASSERT_TRUE(http.Listen("127.0.0.1:0").has_value());
    runner = std::thread([this] { (void)http.Serve(); });
  }
  ~LimitedServer() {
    if (!runner.joinable()) return;
    auto [ctx, cancel] = platform::Context::WithTimeout(platform::Context::Background(), 10s);
    EXPECT_TRUE(http.Shutdown(ctx).has_value());
    runner.join();
  }

  httpserver::Engine engine;
  httpserver::HttpServer http;
  std::thread runner;
};

TEST(StreamWriteLimit, AClientThatStopsReadingIsCutOffAndItsHandlerLearnsIt) {
  std::promise<bool> ended;  // true once a flush failed
  LimitedServer server(300ms);
  server.engine.GET("/stream", {[&](httpserver::RequestContext& c) {
    c.SetHeader("Content-Type", "text/event-stream");
    c.Status(200);
    const std::string part(64 * 1024, 'x');
    bool flushed = true;
    // Bounded far past what the socket buffers of both ends hold.
    for (int i = 0; i < 16384 && flushed; ++i) {
      c.Write(part);
      flushed = c.Flush();
    }
    ended.set_value(!flushed);
  }});
  server.start();

  int fd = requestAndStopReading(server.http.Port(), "GET /stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_GE(fd, 0);
  auto outcome = ended.get_future();
  // Two hundred times the limit: a wait this long means the limit did not hold.
  bool cut_off = outcome.wait_for(60s) == std::future_status::ready;
  EXPECT_TRUE(cut_off);
  ::close(fd);
  if (cut_off) EXPECT_TRUE(outcome.get());
}

TEST(WriteLimit, APlainReplyNeverReadIsCutAndItsRequestLetGo) {
  constexpr std::size_t kReply = 64 << 20;  // far past what the socket buffers of both ends hold
  std::promise<std::weak_ptr<int>> handled;  // its value lives as long as the server holds the request
  LimitedServer server(300ms);
  server.engine.GET("/big", {[&](httpserver::RequestContext& c) {
    auto held = std::make_shared<int>(0);
    c.Set("held", held);
    handled.set_value(held);
    c.Data(200, "application/octet-stream", std::string(kReply, 'z'));
  }});
  server.start();

  int fd = requestAndStopReading(server.http.Port(), "GET /big HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_GE(fd, 0);
  // Two hundred times the limit: a wait this long means the limit did not hold.
  auto give_up = std::chrono::steady_clock::now() + 60s;
  auto handler_ran = handled.get_future();
  ASSERT_EQ(handler_ran.wait_until(give_up), std::future_status::ready);
  std::weak_ptr<int> request_held = handler_ran.get();
  while (!request_held.expired() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(request_held.expired());
  // What was on its way still arrives, and then the end: the reply was cut short.
  std::string got = readToEnd(fd);
  ::close(fd);
  EXPECT_LT(got.size(), kReply);
}

// A reader that takes its reply at a steady pace, far longer in all than the
// limit, but never pausing for long; the reply is one write either way.
TEST(WriteLimit, ASteadySlowReaderIsNeverCutAndGetsEveryByte) {
  constexpr std::size_t kReply = 32 << 20;
  constexpr double kBytesPerSecond = 16e6;  // two seconds for the whole reply
  const std::string body(kReply, 'z');
  LimitedServer server(1s);
  server.engine.GET("/plain", {[&](httpserver::RequestContext& c) { c.Data(200, "application/octet-stream", body); }});
  server.engine.GET("/part", {[&](httpserver::RequestContext& c) {
    c.SetHeader("Content-Type", "text/event-stream");
    c.Status(200);
    c.Write(body);
    c.Flush();
  }});
  server.start();

  struct Case {
    const char* path;
    std::string ending;  // how a complete reply ends
  };
  for (const Case& test : {Case{"/plain", body}, Case{"/part", body + "\r\n0\r\n\r\n"}}) {
    SCOPED_TRACE(test.path);
    int fd = sendRequest(server.http.Port(),
                         std::string("GET ") + test.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
                         256 * 1024);
    ASSERT_GE(fd, 0);
    std::string got;
    char buf[64 * 1024];
    auto started = std::chrono::steady_clock::now();
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
      got.append(buf, static_cast<std::size_t>(n));
      std::this_thread::sleep_until(started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                  std::chrono::duration<double>(got.size() / kBytesPerSecond)));
    }
    ::close(fd);
    EXPECT_TRUE(got.ends_with(test.ending)) << got.size() << " bytes arrived";
  }
}

}  // namespace
