#pragma once
// One step of a chain whose cost grows with its input: parsing, escaping or
// copying a prompt or an answer. On a fiber a large input would hold the loop
// for milliseconds, which every other connection of that loop would wait.

#include <cstddef>
#include <type_traits>

#include "eventloop/fiber.h"

namespace eventloop {

// How many large steps run at once. Each holds its input several times over
// (a reply body, its parsed document, the text taken from it, the reply made
// of that): fifty long answers arriving together would otherwise hold all of
// that at once, while the ones in line hold their input alone.
inline constexpr int kLargeStepsAtOnce = 2;

// Holds one of the kLargeStepsAtOnce places while it lives, waiting for one
// first. Taken on a pool thread only: a step inside another runs off the loop
// already and takes none.
class LargeStepPlace {
 public:
  LargeStepPlace();
  ~LargeStepPlace();
  LargeStepPlace(const LargeStepPlace&) = delete;
  LargeStepPlace& operator=(const LargeStepPlace&) = delete;
};

// Runs `work` through OffLoop, in one of the places above, when its input of
// `bytes` is more than one loop step may take; else right here: a small input
// is not worth the hop to a pool thread and back, which costs latency under
// load. Off a fiber it simply runs.
template <class F>
auto OffLoopIfLarge(std::size_t bytes, F&& work) -> std::invoke_result_t<F&> {
  if (bytes <= kLoopStepBytes || !OnLoop()) return work();
  return OffLoop([&] {
    LargeStepPlace place;
    return work();
  });
}

}  // namespace eventloop
