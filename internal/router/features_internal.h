#pragma once
// Pieces of the prompt tests shared inside the router, for callers that have
// already lower-cased the prompt once.

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>

namespace router {

bool containsAny(std::string_view text, std::span<const std::string_view> needles);
bool detectCodeLowered(std::string_view lowered);
bool detectMultiStepLowered(std::string_view lowered);
bool detectGreetingLowered(std::string_view lowered);
// The caller's mode names reasoning ("reason" or "deep", any case).
bool modeAsksForReasoning(std::string_view mode);

// The deepest nesting of a counter that `open` raises and `close` lowers
// (never below 0). Brackets are ASCII, so a byte walk sees the same code
// points a decoding walk would.
template <class Open, class Close>
int64_t maxBracketDepth(std::string_view text, Open open, Close close) {
  int64_t depth = 0;
  int64_t best = 0;
  for (char c : text) {
    if (open(c)) {
      best = std::max(best, ++depth);
    } else if (close(c) && depth > 0) {
      --depth;
    }
  }
  return best;
}

}  // namespace router
