#include "eventloop/loop_step.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

namespace net = boost::asio;

// Input up to one loop step is worked on the fiber itself (a hop to the pool
// would only add latency); anything larger leaves the loop thread.
TEST(LoopStep, OnlyInputLargerThanOneStepLeavesTheLoop) {
  struct Case {
    std::size_t bytes;
    bool offLoop;
  };
  const Case cases[] = {{0, false},
                        {eventloop::kLoopStepBytes, false},
                        {eventloop::kLoopStepBytes + 1, true},
                        {10 * 1024 * 1024, true}};
  for (const Case& c : cases) {
    net::io_context loop(1);
    std::thread::id fiberThread, workThread;
    bool workOnLoop = true;
    auto guard = net::make_work_guard(loop);
    net::post(loop, [&] {
      eventloop::Spawn(loop, [&] {
        fiberThread = std::this_thread::get_id();
        workOnLoop = eventloop::OffLoopIfLarge(c.bytes, [&] {
          workThread = std::this_thread::get_id();
          return eventloop::OnLoop();
        });
        guard.reset();
      });
    });
    loop.run();
    EXPECT_EQ(workThread != fiberThread, c.offLoop) << c.bytes << " bytes";
    EXPECT_EQ(workOnLoop, !c.offLoop) << c.bytes << " bytes";
  }
}

// Each large step holds its input several times over: only a few run at once,
// the others wait for a place. Every step here waits until the places are all
// taken (or every step left is in), so a bound that let more in would show in
// the count.
TEST(LoopStep, OnlyAFewLargeStepsRunAtOnce) {
  constexpr int kSteps = 3 * eventloop::kLargeStepsAtOnce;
  net::io_context loop(1);
  auto guard = net::make_work_guard(loop);
  std::mutex mu;  // guards running, finished, most
  std::condition_variable cv;
  int running = 0, finished = 0, most = 0, ended = 0;
  net::post(loop, [&] {
    for (int i = 0; i < kSteps; ++i) {
      eventloop::Spawn(loop, [&] {
        eventloop::OffLoopIfLarge(eventloop::kLoopStepBytes + 1, [&] {
          std::unique_lock lock(mu);
          most = std::max(most, ++running);
          cv.notify_all();
          cv.wait_for(lock, std::chrono::seconds(30), [&] {
            return running >= eventloop::kLargeStepsAtOnce || finished + running == kSteps;
          });
          --running;
          ++finished;
          cv.notify_all();
        });
        if (++ended == kSteps) guard.reset();
      });
    }
  });
  loop.run();
  EXPECT_EQ(ended, kSteps);
  EXPECT_EQ(most, eventloop::kLargeStepsAtOnce);
}

}  // namespace
