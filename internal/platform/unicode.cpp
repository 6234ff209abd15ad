#include "platform/unicode.h"

#include <locale.h>
#include <wctype.h>

namespace platform {

namespace {

// The Unicode character tables of the C library, loaded once. The C.UTF-8
// locale ships with the C library itself; without it only ASCII is classified
// and every other code point counts as a letter that has no case.
locale_t unicodeLocale() {
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

bool isASCIILetter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

char32_t NextCodePoint(std::string_view s, size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  }
  if (len == 0 || i + len > s.size()) {
    ++i;
    return kReplacementChar;
  }
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return kReplacementChar;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kReplacementChar;
  }
  i += len;
  return cp;
}

bool IsSpace(char32_t c) {
  switch (c) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool IsLetter(char32_t c) {
  if (c < 0x80) return isASCIILetter(c);
  if (c == kReplacementChar) return false;
  locale_t loc = unicodeLocale();
  return loc ? iswalpha_l(static_cast<wint_t>(c), loc) != 0 : true;
}

char32_t ToLower(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 0x20 : c;
  locale_t loc = unicodeLocale();
  return loc ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc)) : c;
}

size_t CountFields(std::string_view s) {
  size_t words = 0;
  bool inWord = false;
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    bool space;
    if (b < 0x80) {
      space = b == ' ' || (b >= '\t' && b <= '\r');
      ++i;
    } else {
      space = IsSpace(NextCodePoint(s, i));
    }
    if (!space && !inWord) ++words;
    inWord = !space;
  }
  return words;
}

std::string_view TrimUnicodeSpace(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    size_t next = start;
    if (!IsSpace(NextCodePoint(s, next))) break;
    start = next;
  }
  size_t end = start;
  for (size_t i = start; i < s.size();) {
    if (!IsSpace(NextCodePoint(s, i))) end = i;
  }
  return s.substr(start, end - start);
}

}  // namespace platform
