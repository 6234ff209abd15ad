#pragma once
// A process-wide object loaded on first use (platform::LoadOnce) from a fiber:
// the first use reads files, so it runs off the loop; every later one is a
// plain look-up.

#include "eventloop/fiber.h"
#include "platform/load_once.h"

namespace eventloop {

template <class T>
platform::Result<T*> GetLoaded(platform::LoadOnce<T>& once) {
  if (!once.Settled()) return OffLoop([&] { return once.Get(); });
  return once.Get();
}

}  // namespace eventloop
