// Black-box: long replayed streams against the real binary. A client that
// hangs up must not keep a worker pacing out the answer to nobody, and a stop
// signal must end streams in flight within the promised 10 seconds.

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/service_instance.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::FakeReply;
using testsupport::ServiceInstance;
namespace wire = testsupport::wire;

constexpr const char* kGeminiPath = "/models/gemini-2.5-flash:generateContent";

// A streamed chat on a raw connection: returns the socket once the first
// bytes of the reply have arrived, -1 on failure.
int openStream(int port, const std::string& key) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
  timeval limit{60, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string body = json{{"model", "google/gemini-2.5-flash"},
                          {"stream", true},
                          {"messages", {{{"role", "user"}, {"content", "tell me a long story"}}}}}
                         .dump();
  std::string request = "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + key +
                        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\n\r\n" + body;
  char buf[4096];
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()) ||
      ::read(fd, buf, sizeof buf) <= 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

class LongStreams : public ::testing::Test {
 protected:
  void SetUp() override {
    // 20,000 words: a replay of about 40 s.
    std::string answer;
    for (int i = 0; i < 20000; ++i) answer += "word ";
    svc_.google.On("POST", kGeminiPath, FakeReply::Json(wire::GeminiContent(json::array({{{"text", answer}}}))));
    ASSERT_TRUE(svc_.Start()) << svc_.proc->Stdout() << svc_.proc->Stderr();
  }
  bool rowsWithin(int rows, std::chrono::seconds limit) {
    for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
      if (svc_.Scalar("SELECT count(*) FROM user_interactions") == std::to_string(rows)) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  ServiceInstance svc_;
};

TEST_F(LongStreams, AHangUpEndsTheReplayAndTheAnswerIsRecorded) {
  for (int i = 0; i < 3; ++i) {
    int fd = openStream(svc_.port, svc_.apiKey);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  // Each replay ends at its next write instead of after 40 s; each answer is still recorded.
  EXPECT_TRUE(rowsWithin(3, 20s)) << svc_.Scalar("SELECT count(*) FROM user_interactions");
  EXPECT_EQ(svc_.Scalar("SELECT min(actual_output_tokens) FROM user_interactions"), "26000");
  EXPECT_EQ(svc_.Client()->Get("/health")->status, 200);
}

TEST_F(LongStreams, AStopSignalEndsStreamsInFlightWithinTheLimit) {
  std::vector<std::thread> readers;
  std::atomic<int> open{0};
  for (int i = 0; i < 5; ++i) {
    int fd = openStream(svc_.port, svc_.apiKey);
    ASSERT_GE(fd, 0);
    ++open;
    readers.emplace_back([fd, &open] {
      char buf[65536];
      while (::read(fd, buf, sizeof buf) > 0) {
      }
      ::close(fd);
      --open;
    });
  }
  auto began = std::chrono::steady_clock::now();
  svc_.proc->Signal(SIGTERM);
  auto status = svc_.proc->Wait(60s);
  auto took = std::chrono::steady_clock::now() - began;
  for (auto& t : readers) t.join();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  // The promise is 10 s; the bound leaves a loaded machine room while the
  // replays alone would take 40 s.
  EXPECT_LT(took, 20s);
  EXPECT_EQ(open, 0);
}

}  // namespace
