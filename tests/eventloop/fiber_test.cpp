#include "eventloop/fiber.h"
#include "eventloop/worker_pool.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <semaphore>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;
namespace net = boost::asio;

TEST(Fiber, AWaitResumesOnTheLoopThreadWhoeverCallsTheResumer) {
  net::io_context loop(1);
  // Nothing is queued while the fiber waits for the other thread: the guard keeps the loop running.
  auto guard = net::make_work_guard(loop);
  std::thread::id before, after, resumer;
  std::thread other;
  net::post(loop, [&] {
    eventloop::Spawn(loop, [&] {
      before = std::this_thread::get_id();
      EXPECT_TRUE(eventloop::OnLoop());
      eventloop::Await([&](eventloop::Resumer r) {
        other = std::thread([&resumer, r] {
          resumer = std::this_thread::get_id();
          r();
        });
      });
      after = std::this_thread::get_id();
      guard.reset();
    });
    EXPECT_FALSE(eventloop::OnLoop());  // back on the loop while the fiber waits
  });
  loop.run();
  other.join();
  EXPECT_EQ(before, after);
  EXPECT_NE(resumer, after);
}

TEST(Fiber, OffLoopRunsElsewhereAndHandsBackValueOrException) {
  net::io_context loop(1);
  std::thread::id loopThread, workThread, inlineThread;
  int value = 0;
  bool threw = false;
  auto guard = net::make_work_guard(loop);
  net::post(loop, [&] {
    eventloop::Spawn(loop, [&] {
      loopThread = std::this_thread::get_id();
      value = eventloop::OffLoop([&] {
        workThread = std::this_thread::get_id();
        EXPECT_FALSE(eventloop::OnLoop());
        return 42;
      });
      try {
        eventloop::OffLoop([] { throw std::runtime_error("boom"); });
      } catch (const std::runtime_error& e) {
        threw = std::string(e.what()) == "boom";
      }
      guard.reset();
    });
  });
  loop.run();
  EXPECT_EQ(value, 42);
  EXPECT_TRUE(threw);
  EXPECT_NE(workThread, loopThread);
  // Off a fiber the work simply runs.
  EXPECT_EQ(eventloop::OffLoop([&] {
              inlineThread = std::this_thread::get_id();
              return 7;
            }),
            7);
  EXPECT_EQ(inlineThread, std::this_thread::get_id());
}

TEST(Fiber, ManyFibersPauseTogetherOnOneThread) {
  net::io_context loop(1);
  constexpr int kFibers = 200;
  int ended = 0;
  net::post(loop, [&] {
    for (int i = 0; i < kFibers; ++i) {
      eventloop::Spawn(loop, [&] {
        for (int step = 0; step < 3; ++step) EXPECT_TRUE(eventloop::SleepFor(platform::Context::Background(), 1ms));
        ++ended;
      });
    }
  });
  loop.run();
  EXPECT_EQ(ended, kFibers);
  // A cancelled context ends the pause with false.
  auto [ctx, cancel] = platform::Context::WithCancel(platform::Context::Background());
  cancel();
  bool slept = true;
  net::post(loop, [&] { eventloop::Spawn(loop, [&] { slept = eventloop::SleepFor(ctx, 1ms); }); });
  loop.restart();
  loop.run();
  EXPECT_FALSE(slept);
}

// Looks itself up off the loop the way the store's cached look-ups do: on a
// fiber it hands itself to the pool, where OnLoop() is false and it answers.
int lookUpOffLoop() {
  if (eventloop::OnLoop()) return eventloop::OffLoop([] { return lookUpOffLoop(); });
  return 7;
}

TEST(Fiber, AFullPoolMakesOffLoopWaitForAThreadAndThenAnswerBusyUnlessItHoldsAnAnswerNeverRunningItOnTheFiber) {
  net::io_context loop(1);
  auto guard = net::make_work_guard(loop);
  std::counting_semaphore<1024> gate(0);
  constexpr int kHolders = eventloop::WorkerPool::kDefaultMaxThreads;
  int holders_done = 0;
  bool busy = false;
  std::thread::id loopThread, lineThread;
  int answered = 0;
  int held_answer = 0;
  net::post(loop, [&] {
    loopThread = std::this_thread::get_id();
    for (int i = 0; i < kHolders; ++i) {
      eventloop::Spawn(loop, [&] {
        eventloop::OffLoop([&] { gate.acquire(); });
        if (++holders_done == kHolders) guard.reset();
      });
    }
    // Every pool thread is held: the look-up waits its short while, then is
    // busy. A fiber holding its provider's answer, in line before it, is never
    // refused: it takes the first thread that comes free, then frees one more.
    eventloop::SetPoolWait(50ms);
    eventloop::Spawn(loop, [&] {
      eventloop::MarkAnswerInHand();
      held_answer = lookUpOffLoop();
      gate.release(1);
    });
    eventloop::Spawn(loop, [&] {
      try {
        answered = lookUpOffLoop();
      } catch (const eventloop::ServerBusy&) {
        busy = true;
      }
      // With time to wait, the next look-up takes the first thread that comes free.
      eventloop::SetPoolWait(10min);
      eventloop::Spawn(loop, [&] {
        answered = eventloop::OffLoop([&] {
          lineThread = std::this_thread::get_id();
          return lookUpOffLoop();
        });
        gate.release(kHolders - 1);
      });
      gate.release(1);  // the waiting look-up is in line by now
    });
  });
  loop.run();
  eventloop::SetPoolWait(5s);
  EXPECT_TRUE(busy);
  EXPECT_EQ(held_answer, 7);
  EXPECT_EQ(answered, 7);
  EXPECT_NE(lineThread, std::thread::id());
  EXPECT_NE(lineThread, loopThread);
  EXPECT_EQ(holders_done, kHolders);
}

}  // namespace
