#include "logging/line_batch.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;

int openLog(const std::filesystem::path& p) { return ::open(p.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600); }

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Threads log their own lines while a relay of "requests" hops from thread to
// thread, each step logged by the next thread once the previous one has
// logged: every thread's lines and every relay step come out in order, and a
// thread whose buffer is full writes instead of dropping.
TEST(LineBatch, LinesKeepTheirOrderAcrossThreadsAndNoneIsLost) {
  TempDir dir;
  int fd = openLog(dir.path() / "out.log");
  ASSERT_GE(fd, 0);
  auto* batch = new logging::LineBatch(fd, 64, logging::LineBatch::Overflow::kWriteNow);  // lives on with its writer
  constexpr int kThreads = 6, kEach = 3000, kRelaySteps = 600;
  std::atomic<int> turn{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      int own = 0;
      while (turn.load() < kRelaySteps || own < kEach) {
        if (own < kEach) batch->Add("own " + std::to_string(t) + " " + std::to_string(own++) + "\n");
        int step = turn.load();
        if (step < kRelaySteps && step % kThreads == t) {
          batch->Add("relay " + std::to_string(step) + "\n");
          turn.store(step + 1);
        } else if (own >= kEach) {
          std::this_thread::yield();
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  batch->Flush();

  std::vector<int> next(kThreads, 0);
  int relay = 0;
  for (const auto& l : linesOf(ReadFile(dir.path() / "out.log"))) {
    int a = 0, b = 0;
    if (std::sscanf(l.c_str(), "own %d %d", &a, &b) == 2) {
      ASSERT_EQ(b, next[a]) << "thread " << a;
      ++next[a];
    } else {
      ASSERT_EQ(std::sscanf(l.c_str(), "relay %d", &a), 1) << l;
      ASSERT_EQ(a, relay);
      ++relay;
    }
  }
  EXPECT_EQ(relay, kRelaySteps);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kEach) << "thread " << t;
}

// Lines still waiting in the threads' buffers when the process exits are
// written at the exit, with no flush by the program.
TEST(LineBatch, WaitingLinesAreWrittenAtExit) {
  TempDir dir;
  EXPECT_EXIT(
      {
        auto* batch = new logging::LineBatch(openLog(dir.path() / "out.log"), 1 << 20,
                                             logging::LineBatch::Overflow::kWriteNow);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
          threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) batch->Add("line\n");
          });
        }
        for (auto& th : threads) th.join();
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EQ(linesOf(ReadFile(dir.path() / "out.log")).size(), 20000u);
}

// Standard output that nobody reads must not hold the exit: what the output
// took before it filled is there, the rest is given up after a bounded wait.
TEST(LineBatch, AnOutputNobodyReadsDoesNotHoldTheExit) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  EXPECT_EXIT(
      {
        auto* batch = new logging::LineBatch(fds[1], 1 << 20, logging::LineBatch::Overflow::kDrop);
        batch->Add("first\n");
        for (int i = 0; i < 20000; ++i) batch->Add(std::string(200, 'x') + "\n");  // far past the pipe's room
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
  ::close(fds[1]);
  char head[6] = {};
  ASSERT_EQ(::read(fds[0], head, sizeof head), static_cast<ssize_t>(sizeof head));
  EXPECT_EQ(std::string(head, sizeof head), "first\n");
  ::close(fds[0]);
}

}  // namespace
