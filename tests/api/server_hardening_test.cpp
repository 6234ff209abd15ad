// Hostile and broken clients: requests the parser cannot hold, protocol errors,
// half-closed and half-sent connections, and a pool that cannot start a thread.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "eventloop/fiber.h"
#include "eventloop/loop_step.h"
#include "eventloop/outbound_sockets.h"
#include "httpserver/server.h"
#include "support/server_fixture.h"

namespace {

using apitest::RawConnection;
using apitest::RunningServer;
using namespace std::chrono_literals;

std::string statusLine(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

void expectHealthy(const RunningServer& srv) {
  auto res = srv.Client()->Get("/health");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

TEST(ServerHardening, HeadersTooLargeForTheParserAnswer431AndTheServerLivesOn) {
  RunningServer srv;
  struct Case {
    const char* name;
    std::string field;
  };
  std::string long_name(70 * 1024, 'n');
  long_name.append(": v");
  const std::vector<Case> cases = {
      {"value of 65,534 bytes", "X-Big: " + std::string(65534, 'v')},
      {"value of 100 KB", "X-Big: " + std::string(100 * 1024, 'v')},
      {"name of 70 KB", long_name},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection conn(srv.port);
    ASSERT_TRUE(conn.Send("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n" + c.field + "\r\n\r\n"));
    EXPECT_EQ(statusLine(conn.ReadAll()), "HTTP/1.1 431 Request Header Fields Too Large");
    expectHealthy(srv);
  }
}

TEST(ServerHardening, ProtocolErrorsGetAnAnswer) {
  RunningServer srv;
  struct Case {
    const char* name;
    std::string request;
    std::string status;
  };
  const std::vector<Case> cases = {
      {"bad chunk size", "POST /x HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"gzip transfer coding", "POST /x HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: gzip\r\n\r\nabc",
       "HTTP/1.1 501 Not Implemented"},
      {"gzip before chunked", "POST /x HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       "HTTP/1.1 501 Not Implemented"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection conn(srv.port);
    ASSERT_TRUE(conn.Send(c.request));
    EXPECT_EQ(statusLine(conn.ReadAll()), c.status);
  }
  expectHealthy(srv);
}

TEST(ServerHardening, AClientThatHalfClosesAfterItsRequestStillGetsTheReply) {
  RunningServer srv([](api::Server& s) {
    s.engine->GET("/slow", {[](httpserver::RequestContext& c) {
      platform::Context::Background().SleepFor(20ms);  // the hang-up watch sees the end of file first
      c.JSON(200, {{"done", !c.Context().Done()}});
    }});
  });
  int answered = 0;
  for (int i = 0; i < 20; ++i) {
    RawConnection conn(srv.port);
    ASSERT_TRUE(conn.Send("GET /slow HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
    conn.ShutdownWrite();
    std::string reply = conn.ReadAll();
    if (reply.starts_with("HTTP/1.1 200 OK") && reply.ends_with(R"({"done":true})")) ++answered;
  }
  EXPECT_EQ(answered, 20);
}

TEST(ServerHardening, HalfSentRequestsDoNotHoldUpTheShutdown) {
  for (std::string partial : {"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n",
                              "POST /api/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000\r\n\r\nx"}) {
    SCOPED_TRACE(partial);
    RunningServer srv;
    RawConnection half(srv.port);
    ASSERT_TRUE(half.Send(partial));
    expectHealthy(srv);  // the half-sent request has reached the server by now
    auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(srv.Stop(10s).has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  }
}

// An HttpServer over its own engine, for what the Server does not expose.
struct BareServer {
  explicit BareServer(eventloop::WorkerPool::Starter starter = {}, std::chrono::milliseconds head_limit = 30s,
                      std::function<void(httpserver::HttpServer&)> configure = {}) {
    engine.GET("/pooled", {[this](httpserver::RequestContext& c) {
      ran = true;
      c.JSON(200, {{"ok", true}});
    }});
    engine.Handle("GET", "/inline", {[](httpserver::RequestContext& c) { c.JSON(200, {{"ok", true}}); }}, {.run_inline = true});
    // Waits on the loop the way a chat waits for its provider, looking at its
    // context as often, for a minute at most.
    engine.POST("/waits", {[this](httpserver::RequestContext& c) {
                  for (int i = 0; i < 6000 && !c.Context().Done(); ++i) eventloop::SleepFor(c.Context(), 10ms);
                  if (c.Context().Done()) ++cancelled;
                  c.JSON(200, {{"ok", true}});
                }},
                {.on_loop = true});
    engine.POST("/parsed", {[](httpserver::RequestContext& c) {
                  bool handler_on_loop = eventloop::OnLoop();
                  auto body = c.Body();
                  bool parsed_on_loop = eventloop::OffLoopIfLarge(body->size(), [] { return eventloop::OnLoop(); });
                  c.JSON(200, {{"handler_on_loop", handler_on_loop}, {"parsed_on_loop", parsed_on_loop}});
                }},
                {.on_loop = true});
    http = std::make_unique<httpserver::HttpServer>(engine, std::move(starter));
    http->SetHeaderTimeout(head_limit);
    if (configure) configure(*http);
    EXPECT_TRUE(http->Listen("127.0.0.1:0").has_value());
    port = http->Port();
    runner = std::thread([this] { (void)http->Serve(); });
  }
  ~BareServer() {
    auto [ctx, cancel] = platform::Context::WithTimeout(platform::Context::Background(), 10s);
    (void)http->Shutdown(ctx);
    runner.join();
  }
  std::string get(const std::string& path) {
    RawConnection conn(port);
    conn.Send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    return conn.ReadAll();
  }

  httpserver::Engine engine;
  std::unique_ptr<httpserver::HttpServer> http;
  std::thread runner;
  int port = 0;
  std::atomic<bool> ran{false};
  std::atomic<int> cancelled{0};
};

TEST(ServerHardening, ARequestThePoolCannotTakeIsAnsweredBusyAndNeverRuns) {
  BareServer srv([](std::function<void()>) -> std::jthread { throw std::system_error(EAGAIN, std::generic_category()); });
  std::string reply = srv.get("/pooled");
  EXPECT_EQ(statusLine(reply), "HTTP/1.1 503 Service Unavailable");
  EXPECT_TRUE(reply.ends_with(R"({"error":"server busy"})")) << reply;
  EXPECT_EQ(statusLine(srv.get("/inline")), "HTTP/1.1 200 OK");
  EXPECT_FALSE(srv.ran.load());
}

TEST(ServerHardening, AConnectionWithoutARequestHeadInTimeIsClosed) {
  BareServer srv({}, 200ms);
  for (std::string partial : {"", "GET /inline HTTP/1.1\r\nHost: 127.0.0.1\r\n"}) {
    SCOPED_TRACE(partial);
    RawConnection conn(srv.port);
    ASSERT_TRUE(conn.Send(partial));
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(conn.ReadAll(), "");  // closed by the server, not by the 30 s receive limit
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  }
  EXPECT_EQ(statusLine(srv.get("/inline")), "HTTP/1.1 200 OK");
}

TEST(ServerHardening, SlowBodiesAreCutAndPastTheCapInlineRoutesStillAnswer) {
  BareServer srv({}, 30s, [](httpserver::HttpServer& http) {
    http.SetBodyTimeout(300ms);
    // Idle outbound connections left by earlier tests' transfers count against the cap too.
    http.SetMaxConnections(eventloop::OutboundSockets() + 3, 2);
  });
  const std::string trickle = "POST /pooled HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000\r\n\r\nx";
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < 3; ++i) {
    slow.push_back(std::make_unique<RawConnection>(srv.port));
    ASSERT_TRUE(slow.back()->Send(trickle));
  }
  // The cap is held: a spare connection still answers an inline route and refuses the rest.
  EXPECT_EQ(statusLine(srv.get("/inline")), "HTTP/1.1 200 OK");
  std::string refused = srv.get("/pooled");
  EXPECT_EQ(statusLine(refused), "HTTP/1.1 503 Service Unavailable");
  EXPECT_TRUE(refused.ends_with(R"({"error":"server busy"})")) << refused;
  EXPECT_FALSE(srv.ran.load());

  // The bodies never come: their connections are closed, not held.
  for (auto& conn : slow) {
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(conn->ReadAll(), "");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);  // closed by the server, not by the receive limit
  }
  slow.clear();
  // Served in full again once the slow ones are gone (their sessions end just after the close).
  bool served = false;
  for (auto until = std::chrono::steady_clock::now() + 30s; !served && std::chrono::steady_clock::now() < until;) {
    served = statusLine(srv.get("/pooled")) == "HTTP/1.1 200 OK";
    if (!served) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(served);
}

TEST(ServerHardening, AClientThatClosesWhileItsChainWaitsOnTheLoopCancelsIt) {
  BareServer srv;
  struct Case {
    const char* name;
    void (RawConnection::*hang_up)();
  };
  // A normal close (FIN) ends the wait as a reset does: nobody is left to read the answer.
  for (const Case& c : {Case{"close", &RawConnection::Close}, Case{"reset", &RawConnection::Reset}}) {
    SCOPED_TRACE(c.name);
    int before = srv.cancelled.load();
    RawConnection conn(srv.port);
    ASSERT_TRUE(conn.Send("POST /waits HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n"));
    (conn.*c.hang_up)();
    auto until = std::chrono::steady_clock::now() + 30s;
    while (srv.cancelled.load() == before && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(srv.cancelled.load(), before + 1);
  }
}

TEST(ServerHardening, ALargeBodyRunsOnTheLoopAndIsParsedOffIt) {
  BareServer srv;
  struct Case {
    std::size_t body_bytes;
    bool parsed_on_loop;
  };
  for (const Case& c : {Case{1000, true}, Case{eventloop::kLoopStepBytes + 1, false}, Case{270000, false}}) {
    SCOPED_TRACE(c.body_bytes);
    RawConnection conn(srv.port);
    ASSERT_TRUE(conn.Send(fmt::format("POST /parsed HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: {}\r\n\r\n{}",
                                      c.body_bytes, std::string(c.body_bytes, 'x'))));
    std::string reply = conn.ReadAll();
    ASSERT_EQ(statusLine(reply), "HTTP/1.1 200 OK");
    auto doc = nlohmann::json::parse(reply.substr(reply.find("\r\n\r\n") + 4));
    EXPECT_EQ(doc, (nlohmann::json{{"handler_on_loop", true}, {"parsed_on_loop", c.parsed_on_loop}}));
  }
}

TEST(ServerHardening, OutboundConnectionsCountAgainstTheConnectionCap) {
  // Idle outbound connections left by earlier tests' transfers count against the cap too.
  BareServer srv({}, 30s, [](httpserver::HttpServer& http) { http.SetMaxConnections(eventloop::OutboundSockets() + 3, 2); });
  for (int i = 0; i < 3; ++i) eventloop::OutboundSocketOpened();
  // Three waiting provider calls fill the cap: a new client gets a spare connection.
  std::string refused = srv.get("/pooled");
  EXPECT_EQ(statusLine(refused), "HTTP/1.1 503 Service Unavailable");
  EXPECT_TRUE(refused.ends_with(R"({"error":"server busy"})")) << refused;
  EXPECT_EQ(statusLine(srv.get("/inline")), "HTTP/1.1 200 OK");
  for (int i = 0; i < 3; ++i) eventloop::OutboundSocketClosed();
  EXPECT_EQ(statusLine(srv.get("/pooled")), "HTTP/1.1 200 OK");
}

TEST(ServerHardening, WorkThatFoundNoPoolThreadInTimeIsAnsweredBusy) {
  RunningServer srv([](api::Server& s) {
    s.engine->GET("/lookup", {[](httpserver::RequestContext&) { throw eventloop::ServerBusy(); }}, {.on_loop = true});
  });
  auto res = srv.Client()->Get("/lookup");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 503);
  EXPECT_EQ(res->body, R"({"error":"server busy"})");
  expectHealthy(srv);
}

}  // namespace
