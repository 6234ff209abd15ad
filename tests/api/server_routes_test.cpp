/*
 * Starts a real server for each test and checks what its router answers outside any feature
 * handler. It covers the open health check, the JSON 404 under the API prefix, the console index
 * with Last-Modified caching for all other paths, and trailing-slash redirects. Two tests pass a
 * hook that adds a route to the engine before the server runs.
 */
#include <gtest/gtest.h>

#include "support/server_fixture.h"
#include "support/temp_dir.h"

namespace {

using apitest::RunningServer;

TEST(ServerRoutesTest, HealthAnswersWithoutCredentials) {
  RunningServer srv;
  auto res = srv.Client()->Get("/health");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, R"({"status":"ok"})");
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
}

TEST(ServerRoutesTest, UnmatchedApiPathsAnswerJsonNotFound) {
  // Any path starting with the lower-case text "/api" counts, "/apix" and the bare "/api"
  // included, while "/API" in the next test does not. A GET on a path registered only for POST
  // gets the same JSON 404.
  RunningServer srv([](api::Server& s) { s.engine->POST("/api/post-only", {[](httpserver::RequestContext& c) { c.Status(200); }}); });
  auto client = srv.Client();
  for (const char* path : {"/api/no-such-route", "/apix", "/api", "/api/post-only", "/api/auth/login"}) {
    SCOPED_TRACE(path);
    auto res = client->Get(path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
    EXPECT_EQ(res->body, R"({"error":"Not found"})");
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
  }
}

TEST(ServerRoutesTest, OtherPathsServeTheConsoleIndex) {
  testsupport::TempDir dir;
  // The working directory is an empty temporary folder, and frontend/dist/index.html is looked up
  // relative to it. At first it is absent, which gives the plain-text 404.
  testsupport::ScopedCwd cwd(dir.path());
  RunningServer srv;
  auto client = srv.Client();

  for (const char* path : {"/", "/settings", "/API", "/assets/app.js"}) {
    SCOPED_TRACE(path);
    auto res = client->Get(path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
    EXPECT_EQ(res->body, "404 page not found\n");
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  }

  // The index is written after the server has started and is then served, so it is read at request
  // time rather than at start-up.
  std::filesystem::create_directories(dir / "frontend/dist");
  testsupport::WriteFile(dir / "frontend/dist/index.html", "<html>console</html>");
  std::string modified;
  for (const char* path : {"/", "/settings", "/assets/app.js"}) {
    SCOPED_TRACE(path);
    auto res = client->Get(path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "<html>console</html>");
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
    modified = res->get_header_value("Last-Modified");
    EXPECT_FALSE(modified.empty());
  }

  // Sending back the Last-Modified value gives 304 with an empty body, while a much older date
  // gives the full page again.
  auto unchanged = client->Get("/", {{"If-Modified-Since", modified}});
  ASSERT_TRUE(unchanged);
  EXPECT_EQ(unchanged->status, 304);
  EXPECT_EQ(unchanged->body, "");
  auto stale = client->Get("/", {{"If-Modified-Since", "Mon, 01 Jan 2001 00:00:00 GMT"}});
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->status, 200);
}

TEST(ServerRoutesTest, TrailingSlashRedirects) {
  RunningServer srv([](api::Server& s) {
    s.engine->GET("/api/things", {[](httpserver::RequestContext& c) { c.JSON(200, nlohmann::json::array()); }});
  });
  auto client = srv.Client();
  auto get = client->Get("/api/things/");
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 301);
  EXPECT_EQ(get->get_header_value("Location"), "/api/things");
  // GET is redirected with 301, but POST gets 307 so that a client repeats the same method and
  // body. The POST path is not among the routes this test adds.
  auto post = client->Post("/api/keys/", "{}", "application/json");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 307);
  EXPECT_EQ(post->get_header_value("Location"), "/api/keys");
}

}  // namespace
