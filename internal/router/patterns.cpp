#include "router/patterns.h"

namespace router {

const Patterns& patterns() {
  static const Patterns compiled;
  return compiled;
}

namespace {
// Compiled while the program starts, not by the first request.
[[maybe_unused]] const Patterns& kCompiledAtStart = patterns();
}  // namespace

}  // namespace router
