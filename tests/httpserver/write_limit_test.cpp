// A streamed reply whose client stops reading: once a part cannot be written
// within the limit the connection is closed and the handler sees its client
// gone, instead of holding the stream (and its thread or fiber) for ever.

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "httpserver/engine.h"
#include "httpserver/server.h"

namespace {

using namespace std::chrono_literals;

// A client that sends its request and then never reads a byte.
int requestAndStopReading(int port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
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

TEST(StreamWriteLimit, AClientThatStopsReadingIsCutOffAndItsHandlerLearnsIt) {
  std::promise<bool> ended;  // true once a flush failed
  httpserver::Engine engine;
  engine.GET("/stream", {[&](httpserver::RequestContext& c) {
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
  httpserver::HttpServer http(engine);
  http.SetStreamWriteTimeout(300ms);
  ASSERT_TRUE(http.Listen("127.0.0.1:0").has_value());
  std::thread runner([&] { (void)http.Serve(); });

  int fd = requestAndStopReading(http.Port(), "GET /stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_GE(fd, 0);
  auto outcome = ended.get_future();
  // Two hundred times the limit: a wait this long means the limit did not hold.
  bool cut_off = outcome.wait_for(60s) == std::future_status::ready;
  EXPECT_TRUE(cut_off);
  ::close(fd);

  auto [ctx, cancel] = platform::Context::WithTimeout(platform::Context::Background(), 10s);
  EXPECT_TRUE(http.Shutdown(ctx).has_value());
  runner.join();
  if (cut_off) EXPECT_TRUE(outcome.get());
}

}  // namespace
