#pragma once
// Reading a large request body on a fiber. Parsing a body of a few hundred
// KiB takes milliseconds, long enough to delay every other connection of the
// loop; such a body is parsed on the blocking pool, and the chain goes on on
// its fiber (where it waits for its provider like any other chat).

#include <cstddef>
#include <string_view>

#include "eventloop/fiber.h"

namespace httpserver {

template <class Parse>
auto ParseBody(std::string_view body, Parse&& parse) {
  if (body.size() > eventloop::kLoopStepBytes) return eventloop::OffLoop(parse);
  return parse();
}

}  // namespace httpserver
