/*
 * Lower-cases ASCII letters, either eight bytes at a time through one 64-bit word or byte by byte
 * for short input, and builds the copy, append and string forms on that one routine. It also maps
 * the two non-ASCII letters that lower to ASCII letters, writes bytes as hex, and quotes text with
 * escapes.
 */
#include "platform/text.h"

#include <cstdint>
#include <cstring>

#include <fmt/format.h>

namespace platform {

namespace {
using text_detail::lowerByte;

// ASCII capitals in the eight bytes of `x` lower-cased, every other byte kept.
uint64_t lowerEightBytes(uint64_t x) {
  constexpr uint64_t kEach = 0x0101010101010101;
  const uint64_t seven_bits = x & (0x7F * kEach);
  const uint64_t above_z = seven_bits + (0x25 * kEach);  // high bit set where the byte is past 'Z'
  const uint64_t from_a = seven_bits + (0x3F * kEach);   // high bit set where the byte is 'A' or past
  // A byte is a capital when it is below 0x80 and reaches 0x80 by adding 0x3F but not by adding
  // 0x25. For 'M' (0x4D) the sums are 0x8C and 0x72, so it gets 0x80, shifted to 0x20, giving 'm'
  // (0x6D). Masking to seven bits first keeps every sum below 0x100, so no carry crosses into the
  // next byte.
  const uint64_t capital = ~x & (from_a ^ above_z) & (0x80 * kEach);
  return x | (capital >> 2);  // 0x20 is the case bit
}

}  // namespace

char* CopyLowerASCII(char* out, std::string_view s) {
  const size_t n = s.size();
  auto foldEight = [&](size_t at) {
    uint64_t x;
    std::memcpy(&x, s.data() + at, 8);
    x = lowerEightBytes(x);
    std::memcpy(out + at, &x, 8);
  };
  if (n >= 8) {
    size_t i = 0;
    // With 11 bytes the loop folds bytes 0 to 7, and the tail fold below covers bytes 3 to 10.
    for (; i + 8 <= n; i += 8) foldEight(i);
    if (i < n) foldEight(n - 8);  // the last eight, rewriting some already written with the same bytes
  } else {
    // Under eight bytes there is no whole word to load, so bytes are folded one at a time.
    for (size_t i = 0; i < n; ++i) out[i] = lowerByte(s[i]);
  }
  return out + n;
}

void AppendLowerASCII(std::string& out, std::string_view s) {
  const size_t at = out.size();
  out.resize(at + s.size());
  CopyLowerASCII(out.data() + at, s);
}

std::string LowerASCII(std::string_view s) {
  std::string out;
  AppendLowerASCII(out, s);
  return out;
}

std::string LowerForASCIIMatch(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\xE2' && s.substr(i, 3) == "\xE2\x84\xAA") {  // U+212A
      out += 'k';
      i += 2;
    } else if (c == '\xC4' && s.substr(i, 2) == "\xC4\xB0") {  // U+0130
      out += 'i';
      i += 1;
    } else {
      out += lowerByte(c);
    }
  }
  return out;
}

std::string HexLower(const unsigned char* data, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (std::size_t i = 0; i < n; ++i) {
    // The high nibble comes first, so 0xA7 becomes "a7".
    out[2 * i] = kDigits[data[i] >> 4];
    out[2 * i + 1] = kDigits[data[i] & 0x0f];
  }
  return out;
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (c < 0x20 || c == 0x7f) {
            out += fmt::format("\\x{:02x}", c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // The lead byte fixes the sequence length and each following byte must match 10xxxxxx; a bad
    // lead byte, a bad tail or a sequence cut off by the end escapes just the one byte and resumes
    // at the next.
    size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
    bool ok = len != 0 && i + len <= s.size();
    for (size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (ok) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out += fmt::format("\\x{:02x}", c);
      ++i;
    }
  }
  out += "\"";
  return out;
}

}  // namespace platform
