// The outbound client called from a fiber: the transfer waits on the loop's
// own multi handle, with the same replies, limits and failures as a call that
// holds its thread.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <thread>
#include <vector>

#include "eventloop/fiber.h"
#include "llm/http_client.h"
#include "support/fake_provider.h"

namespace {

using namespace std::chrono_literals;
using testsupport::FakeProvider;
using testsupport::FakeReply;
namespace net = boost::asio;

// Runs each body as a fiber of one loop on a thread of its own, until all have ended.
void onLoop(const std::vector<std::function<void()>>& bodies) {
  net::io_context loop(1);
  std::thread runner([&] {
    size_t ended = 0;
    net::post(loop, [&] {
      for (const auto& body : bodies) {
        eventloop::Spawn(loop, [&] {
          body();
          if (++ended == bodies.size()) loop.stop();
        });
      }
    });
    loop.run();
  });
  runner.join();
}

llm::HttpRequest get(const std::string& url) {
  llm::HttpRequest req;
  req.url = url;
  return req;
}

TEST(HttpClientOnLoop, FibersOfOneLoopShareItsConnectionsAndEachGetTheirOwnReply) {
  FakeProvider fake;
  fake.On("POST", "/echo", [](const testsupport::RecordedRequest& r) { return FakeReply::Text(r.body, 200); });
  llm::HttpClient client({5s});
  std::atomic<int> mismatches{0};
  std::vector<std::function<void()>> bodies;
  // Four: the fake's listen backlog drops a larger burst of connects for a second.
  for (int f = 0; f < 4; ++f) {
    bodies.push_back([&, f] {
      for (int i = 0; i < 5; ++i) {
        llm::HttpRequest req = get(fake.BaseURL() + "/echo");
        req.method = "POST";
        req.body = std::to_string(f * 100 + i);
        auto r = client.Do(platform::Context::Background(), req);
        if (!r || r->status != 200 || r->body != req.body) ++mismatches;
      }
    });
  }
  onLoop(bodies);
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_LE(fake.ConnectionsAccepted(), 4u);  // one per fiber waiting at once, reused after
  EXPECT_EQ(fake.RequestCount(), 20u);
}

// What is left of a chain that holds a model's answer is never refused busy: only a 2xx reply counts as one.
TEST(HttpClientOnLoop, OnlyASuccessfulReplyMarksTheFiberAsHoldingAnAnswer) {
  FakeProvider fake;
  fake.On("GET", "/ok", FakeReply::Text("{}", 200));
  fake.On("GET", "/refused", FakeReply::Text("{}", 429));
  struct Case {
    std::string url;
    bool marked;
  };
  const std::vector<Case> cases = {{fake.BaseURL() + "/ok", true},
                                   {fake.BaseURL() + "/refused", false},
                                   {FakeProvider::UnreachableURL() + "/ok", false}};
  llm::HttpClient client({5s});
  std::vector<int> marked(cases.size(), -1);
  std::vector<std::function<void()>> bodies;
  for (size_t i = 0; i < cases.size(); ++i) {
    bodies.push_back([&, i] {
      EXPECT_FALSE(eventloop::AnswerInHand());
      (void)client.Do(platform::Context::Background(), get(cases[i].url));
      marked[i] = eventloop::AnswerInHand();
    });
  }
  onLoop(bodies);
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(marked[i], cases[i].marked) << cases[i].url;
}

TEST(HttpClientOnLoop, LimitsAndFailuresReadAsOffTheLoop) {
  FakeProvider fake;
  constexpr size_t kCap = 64 * 1024;
  FakeReply endless = FakeReply::Text(std::string(1000, 'x'), 500);
  endless.endless = true;
  fake.On("GET", "/big", FakeReply::Text(std::string(kCap + 1, 'b'), 200));
  fake.On("GET", "/endless", endless);
  fake.On("GET", "/hang", FakeReply::Hang());
  const std::string base = fake.BaseURL();

  struct Case {
    const char* name;
    llm::HttpRequest request;
    std::chrono::milliseconds cancelAfter{0};
    std::string wantBody;   // the reply's body, when it succeeds
    std::string wantError;  // else the failure's text
  };
  std::vector<Case> cases;
  {
    auto capped = get(base + "/big?key=secret");
    capped.max_body_bytes = kCap;
    cases.push_back({"past the cap", capped, 0ms, "", "Get \"" + base + "/big\": response body larger than 65536 bytes"});
    auto kept = get(base + "/endless");
    kept.max_body_bytes = kCap;
    kept.keep_partial_body = true;
    cases.push_back({"endless, partial kept", kept, 0ms, std::string(kCap, 'x'), ""});
    auto slow = get(base + "/hang");
    slow.timeout = 200ms;
    cases.push_back({"time limit", slow, 0ms, "", "Get \"" + base + "/hang\": request timed out after 200 ms"});
    cases.push_back({"hang-up", get(base + "/hang"), 100ms, "", "Get \"" + base + "/hang\": context canceled"});
    cases.push_back(
        {"nobody listens", get(FakeProvider::UnreachableURL() + "/x"), 0ms, "", "Get \"" + FakeProvider::UnreachableURL()});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [ctx, cancel] = platform::Context::WithCancel(platform::Context::Background());
    std::thread canceller;
    if (c.cancelAfter.count() > 0) {
      canceller = std::thread([&, cancel = cancel, arrived = fake.RequestCount() + 1] {
        fake.WaitForRequests(arrived, 30s);
        std::this_thread::sleep_for(c.cancelAfter);
        cancel();
      });
    }
    platform::Result<llm::HttpResponse> r = std::unexpected(platform::Error("not run"));
    onLoop({[&] { r = llm::HttpClient().Do(ctx, c.request); }});
    if (canceller.joinable()) canceller.join();
    if (!c.wantBody.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_EQ(r->body, c.wantBody);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_THAT(r.error().message(), testing::StartsWith(c.wantError));
    }
  }
  EXPECT_TRUE(fake.WaitForHangUp(30s));
}

// Takes every descriptor the process may still open, under a limit lowered to
// a few above those in use; gives them back and restores the limit when it goes.
class NoFreeDescriptor {
 public:
  NoFreeDescriptor() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    int lowest_free = ::fcntl(0, F_DUPFD_CLOEXEC, 0);
    ::close(lowest_free);
    rlimit lowered = saved_;
    lowered.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, static_cast<rlim_t>(lowest_free) + 64);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken_.push_back(fd);
  }
  ~NoFreeDescriptor() {
    for (int fd : taken_) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }

 private:
  rlimit saved_{};
  std::vector<int> taken_;
};

TEST(HttpClientOnLoop, AConnectionWithoutADescriptorIsToldApartFromARefusedOne) {
  const std::string url = FakeProvider::UnreachableURL() + "/x";
  for (bool on_loop : {false, true}) {
    SCOPED_TRACE(on_loop ? "on a loop" : "holding its thread");
    platform::Result<llm::HttpResponse> refused = std::unexpected(platform::Error("not run"));
    platform::Result<llm::HttpResponse> starved = std::unexpected(platform::Error("not run"));
    auto calls = [&] {
      // The first call also sets up the thread's transfers while descriptors are free.
      refused = llm::HttpClient().Do(platform::Context::Background(), get(url));
      NoFreeDescriptor full;
      starved = llm::HttpClient().Do(platform::Context::Background(), get(url));
    };
    if (on_loop) {
      onLoop({calls});
    } else {
      calls();
    }
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code(), "");
    EXPECT_THAT(refused.error().message(), testing::HasSubstr("Couldn't connect to server"));
    ASSERT_FALSE(starved.has_value());
    EXPECT_EQ(starved.error().code(), llm::kNoDescriptor);
    EXPECT_EQ(starved.error().message(), "Get \"" + FakeProvider::UnreachableURL() + "/x\": no free descriptor for the connection");
  }
}

}  // namespace
