#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "llm/http_client.h"
#include "support/fake_provider.h"

namespace {

using testsupport::FakeProvider;
using testsupport::FakeReply;

TEST(HttpClient, ReusesTheConnectionAcrossCalls) {
  FakeProvider fake;
  fake.OnAny(FakeReply::Text("ok", 200));
  llm::HttpClient client({std::chrono::seconds(5)});
  for (int i = 0; i < 5; ++i) {
    llm::HttpRequest req;
    req.method = i % 2 == 0 ? "GET" : "POST";
    req.url = fake.BaseURL() + "/v1/models";
    req.body = i % 2 == 0 ? "" : "{}";
    auto r = client.Do(platform::Context::Background(), req);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "ok");
  }
  EXPECT_EQ(fake.ConnectionsAccepted(), 1u);
}

TEST(HttpClient, ConcurrentCallersEachGetTheirOwnReply) {
  FakeProvider fake;
  fake.On("POST", "/echo", [](const testsupport::RecordedRequest& r) { return FakeReply::Text(r.body, 200); });
  llm::HttpClient client;
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        llm::HttpRequest req;
        req.method = "POST";
        req.url = fake.BaseURL() + "/echo";
        req.body = std::to_string(t * 100 + i);
        auto r = client.Do(platform::Context::Background(), req);
        if (!r || r->body != req.body) ++mismatches;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_LE(fake.ConnectionsAccepted(), 4u);  // one pooled connection per thread
}

TEST(HttpClient, ReportsStatusLineHeadersAndRefusesHeaderInjection) {
  FakeProvider fake;
  FakeReply reply = FakeReply::Text("nope", 401);
  reply.headers = {{"X-Request-Id", "abc"}};
  fake.OnAny(reply);
  llm::HttpClient client;
  llm::HttpRequest req;
  req.url = fake.BaseURL() + "/v1/models";
  auto r = client.Do(platform::Context::Background(), req);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->StatusLine(), "401 Unauthorized");
  EXPECT_EQ(r->Header("x-request-id"), "abc");

  req.headers = {{"Authorization", "Bearer a\r\nX-Evil: 1"}};
  auto bad = client.Do(platform::Context::Background(), req);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message().find("Bearer"), std::string::npos);
  EXPECT_EQ(fake.RequestCount(), 1u);
}

TEST(HttpClient, AlreadyCancelledContextSendsNothing) {
  FakeProvider fake;
  auto [ctx, cancel] = platform::Context::WithCancel(platform::Context::Background());
  cancel();
  llm::HttpRequest req;
  req.url = fake.BaseURL() + "/x?key=secret";
  auto r = llm::HttpClient().Do(ctx, req);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "Get \"" + fake.BaseURL() + "/x\": context canceled");
  EXPECT_EQ(fake.RequestCount(), 0u);
}

// A capped call reads no further than its cap, even from a peer that never stops sending.
TEST(HttpClient, ABodyPastTheCapEndsTheTransferThere) {
  FakeProvider fake;
  constexpr size_t kCap = 64 * 1024;
  struct Case {
    const char* name;
    FakeReply reply;
    bool keep_partial;
    std::string want_body;  // empty: the call fails as too large
  };
  FakeReply endless = FakeReply::Text(std::string(1000, 'x'), 500);
  endless.endless = true;
  const std::vector<Case> cases = {
      {"exactly the cap", FakeReply::Text(std::string(kCap, 'a'), 200), false, std::string(kCap, 'a')},
      {"one byte more", FakeReply::Text(std::string(kCap + 1, 'b'), 200), false, ""},
      {"one byte more, partial kept", FakeReply::Text(std::string(kCap + 1, 'b'), 200), true, std::string(kCap, 'b')},
      {"endless", endless, false, ""},
      {"endless, partial kept", endless, true, std::string(kCap, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.On("GET", "/big", c.reply);
    llm::HttpRequest req;
    req.url = fake.BaseURL() + "/big?key=secret";
    req.max_body_bytes = kCap;
    req.keep_partial_body = c.keep_partial;
    auto r = llm::HttpClient().Do(platform::Context::Background(), req);  // no time limit at all
    if (c.want_body.empty()) {
      ASSERT_FALSE(r.has_value());
      EXPECT_TRUE(r.error().Is(llm::kResponseTooLarge));
      EXPECT_EQ(r.error().message(), "Get \"" + fake.BaseURL() + "/big\": response body larger than 65536 bytes");
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_EQ(r->status, c.reply.status);
      EXPECT_EQ(r->body, c.want_body);
    }
  }
  EXPECT_TRUE(fake.WaitForHangUp(std::chrono::seconds(30)));  // the endless sender saw the client go
}

// Whatever the caller asks, no reply is read past the service-wide cap, and a
// reply cut there is a failed call even where a partial body would be kept.
TEST(HttpClient, NoReplyIsReadPastTheServiceWideCap) {
  FakeProvider fake;
  FakeReply endless = FakeReply::Text(std::string(64 * 1024, 'x'), 200);
  endless.endless = true;
  fake.On("POST", "/endless", endless);
  struct Case {
    const char* name;
    size_t cap;
    bool keep_partial;
  };
  const std::vector<Case> cases = {
      {"no cap of its own", 0, false},
      {"no cap of its own, partial kept", 0, true},
      {"a cap above the service's", size_t{128} << 20, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    llm::HttpRequest req;
    req.method = "POST";
    req.url = fake.BaseURL() + "/endless";
    req.max_body_bytes = c.cap;
    req.keep_partial_body = c.keep_partial;
    // Ten times what 32 MiB over loopback takes on a loaded machine: past it the cap did not hold.
    req.timeout = std::chrono::seconds(60);
    auto r = llm::HttpClient().Do(platform::Context::Background(), req);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().Is(llm::kResponseTooLarge)) << r.error().message();
    EXPECT_EQ(r.error().message(), "Post \"" + fake.BaseURL() + "/endless\": response body larger than 33554432 bytes");
  }
  EXPECT_TRUE(fake.WaitForHangUp(std::chrono::seconds(30)));
}

// Custom endpoints are user-supplied: only http and https may be reached.
TEST(HttpClient, RefusesSchemesOtherThanHttpAndHttps) {
  llm::HttpClient client({std::chrono::seconds(5)});
  for (const char* url : {"file:///etc/hostname", "ftp://127.0.0.1:1/x", "gopher://127.0.0.1:1/x", "dict://127.0.0.1:1/x"}) {
    SCOPED_TRACE(url);
    llm::HttpRequest req;
    req.method = "GET";
    req.url = url;
    auto r = client.Do(platform::Context::Background(), req);
    ASSERT_FALSE(r.has_value());
    EXPECT_THAT(r.error().message(), testing::HasSubstr("not supported")) << r.error().message();
  }
}

}  // namespace
