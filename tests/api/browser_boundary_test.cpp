// The browser boundary: which pages and Host names reach the API at all.

#include <gtest/gtest.h>

#include "support/management_fixture.h"

namespace {

using nlohmann::json;

// Checks which browser origins and Host headers the running server lets through to the API. Each
// case is sent as real HTTP through the fixture, and the CORS headers, status and error text are
// checked. POST requests try to create a user, and a database count then shows whether a refused
// request still had an effect. One last test runs its own server on a wildcard address to check
// which Host values it accepts.
class BrowserBoundaryTest : public apitest::ManagementFixture {};

// The exact preflight header values are compared as whole strings, so order and spelling must
// match.
constexpr const char* kMethods = "GET,POST,PUT,DELETE,OPTIONS,PATCH";
constexpr const char* kHeaders =
    "Origin,Content-Type,Accept,Authorization,X-API-Key,X-Requested-With,X-Cloud-JWT,X-Cloud-Password,X-User-ID";

TEST_F(BrowserBoundaryTest, OriginsByMethod) {
  // The server's own address counts as same-origin, so it gets no CORS treatment at all.
  const std::string self = fmt::format("http://127.0.0.1:{}", running_->port);
  struct Case {
    std::string origin;
    bool console;  // answered with its own origin in the CORS headers
    bool refused;  // 403 "origin not allowed"
  };
  // Ports are matched exactly: 5173 is answered as a console origin while 5174 is refused, and the
  // literal origin "null" is refused.
  const Case cases[] = {
      {"", false, false},
      {self, false, false},
      {"velnora://localhost", true, false},
      {"http://localhost:5173", true, false},
      {"http://127.0.0.1:5173", true, false},
      {"http://evil.example", false, true},
      {"http://localhost:5174", false, true},
      {"null", false, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    for (const std::string method : {"OPTIONS", "GET", "POST"}) {
      SCOPED_TRACE(method + " from " + (c.origin.empty() ? "<none>" : c.origin));
      httplib::Headers headers;
      if (!c.origin.empty()) headers.emplace("Origin", c.origin);
      // Only POST changes state: creating a user lets the count at the end of the loop show
      // whether a refused request left any trace.
      std::string path = method == "POST" ? "/api/users" : "/health";
      std::string body;
      // The counter gives each request a unique username, so each successful POST adds exactly one
      // row to count.
      std::string name = fmt::format("visitor{}", ++n);
      if (method == "POST") {
        body = json{{"username", name}, {"email", name + "@example.test"}, {"password", "password-1"}}.dump();
      }
      auto r = CallAs(method, path, "", body, headers);
      // A missing Origin and the server's own origin are both treated as same-origin.
      const bool crossOrigin = !c.origin.empty() && c.origin != self;
      if (c.refused) {
        EXPECT_EQ(r.status, 403);
        EXPECT_EQ(r.Error(), "origin not allowed");
        EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), "");
      } else if (method == "OPTIONS" && crossOrigin) {
        EXPECT_EQ(r.status, 204);
        EXPECT_EQ(r.Header("Access-Control-Allow-Methods"), kMethods);
        EXPECT_EQ(r.Header("Access-Control-Allow-Headers"), kHeaders);
        EXPECT_EQ(r.Header("Access-Control-Max-Age"), "43200");
      } else if (method == "OPTIONS") {
        EXPECT_EQ(r.status, 404);  // no OPTIONS routes; nothing to answer a same-origin page
      } else {
        EXPECT_EQ(r.status, method == "POST" ? 201 : 200) << r.body;
        // Exposed headers appear only on cross-origin answers that were let through.
        EXPECT_EQ(r.Header("Access-Control-Expose-Headers"), crossOrigin ? "Content-Length,Content-Type" : "");
      }
      // Only console origins are echoed back, together with Vary: Origin. Credentials are never
      // allowed for any case.
      EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), c.console ? c.origin : "");
      EXPECT_EQ(r.Header("Vary"), c.console ? "Origin" : "");
      EXPECT_EQ(r.Header("Access-Control-Allow-Credentials"), "");
      if (method == "POST") {
        EXPECT_EQ(Scalar("SELECT COUNT(*) FROM users WHERE username = ?", name), c.refused ? "0" : "1");
      }
    }
  }
}

TEST_F(BrowserBoundaryTest, HostMustBeThisMachine) {
  struct Case {
    std::string host;
    bool allowed;
  };
  // Accepted: localhost in any case with or without a port, a loopback IPv4 address with a port,
  // and bracketed IPv6 loopback. Refused: foreign names, a name that only starts with loopback
  // digits, a private IPv4 address, a port with letters, and an unclosed bracket.
  const Case cases[] = {
      {"localhost:8080", true},    {"LOCALHOST", true},          {"127.0.0.1:1", true},
      {"[::1]:8080", true},        {"[::1]", true},              {"evil.example:8080", false},
      {"evil.example", false},     {"127.0.0.1.evil.example", false}, {"10.0.0.5:8080", false},
      {"localhost:80x", false},    {"[::1", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    for (const std::string method : {"GET", "POST"}) {
      SCOPED_TRACE(method + " Host " + c.host);
      std::string name = fmt::format("host-{}", ++n);
      std::string body = method == "POST" ? json{{"username", name},
                                                  {"email", name + "@example.test"},
                                                  {"password", "password-1"}}.dump()
                                          : "";
      auto r = CallAs(method, method == "POST" ? "/api/users" : "/health", "", body, {{"Host", c.host}});
      if (c.allowed) {
        EXPECT_EQ(r.status, method == "POST" ? 201 : 200);
      } else {
        EXPECT_EQ(r.status, 403);
        EXPECT_EQ(r.Error(), "host not allowed");
      }
      if (method == "POST") {
        // A refused Host must not create the user, so the check happens before the handler runs.
        EXPECT_EQ(Scalar("SELECT COUNT(*) FROM users WHERE username = ?", name), c.allowed ? "1" : "0");
      }
      // A console origin does not open a foreign Host.
      if (!c.allowed) {
        auto preflight = CallRaw("OPTIONS", "/health", "", std::nullopt, {{"Host", c.host}, {"Origin", "velnora://localhost"}});
        EXPECT_EQ(preflight.status, 403);
      }
    }
  }
}

// A server listening on the wildcard address accepts any IP literal, IPv4 or bracketed IPv6, as
// Host, plus localhost, but still refuses other names.
TEST(BrowserBoundary, WildcardListenHostAcceptsIPLiterals) {
  auto server = api::NewServer(nullptr, nullptr, nullptr, nullptr);
  std::promise<int> bound;
  auto port = bound.get_future();
  // Port 0 lets the system choose. The callback hands the bound port to the promise, and
  // port.get() blocks the client until the server listens.
  server->SetOnListening([&bound](int p) { bound.set_value(p); });
  std::thread runner([&] { (void)server->Run("0.0.0.0:0"); });
  httplib::Client client("127.0.0.1", port.get());
  for (const auto& [host, status] : std::vector<std::pair<std::string, int>>{
           {"192.168.1.20:8080", 200}, {"[fe80::1]:8080", 200}, {"evil.example", 403}, {"localhost", 200}}) {
    auto r = client.Get("/health", {{"Host", host}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, status) << host;
  }
  // Shutdown gets ten seconds to finish before the runner thread is joined.
  auto [ctx, cancel] = platform::Context::WithTimeout(platform::Context::Background(), std::chrono::seconds(10));
  (void)server->Shutdown(ctx);
  runner.join();
}

}  // namespace
