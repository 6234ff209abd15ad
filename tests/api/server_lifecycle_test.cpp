#include <gtest/gtest.h>

#include <atomic>
#include <latch>

#include "api/provider_refresh.h"
#include "support/server_fixture.h"

namespace {

using apitest::RunningServer;
using namespace std::chrono_literals;

TEST(ServerLifecycleTest, ShutdownBeforeRunSucceedsAndRunThenRefuses) {
  auto server = api::NewServer(nullptr, nullptr, nullptr, nullptr);
  auto [ctx, cancel] = platform::Context::WithTimeout(platform::Context::Background(), 5s);
  EXPECT_TRUE(server->Shutdown(ctx).has_value());
  auto run = server->Run("127.0.0.1:0");
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().message(), "http: Server closed");
}

TEST(ServerLifecycleTest, RunFailsAtOnceWhenThePortIsTaken) {
  RunningServer first;
  auto second = api::NewServer(nullptr, nullptr, nullptr, nullptr);
  std::string addr = fmt::format("127.0.0.1:{}", first.port);
  auto run = second->Run(addr);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().message(), fmt::format("listen tcp {}: bind: address already in use", addr));
  auto bad = second->Run("no-port-here");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message().find("missing port"), std::string::npos);
}

TEST(ServerLifecycleTest, ShutdownWaitsForBackgroundTasks) {
  RunningServer srv;
  std::atomic<bool> task_saw_cancel{false};
  srv.server->Go([&](const platform::Context& ctx) {
    ctx.Wait();
    task_saw_cancel = true;
  });
  ASSERT_TRUE(srv.Stop(5s));
  EXPECT_TRUE(task_saw_cancel.load());
  ASSERT_FALSE(srv.run_result);
  EXPECT_EQ(srv.run_result.error().message(), "http: Server closed");
}

TEST(ServerLifecycleTest, ShutdownWaitsForAProviderListWriteAlreadyBegun) {
  RunningServer srv;
  auto deps = api::ProviderRefreshDeps::From(*srv.server);
  deps.writeGuard = {srv.server->ctx, srv.server->wg};
  ASSERT_TRUE(deps.writeGuard.Enter());  // a background refresh has begun a write
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    (void)srv.Stop(10s);
    stopped = true;
  });
  for (int i = 0; i < 10000 && !srv.server->ctx.Done(); ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(srv.server->ctx.Done());
  EXPECT_FALSE(deps.writeGuard.Enter());  // no write begins once the lifetime has ended
  EXPECT_FALSE(stopped.load());           // the one begun holds the shut-down back
  deps.writeGuard.Leave();
  stopper.join();
  EXPECT_TRUE(stopped.load());
}

TEST(ServerLifecycleTest, ShutdownLetsARequestInFlightFinish) {
  std::latch started(1);
  RunningServer srv([&](api::Server& s) {
    s.engine->GET("/slow", {[&](httpserver::RequestContext& c) {
      started.count_down();
      platform::Context::Background().SleepFor(300ms);
      c.JSON(200, {{"done", true}});
    }});
  });
  std::optional<httplib::Result> res;
  std::thread client([&] { res.emplace(srv.Client()->Get("/slow")); });
  started.wait();
  auto stopped = srv.Stop(10s);
  client.join();
  EXPECT_TRUE(stopped.has_value());
  ASSERT_TRUE(res && *res);
  EXPECT_EQ((*res)->status, 200);
  EXPECT_EQ((*res)->body, R"({"done":true})");
  EXPECT_EQ((*res)->get_header_value("Connection"), "close");
}

TEST(ServerLifecycleTest, ShutdownPastItsDeadlineCancelsAndWaitsForRequests) {
  std::latch started(1);
  std::atomic<bool> handler_done{false};
  std::string handler_saw;
  RunningServer srv([&](api::Server& s) {
    s.engine->GET("/stuck", {[&](httpserver::RequestContext& c) {
      started.count_down();
      c.Context().SleepFor(30s);
      // Unwinding takes a moment; Shutdown must not return before it ends.
      platform::Context::Background().SleepFor(100ms);
      handler_saw = c.Context().Err() ? c.Context().Err()->message() : "still live";
      handler_done = true;
    }});
  });
  std::thread client([&] { srv.Client()->Get("/stuck"); });
  started.wait();
  auto stopped = srv.Stop(200ms);
  EXPECT_TRUE(handler_done.load());
  EXPECT_EQ(handler_saw, "context canceled");
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(), "context deadline exceeded");
  client.join();
}

// The start-up promises an exit within the limit: requests are cancelled early
// enough to have unwound by then.
TEST(ServerLifecycleTest, ShutdownCancelsInTimeToEndWithinItsLimit) {
  std::latch started(1);
  RunningServer srv([&](api::Server& s) {
    s.engine->GET("/stuck", {[&](httpserver::RequestContext& c) {
      started.count_down();
      c.Context().SleepFor(60s);
    }});
  });
  std::thread client([&] { srv.Client()->Get("/stuck"); });
  started.wait();
  auto began = std::chrono::steady_clock::now();
  auto stopped = srv.Stop(5s);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(), "context deadline exceeded");
  client.join();
}

}  // namespace
