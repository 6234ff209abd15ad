#include "eventloop/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <vector>
#include <system_error>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Starts real threads until `allowed` have started, then fails like a process at its thread limit.
eventloop::WorkerPool::Starter limitedStarter(int allowed) {
  auto started = std::make_shared<std::atomic<int>>(0);
  return [started, allowed](std::function<void()> body) {
    if (started->fetch_add(1) >= allowed) throw std::system_error(EAGAIN, std::generic_category());
    return std::jthread(std::move(body));
  };
}

TEST(WorkerPool, ARefusedThreadLeavesTheCountTrueAndTheTaskUnrun) {
  std::atomic<int> ran{0};
  std::latch release(1);
  {
    eventloop::WorkerPool pool(30s, 512, limitedStarter(1));
    ASSERT_TRUE(pool.Submit([&] {
      release.wait();
      ++ran;
    }));
    EXPECT_FALSE(pool.Submit([&] { ran += 100; }));  // every thread busy and no new one
    EXPECT_EQ(pool.Threads(), 1);
    release.count_down();
  }  // the destructor returns: no thread was counted that never ran
  EXPECT_EQ(ran.load(), 1);
}

TEST(WorkerPool, StopsGrowingAtItsBound) {
  std::latch release(1);
  std::atomic<int> ran{0};
  {
    eventloop::WorkerPool pool(30s, 2);
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(pool.Submit([&] {
        release.wait();
        ++ran;
      }));
    }
    EXPECT_FALSE(pool.Submit([&] { ran += 100; }));
    EXPECT_EQ(pool.Threads(), 2);
    release.count_down();
  }
  EXPECT_EQ(ran.load(), 2);
}

TEST(WorkerPool, AtItsBoundATaskWaitsInLineForTheNextFreeThreadUnlessWithdrawn) {
  std::latch release(1);
  std::vector<std::string> ran;  // written by the pool's single thread only
  {
    eventloop::WorkerPool pool(30s, 1);
    EXPECT_FALSE(pool.SubmitOrWait([&] {
      release.wait();
      ran.push_back("first");
    }));  // taken at once
    auto withdrawn = pool.SubmitOrWait([&] { ran.push_back("withdrawn"); });
    auto waiting = pool.SubmitOrWait([&] { ran.push_back("waiting"); });
    ASSERT_TRUE(withdrawn && waiting);
    EXPECT_TRUE(pool.Withdraw(*withdrawn));
    EXPECT_FALSE(pool.Withdraw(*withdrawn));  // once only
    EXPECT_EQ(pool.Threads(), 1);
    release.count_down();
  }  // queued tasks run before the destructor returns
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "waiting"}));
}

// Runs its destructor when its thread ends, after the task has returned,
// slowly enough that a pool which only waited for its tasks would be gone first.
struct slowThreadExit {
  std::atomic<bool>* ended = nullptr;
  ~slowThreadExit() {
    if (ended == nullptr) return;
    std::this_thread::sleep_for(100ms);
    *ended = true;
  }
};
thread_local slowThreadExit threadExit;

TEST(WorkerPool, ItsThreadsHaveEndedWhenItIsGone) {
  std::atomic<bool> ended{false};
  {
    eventloop::WorkerPool pool(30s, 4);
    ASSERT_TRUE(pool.Submit([&] { threadExit.ended = &ended; }));
  }
  EXPECT_TRUE(ended.load());
}

}  // namespace
