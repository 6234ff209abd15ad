#pragma once
// The router's regular expressions (RE2: linear time on any prompt), compiled
// once and shared read-only by every request.

#include <string_view>

#include <re2/re2.h>

namespace router {

struct Patterns {
  RE2 identifier{"[_A-Za-z][_A-Za-z0-9]*"};
  RE2 logicKeyword{R"(\b(if|else|switch|case|for|while|do|try|catch|defer|select|return|break|continue|goto)\b)"};
  RE2 math{R"(\d+\s*[\+\-\*/]\s*\d+|[=≥≤><]+|\b(integral|derivative|matrix|equation|solve|calculate|compute)\b)"};
  RE2 questionStart{R"((?i)^(how|what|why|when|where|which|who)\b)"};
};

const Patterns& patterns();

// Calls `f` with each leftmost-first, non-overlapping match of `re` in `text`.
template <class F>
void forEachMatch(const RE2& re, std::string_view text, F&& f) {
  const re2::StringPiece input(text.data(), text.size());
  re2::StringPiece m;
  size_t pos = 0;
  while (pos <= text.size() && re.Match(input, pos, text.size(), RE2::UNANCHORED, &m, 1)) {
    f(std::string_view(m.data(), m.size()));
    pos = static_cast<size_t>(m.data() - text.data()) + (m.empty() ? 1 : m.size());
  }
}

}  // namespace router
