// Chats with a named model run on the connection's event loop: while they wait
// for the provider they hold no thread, a client that hangs up ends the
// provider call, and nothing on their way blocks a loop thread.

#include <dirent.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/loop_check.h"
#include "store/model_validator.h"
#include "support/chat_fixture.h"
#include "support/server_fixture.h"

namespace {

using namespace std::chrono_literals;
using testsupport::FakeReply;
namespace wire = testsupport::wire;

// Runs real chats against the server on its event loop, with a loopback fake standing in for the
// provider. The first test sends plain, streamed and messages-style chats twice each and requires
// that the loop's blocking-call counter did not move. The second warms the path, then leaves a
// dozen raw connections waiting on a provider that never answers. The process's thread count must
// stay nearly flat, and resetting the connections must end the provider calls. threadCount reads
// one entry per thread from the process's task directory.
int threadCount() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return n;
}

class ChatOnLoop : public apitest::ChatFixture {
 protected:
  void SetUp() override {
    ChatFixture::SetUp();
    // The model must be listed in provider_models and loaded into the validator, or the named
    // model is refused before any provider call.
    key_ = AddAccount("alice");
    Exec("INSERT INTO provider_models (provider, model_id) VALUES ('openai', 'gpt-4o')");
    ASSERT_TRUE(S().Validator().LoadFromDB(S().DB()));
    running_ = std::make_unique<apitest::RunningServer>(nullptr, server_);
  }
  void TearDown() override {
    // The running server stops before the fixture's store and fake go away.
    running_.reset();
    ChatFixture::TearDown();
  }

  httplib::Result post(const std::string& path, const nlohmann::json& body) {
    auto client = running_->Client();
    return client->Post(path, {{"Authorization", "Bearer " + key_}}, body.dump(), "application/json");
  }
  // A hand-built request lets each connection send and then wait, with nothing reading the reply.
  // Reset can then drop it mid-call.
  std::string rawChat(const std::string& model) const {
    std::string body = nlohmann::json{{"model", model}, {"messages", {{{"role", "user"}, {"content", "hi"}}}}}.dump();
    return fmt::format(
        "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer {}\r\n"
        "Content-Type: application/json\r\nContent-Length: {}\r\n\r\n{}",
        key_, body.size(), body);
  }

  std::string key_;
  std::unique_ptr<apitest::RunningServer> running_;
};

TEST_F(ChatOnLoop, AnsweredChatsNeverBlockALoopThread) {
  cloud_.On("POST", "/v1/chat/completions", FakeReply::Json(wire::ChatText("hi there")));
  const uint64_t before = platform::BlockingCallsOnLoop();
  nlohmann::json messages = {{{"role", "user"}, {"content", "hello"}}};
  // Twice each: the first call of a fresh store misses every cache, the second hits.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto plain = post("/v1/chat/completions", {{"model", "openai/gpt-4o"}, {"messages", messages}});
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->status, 200) << plain->body;
    EXPECT_NE(plain->body.find("hi there"), std::string::npos);

    auto streamed =
        post("/v1/chat/completions", {{"model", "openai/gpt-4o"}, {"messages", messages}, {"stream", true}});
    ASSERT_TRUE(streamed);
    EXPECT_EQ(streamed->status, 200);
    EXPECT_NE(streamed->body.find("data: [DONE]"), std::string::npos) << streamed->body;

    auto messagesFront =
        post("/v1/messages", {{"model", "openai/gpt-4o"}, {"max_tokens", 50}, {"messages", messages}});
    ASSERT_TRUE(messagesFront);
    EXPECT_EQ(messagesFront->status, 200) << messagesFront->body;
    EXPECT_NE(messagesFront->body.find("hi there"), std::string::npos);
  }
  // The counter must equal its value from before the rounds, so even the first round's cache
  // misses made no blocking call on a loop thread.
  EXPECT_EQ(platform::BlockingCallsOnLoop(), before) << platform::FirstBlockingCallOnLoop();
}

TEST_F(ChatOnLoop, WaitingChatsHoldNoThreadAndAHangUpEndsTheProviderCall) {
  // One answered chat first, so the waiting chats below meet warm caches and only the provider
  // wait holds them.
  cloud_.On("POST", "/v1/chat/completions", FakeReply::Json(wire::ChatText("warm")));
  auto warm = post("/v1/chat/completions",
                   {{"model", "openai/gpt-4o"}, {"messages", {{{"role", "user"}, {"content", "hello"}}}}});
  ASSERT_TRUE(warm);
  ASSERT_EQ(warm->status, 200);

  cloud_.On("POST", "/v1/chat/completions", FakeReply::Hang());
  const size_t asked = cloud_.RequestCount();
  const int threadsBefore = threadCount();
  constexpr int kWaiting = 12;  // the fake answers 16 connections at once
  std::vector<std::unique_ptr<apitest::RawConnection>> clients;
  for (int i = 0; i < kWaiting; ++i) {
    clients.push_back(std::make_unique<apitest::RawConnection>(running_->port));
    ASSERT_TRUE(clients.back()->Send(rawChat("openai/gpt-4o")));
  }
  // All twelve chats must have reached the fake before threads are counted, so every one is really
  // waiting.
  ASSERT_TRUE(cloud_.WaitForRequests(asked + kWaiting, 30s));
  // A thread per waiting chat would show here (the fake's threads are there from its start).
  EXPECT_LT(threadCount() - threadsBefore, kWaiting / 2);

  for (auto& c : clients) c->Reset();
  // Resetting the client connections must cancel the hanging provider calls, which the fake sees
  // as a hang-up.
  EXPECT_TRUE(cloud_.WaitForHangUp(30s));
}

}  // namespace
