#include "eventloop/loop_step.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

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

}  // namespace
