// Black-box: more chats at once than the service has descriptors for. A chat
// that finds no descriptor for its provider call is the service being full,
// answered as a full pool is, without blaming the provider; once the storm is
// over the next chat is answered as before.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/service_instance.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::FakeReply;
using testsupport::ServiceInstance;
using StormClock = std::chrono::steady_clock;

constexpr const char* kStormGeminiPath = "/models/gemini-2.5-flash:generateContent";

// How many descriptors the service holds.
int serviceDescriptors(pid_t pid) {
  std::error_code ec;
  auto dir = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
  return static_cast<int>(std::distance(begin(dir), end(dir)));
}

// The descriptor limit that leaves the service exactly `free` descriptors:
// descriptors are numbered from the lowest free one, below the limit.
rlim_t limitLeaving(pid_t pid, int free) {
  std::set<int> used;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    used.insert(std::stoi(e.path().filename().string()));
  }
  int fd = 0;
  for (int left = free; left > 0; ++fd) {
    if (!used.contains(fd)) --left;
  }
  return static_cast<rlim_t>(fd);
}

// A chat on a connection of its own; the reply is read until the service closes it.
struct StormChat {
  int fd = -1;
  std::string reply;
  bool closed = false;  // the service answered and closed

  explicit StormChat(int port) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) closed = true;
  }
  ~StormChat() { ::close(fd); }
  StormChat(const StormChat&) = delete;
  StormChat& operator=(const StormChat&) = delete;

  void send(const std::string& key) {
    std::string body = json{{"model", "google/gemini-2.5-flash"}, {"messages", {{{"role", "user"}, {"content", "hi"}}}}}.dump();
    std::string request = "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                          "Authorization: Bearer " + key + "\r\nContent-Type: application/json\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body;
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  }
  // Reads what has arrived; call when the descriptor is readable.
  void read() {
    char buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      reply.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
      closed = true;
    }
  }
};

// Waits on the chats still open for up to `wait`, reading what arrives; the number answered.
std::size_t readStormReplies(std::vector<std::unique_ptr<StormChat>>& chats, std::chrono::milliseconds wait) {
  std::vector<pollfd> fds;
  std::vector<StormChat*> open;
  for (auto& c : chats) {
    if (c->closed) continue;
    fds.push_back({c->fd, POLLIN, 0});
    open.push_back(c.get());
  }
  if (!fds.empty() && ::poll(fds.data(), fds.size(), static_cast<int>(wait.count())) > 0) {
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents != 0) open[i]->read();
    }
  }
  return static_cast<std::size_t>(std::count_if(chats.begin(), chats.end(), [](auto& c) { return c->closed; }));
}

TEST(DescriptorStorm, ChatsWithoutADescriptorForTheirProviderCallAreAnsweredBusy) {
  ServiceInstance svc;
  const FakeReply answer = FakeReply::Json(testsupport::wire::GeminiContent(json::array({{{"text", "hello there"}}})));
  svc.google.On("POST", kStormGeminiPath, answer);
  ASSERT_TRUE(svc.Start()) << svc.proc->Stdout() << svc.proc->Stderr();
  const std::string chat =
      json{{"model", "google/gemini-2.5-flash"}, {"messages", {{{"role", "user"}, {"content", "hi"}}}}}.dump();
  auto first = svc.Client()->Post("/v1/chat/completions", testsupport::bearer(svc.apiKey), chat, "application/json");
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status, 200) << first->body;

  // The provider holds every call from now on; the service is left a few descriptors.
  svc.google.On("POST", kStormGeminiPath, FakeReply::Hang());
  const std::size_t calls_before = svc.google.RequestCount();
  const pid_t pid = svc.proc->pid();
  rlimit saved{};
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &saved), 0);
  constexpr int kFree = 8;
  rlimit lowered = saved;
  lowered.rlim_cur = limitLeaving(pid, kFree);
  const int in_use = serviceDescriptors(pid);
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &lowered, nullptr), 0);

  // Idle connections take every descriptor left before any chat is sent, so
  // the first chats cannot have one for their provider call.
  std::vector<std::unique_ptr<StormChat>> chats;
  for (int i = 0; i < 2 * kFree; ++i) chats.push_back(std::make_unique<StormChat>(svc.port));
  bool full = false;
  for (auto until = StormClock::now() + 60s; !full && StormClock::now() < until; std::this_thread::sleep_for(5ms)) {
    full = serviceDescriptors(pid) >= in_use + kFree;
  }
  ASSERT_TRUE(full) << serviceDescriptors(pid) << " descriptors, " << in_use << " before the chats";
  for (auto& c : chats) c->send(svc.apiKey);

  // Once one is answered, the limit goes back: every other chat then reaches the provider.
  for (auto until = StormClock::now() + 60s; readStormReplies(chats, 50ms) == 0 && StormClock::now() < until;) {
  }
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &saved, nullptr), 0);
  std::size_t answered = 0;
  for (auto until = StormClock::now() + 60s; StormClock::now() < until;) {
    answered = readStormReplies(chats, 50ms);
    if (answered + (svc.google.RequestCount() - calls_before) >= chats.size()) break;
  }
  EXPECT_EQ(answered + (svc.google.RequestCount() - calls_before), chats.size());
  EXPECT_GE(answered, 1u);
  for (auto& c : chats) {
    if (!c->closed) continue;
    EXPECT_TRUE(c->reply.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << c->reply;
    EXPECT_TRUE(c->reply.ends_with(R"({"error":"server busy"})")) << c->reply;
  }
  // Not a failed attempt of the provider's: nothing logged against it, no other model tried.
  EXPECT_EQ(svc.ServerLog().find("llm generate error"), std::string::npos) << svc.ServerLog();

  chats.clear();
  svc.google.On("POST", kStormGeminiPath, answer);
  auto after = svc.Client()->Post("/v1/chat/completions", testsupport::bearer(svc.apiKey), chat, "application/json");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200) << after->body;
  EXPECT_EQ(json::parse(after->body)["choices"][0]["message"]["content"], "hello there");
}

}  // namespace
