#include "router/text.h"

#include <charconv>
#include <cstdint>

#include "platform/unicode.h"

namespace router {
namespace {

// One representative per simple case-folding class, for the scripts that
// provider and model names are written in.
char32_t fold(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 0x20 : c;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;  // Latin-1
  if (c == 0x178) return 0xFF;                                // Ÿ
  if (c == 0x17F) return 's';                                 // long s
  if (c == 0x212A) return 'k';                                // Kelvin sign
  if (c == 0x212B) return 0xE5;                               // Angstrom sign
  if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) {
    return c | 1;  // Latin Extended-A: capital even, small odd
  }
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) {
    return (c % 2 == 1) ? c + 1 : c;  // capital odd, small even
  }
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 0x20;  // Greek
  if (c == 0x3C2) return 0x3C3;                                 // final sigma
  if (c == 0x386) return 0x3AC;                                 // Greek with tonos
  if (c >= 0x388 && c <= 0x38A) return c + 0x25;
  if (c == 0x38C) return 0x3CC;
  if (c == 0x38E || c == 0x38F) return c + 0x3F;
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;                // Cyrillic
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  return c;
}

}  // namespace

bool equalFold(std::string_view a, std::string_view b) {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (fold(platform::NextCodePoint(a, i)) != fold(platform::NextCodePoint(b, j))) return false;
  }
  return i == a.size() && j == b.size();
}

std::optional<double> leadingDecimal(std::string_view s, bool whole) {
  auto isDigit = [&](size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '9'; };
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  const size_t start = i;
  size_t digits = 0;
  for (; isDigit(i); ++i) ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    for (; isDigit(i); ++i) ++digits;
  }
  if (digits == 0) return std::nullopt;
  // An exponent counts only when digits follow it.
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    size_t k = i + 1;
    if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
    if (isDigit(k)) {
      for (i = k; isDigit(i); ++i) {
      }
    }
  }
  if (whole && i != s.size()) return std::nullopt;
  double value = 0;
  const auto [ptr, ec] = std::from_chars(s.data() + start, s.data() + i, value);
  if (ec != std::errc() || ptr != s.data() + i) return std::nullopt;  // out of range included
  return negative ? -value : value;
}

}  // namespace router
