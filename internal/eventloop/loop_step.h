#pragma once
// One step of a chain whose cost grows with its input: parsing, escaping or
// copying a prompt or an answer. On a fiber a large input would hold the loop
// for milliseconds, which every other connection of that loop would wait.

#include <cstddef>
#include <type_traits>

#include "eventloop/fiber.h"

namespace eventloop {

// Runs `work` through OffLoop when its input of `bytes` is more than one loop
// step may take, else right here: a small input is not worth the hop to a
// pool thread and back, which costs latency under load.
template <class F>
auto OffLoopIfLarge(std::size_t bytes, F&& work) -> std::invoke_result_t<F&> {
  if (bytes > kLoopStepBytes) return OffLoop(work);
  return work();
}

}  // namespace eventloop
