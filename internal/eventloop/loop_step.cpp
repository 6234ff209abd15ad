#include "eventloop/loop_step.h"

#include <semaphore>

namespace eventloop {

namespace {

std::counting_semaphore<kLargeStepsAtOnce>& places() {
  static std::counting_semaphore<kLargeStepsAtOnce> free(kLargeStepsAtOnce);
  return free;
}

}  // namespace

LargeStepPlace::LargeStepPlace() { places().acquire(); }

LargeStepPlace::~LargeStepPlace() { places().release(); }

}  // namespace eventloop
