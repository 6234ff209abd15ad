#pragma once
// Text helpers of the router, over the code points of platform/unicode.h.
// Prompts arrive as arbitrary bytes: every helper reads them as UTF-8 code
// points, a byte that does not begin a valid sequence counting as one U+FFFD,
// and never fails.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/unicode.h"

namespace router {

// Number of code points.
size_t countCodePoints(std::string_view s);

// The whole text in Unicode lower case; a bad byte becomes U+FFFD.
std::string toLowerUnicode(std::string_view s);

// Calls `f` with each word in order.
template <class F>
void forEachField(std::string_view s, F&& f) {
  size_t i = 0;
  size_t start = std::string_view::npos;
  while (i < s.size()) {
    const size_t at = i;
    const auto b = static_cast<unsigned char>(s[i]);
    bool space;
    if (b < 0x80) {
      space = b == ' ' || (b >= '\t' && b <= '\r');
      ++i;
    } else {
      space = platform::IsSpace(platform::NextCodePoint(s, i));
    }
    if (space && start != std::string_view::npos) {
      f(s.substr(start, at - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) f(s.substr(start));
}

// Calls `f` with each piece of `s` between occurrences of `sep` (a
// non-empty separator), like a split that keeps empty pieces.
template <class F>
void forEachPiece(std::string_view s, std::string_view sep, F&& f) {
  size_t start = 0;
  while (true) {
    const size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      f(s.substr(start));
      return;
    }
    f(s.substr(start, at - start));
    start = at + sep.size();
  }
}

// Equality under simple Unicode case folding.
bool equalFold(std::string_view a, std::string_view b);

// The decimal number ([+-]digits[.digits][e[+-]digits]) that begins `s`, or
// nullopt when `s` does not begin with one. With `whole`, nothing may follow it.
std::optional<double> leadingDecimal(std::string_view s, bool whole);

}  // namespace router
