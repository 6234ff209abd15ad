#include <gtest/gtest.h>

#include "httpserver/engine.h"

namespace {

httpserver::HandlerFunc answer(std::string name) {
  return [name](httpserver::RequestContext& c) {
    std::string out = name;
    for (const char* p : {"id", "model_id", "path"}) {
      if (!c.Param(p).empty()) out += fmt::format(" {}={}", p, c.Param(p));
    }
    c.String(200, out);
  };
}

httpserver::RequestContext run(const httpserver::Engine& e, std::string method, std::string target) {
  httpserver::IncomingRequest in;
  in.method = std::move(method);
  std::size_t q = target.find('?');
  in.raw_path = target.substr(0, q);
  if (q != std::string::npos) in.raw_query = target.substr(q + 1);
  in.path = httpserver::PathUnescape(in.raw_path);
  httpserver::RequestContext c(std::move(in), platform::Context::Background());
  e.Prepare(c);
  c.Run();
  return c;
}

TEST(EngineTest, MatchesRoutesByMethodAndPath) {
  httpserver::Engine e;
  e.NoRoute({[](httpserver::RequestContext& c) { c.String(404, "none"); }});
  auto users = e.Group("/api/users");
  users.GET("/:id", {answer("user")});
  users.GET("/:id/custom-models/:model_id", {answer("custom")});
  users.POST("/:id/custom-models/validate", {answer("validate")});
  users.GET("/me/stats", {answer("me-stats")});
  users.GET("/:id/stats", {answer("stats")});
  e.GET("/files/*path", {answer("files")});
  e.POST("/api/keys", {answer("keys")});

  struct Case {
    std::string method, target;
    int status;
    std::string body, location;
  };
  const Case cases[] = {
      {"GET", "/api/users/alice", 200, "user id=alice", ""},
      {"GET", "/api/users/al%20ice", 200, "user id=al ice", ""},
      {"GET", "/api/users/me/stats", 200, "me-stats", ""},  // static wins
      {"GET", "/api/users/bob/stats", 200, "stats id=bob", ""},
      {"GET", "/api/users/bob/custom-models/m1", 200, "custom id=bob model_id=m1", ""},
      {"GET", "/api/users/bob/custom-models/validate", 200, "custom id=bob model_id=validate", ""},
      {"POST", "/api/users/bob/custom-models/validate", 200, "validate id=bob", ""},
      {"GET", "/files/a/b.txt", 200, "files path=/a/b.txt", ""},
      // An id holding "/" is one segment while encoded, and its parameter is decoded.
      {"GET", "/api/users/bob/custom-models/ollama%2Fllama3:8b", 200, "custom id=bob model_id=ollama/llama3:8b", ""},
      {"GET", "/files/a%2Fb/c%20d.txt", 200, "files path=/a/b/c d.txt", ""},
      {"GET", "/api/users", 404, "none", ""},
      {"GET", "/api/users//stats", 404, "none", ""},
      {"POST", "/api/users/alice", 404, "none", ""},  // no 405
      {"GET", "/api/users/alice/", 301, "", "/api/users/alice"},
      {"GET", "/api/users/alice/?x=1", 301, "", "/api/users/alice?x=1"},
      {"POST", "/api/keys/", 307, "", "/api/keys"},
      {"GET", "/files", 301, "", "/files/"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.method + " " + tc.target);
    auto c = run(e, tc.method, tc.target);
    EXPECT_EQ(c.StatusCode(), tc.status);
    if (tc.location.empty()) {
      EXPECT_EQ(c.ResponseBody(), tc.body);
    } else {
      EXPECT_EQ(c.ResponseHeader("Location"), tc.location);
    }
  }
}

TEST(EngineTest, MiddlewareRunsInOrderAndCanAbort) {
  httpserver::Engine e;
  std::string trace;
  e.Use([&](httpserver::RequestContext& c) {
    trace += "a<";
    c.Next();
    trace += ">a";
  });
  auto guarded = e.Group("/g", {[&](httpserver::RequestContext& c) {
                           trace += "g";
                           if (c.Query("deny")) c.AbortWithStatusJSON(401, {{"error", "no"}});
                           c.Set("user_id", std::string("default"));
                         }});
  guarded.GET("/x", {[&](httpserver::RequestContext& c) {
    trace += "h";
    c.String(200, *c.GetAs<std::string>("user_id"));
  }});

  auto ok = run(e, "GET", "/g/x");
  EXPECT_EQ(trace, "a<gh>a");
  EXPECT_EQ(ok.ResponseBody(), "default");

  trace.clear();
  auto denied = run(e, "GET", "/g/x?deny=1");
  EXPECT_EQ(trace, "a<g>a");
  EXPECT_EQ(denied.StatusCode(), 401);
  EXPECT_EQ(denied.ResponseBody(), R"({"error":"no"})");
}

TEST(EngineTest, AContextWithoutTransportRecordsTheReply) {
  httpserver::Engine e;
  e.GET("/events", {[](httpserver::RequestContext& c) {
    c.SetHeader("Content-Type", "text/event-stream");
    c.Write("data: a\n\n");
    EXPECT_TRUE(c.Flush());
    c.Write("data: [DONE]\n\n");
    EXPECT_TRUE(c.Flush());
  }});
  auto c = run(e, "GET", "/events");
  EXPECT_EQ(c.StatusCode(), 200);
  EXPECT_EQ(c.ResponseHeader("content-type"), "text/event-stream");
  EXPECT_EQ(c.ResponseBody(), "data: a\n\ndata: [DONE]\n\n");
}

}  // namespace
