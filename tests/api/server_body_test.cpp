#include <gtest/gtest.h>

#include <stdexcept>

#include "httpserver/middleware.h"
#include "support/server_fixture.h"

namespace {

using apitest::RunningServer;

void bindBodyRoutes(api::Server& s) {
  s.engine->POST("/size", {[](httpserver::RequestContext& c) {
    auto body = c.Body();
    if (!body) {
      c.JSON(400, {{"error", body.error().message()}});
      return;
    }
    c.JSON(200, {{"size", body->size()}});
  }});
  s.engine->POST("/ignore", {[](httpserver::RequestContext& c) { c.JSON(200, {{"read", false}}); }});
}

TEST(ServerBodyTest, BodiesUpToTheLimitAreReadWhole) {
  RunningServer srv(bindBodyRoutes);
  struct Case {
    std::string path;
    std::size_t size;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"/size", 0, 200, R"({"size":0})"},
      {"/size", httpserver::kMaxBodyBytes, 200, fmt::format(R"({{"size":{}}})", httpserver::kMaxBodyBytes)},
      {"/size", httpserver::kMaxBodyBytes + 1, 400, R"({"error":"http: request body too large"})"},
      {"/ignore", httpserver::kMaxBodyBytes + 1, 200, R"({"read":false})"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(fmt::format("{} {}", tc.path, tc.size));
    auto res = srv.Client()->Post(tc.path, std::string(tc.size, 'x'), "application/octet-stream");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, tc.status);
    EXPECT_EQ(res->body, tc.body);
  }
  // The connection after an oversized body is gone, not the server.
  auto after = srv.Client()->Post("/size", "abc", "text/plain");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->body, R"({"size":3})");
}

TEST(ServerBodyTest, ExceptionsBecomeEmpty500AndServingGoesOn) {
  RunningServer srv([](api::Server& s) {
    s.engine->GET("/throws", {[](httpserver::RequestContext&) -> void { throw std::runtime_error("boom"); }});
    s.engine->GET("/throws-late", {[](httpserver::RequestContext& c) -> void {
      c.JSON(200, {{"partial", true}});
      throw 42;
    }});
    s.engine->GET("/throws-inline", {[](httpserver::RequestContext&) -> void { throw std::runtime_error("inline boom"); }},
                  {.run_inline = true});
  });
  auto client = srv.Client();
  for (int round = 0; round < 2; ++round) {
    for (const char* path : {"/throws", "/throws-inline"}) {
      SCOPED_TRACE(path);
      auto res = client->Get(path);
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 500);
      EXPECT_EQ(res->body, "");
    }
    auto late = client->Get("/throws-late");
    ASSERT_TRUE(late);
    EXPECT_EQ(late->status, 200);
    EXPECT_EQ(late->body, R"({"partial":true})");
  }
  auto health = client->Get("/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
}

}  // namespace
