#include "router/text.h"

#include <algorithm>
#include <charconv>

#include "platform/unicode.h"

namespace router {
namespace {

// One representative per simple case-folding class: the small letter, except
// where several small forms fold together and where the dotted capital I keeps
// its own class.
char32_t fold(char32_t c) {
  switch (c) {
    case 0x130: return c;               // dotted capital I folds with nothing
    case 0x17F: return 's';             // long s
    case 0x345: case 0x1FBE: return 0x3B9;  // iota forms
    case 0x3C2: return 0x3C3;           // final sigma
    case 0x3D0: return 0x3B2;
    case 0x3D1: return 0x3B8;
    case 0x3D5: return 0x3C6;
    case 0x3D6: return 0x3C0;
    case 0x3F0: return 0x3BA;
    case 0x3F1: return 0x3C1;
    case 0x3F5: return 0x3B5;
    case 0x1E9B: return 0x1E61;
    default: return platform::ToLower(c);
  }
}

// Writes the UTF-8 form of `c` at `out`; returns the bytes written.
size_t encodeUTF8(char32_t c, char* out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

}  // namespace

size_t countCodePoints(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
    } else {
      platform::NextCodePoint(s, i);
    }
  }
  return n;
}

std::string toLowerUnicode(std::string_view s) {
  // Mostly one byte out per byte in; a few letters and every bad byte (three
  // bytes of U+FFFD) grow, so the buffer grows only when one of those needs it.
  std::string out(s.size(), '\0');
  size_t o = 0;
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out[o++] = static_cast<char>((b >= 'A' && b <= 'Z') ? b + 0x20 : b);
      ++i;
      continue;
    }
    const char32_t c = platform::ToLower(platform::NextCodePoint(s, i));
    if (out.size() < o + 4 + (s.size() - i)) out.resize(std::max(out.size() * 5 / 4, o + 4 + (s.size() - i)));
    o += encodeUTF8(c, out.data() + o);
  }
  out.resize(o);
  return out;
}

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
