#include <gtest/gtest.h>

#include <atomic>
#include <latch>

#include "support/server_fixture.h"

namespace {

using apitest::RunningServer;
using namespace std::chrono_literals;

// A gate that handlers wait on; opening it (or a 30 s safety limit) lets them go.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int waiting = 0;
  bool Wait() {
    std::unique_lock lock(mu);
    ++waiting;
    cv.notify_all();
    return cv.wait_for(lock, 30s, [&] { return open; });
  }
  void WaitForWaiters(int n) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, 30s, [&] { return waiting >= n; });
  }
  void Open() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
};

TEST(ServerConcurrencyTest, HealthAnswersWhileManySlowRequestsBlock) {
  Gate gate;
  RunningServer srv([&](api::Server& s) {
    s.engine->GET("/slow", {[&](httpserver::RequestContext& c) {
      gate.Wait();
      c.JSON(200, {{"slow", true}});
    }});
  });
  constexpr int kSlow = 100;
  std::vector<std::thread> clients;
  std::atomic<int> ok{0};
  for (int i = 0; i < kSlow; ++i) {
    clients.emplace_back([&] {
      auto res = srv.Client()->Get("/slow");
      if (res && res->status == 200) ++ok;
    });
  }
  gate.WaitForWaiters(kSlow);
  {
    std::lock_guard lock(gate.mu);
    EXPECT_EQ(gate.waiting, kSlow);
  }
  auto health = srv.Client()->Get("/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  gate.Open();
  for (auto& t : clients) t.join();
  EXPECT_EQ(ok.load(), kSlow);
}

TEST(ServerConcurrencyTest, ClientHangUpCancelsTheRequestContext) {
  std::promise<std::string> seen;
  std::latch started(1);
  RunningServer srv([&](api::Server& s) {
    s.engine->GET("/wait", {[&](httpserver::RequestContext& c) {
      started.count_down();
      c.Context().SleepFor(30s);
      auto err = c.Context().Err();
      seen.set_value(err ? err->message() : "not cancelled");
    }});
  });

  apitest::RawConnection conn(srv.port);
  ASSERT_TRUE(conn.Send("GET /wait HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  started.wait();
  conn.Reset();
  EXPECT_EQ(seen.get_future().get(), "context canceled");
}

TEST(ServerConcurrencyTest, StreamedChunksReachTheClientAsTheyAreFlushed) {
  Gate second;
  std::atomic<bool> first_arrived_alone{false};
  RunningServer srv([&](api::Server& s) {
    s.engine->GET("/events", {[&](httpserver::RequestContext& c) {
      c.SetHeader("Content-Type", "text/event-stream");
      c.SetHeader("Cache-Control", "no-cache");
      c.SetHeader("Connection", "keep-alive");
      c.SetHeader("Transfer-Encoding", "chunked");
      c.Status(200);
      c.Write("data: one\n\n");
      c.Flush();
      first_arrived_alone = second.Wait();  // only the client's receipt of the first event opens this
      c.Write("data: two\n\n");
      c.Flush();
      c.Write("data: [DONE]\n\n");
    }});
  });
  std::string received;
  httplib::Headers response_headers;
  auto client = srv.Client();
  auto res = client->Get(
      "/events",
      [&](const httplib::Response& r) {
        response_headers = r.headers;
        return true;
      },
      [&](const char* data, size_t n) {
        received.append(data, n);
        if (received == "data: one\n\n") second.Open();
        return true;
      });
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_TRUE(first_arrived_alone.load());
  EXPECT_EQ(received, "data: one\n\ndata: two\n\ndata: [DONE]\n\n");
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/event-stream");
  EXPECT_EQ(res->get_header_value("Transfer-Encoding"), "chunked");
  // The connection is still good for another request.
  auto health = client->Get("/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
}

TEST(ServerConcurrencyTest, RawRequestsOnOneConnection) {
  RunningServer srv;
  struct Case {
    std::string name, sent;
    std::vector<std::string> expected;  // in order in what comes back
  };
  const Case cases[] = {
      {"pipelined requests are answered in order",
       "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nGET /api/x HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
       {"HTTP/1.1 200 OK", R"({"status":"ok"})", "HTTP/1.1 404 Not Found", R"({"error":"Not found"})"}},
      {"a malformed request line", "GARBAGE\r\n\r\n", {"HTTP/1.1 400 Bad Request", "400 Bad Request"}},
      {"HTTP/1.0 closes after the reply", "GET /health HTTP/1.0\r\n\r\n", {"HTTP/1.0 200 OK", R"({"status":"ok"})"}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    apitest::RawConnection conn(srv.port);
    ASSERT_TRUE(conn.Send(tc.sent));
    std::string got = conn.ReadAll();
    std::size_t at = 0;
    for (const auto& piece : tc.expected) {
      std::size_t found = got.find(piece, at);
      EXPECT_NE(found, std::string::npos) << piece << " in " << got;
      if (found != std::string::npos) at = found + piece.size();
    }
  }
}

}  // namespace
