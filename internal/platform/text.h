#pragma once
// ASCII text helpers: provider names, model ids, header names and settings
// arrive in every spelling and case, and only ASCII letters and blanks are
// folded (the same set SQLite's lower() and NOCASE fold).

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

namespace text_detail {
inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
inline char lowerByte(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace text_detail

// Surrounding white space (space, \t, \n, \v, \f, \r) removed. Inline, as
// the next one: the ranking asks both a few times per candidate.
inline std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && text_detail::isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && text_detail::isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// ASCII letters lower-cased; every other byte kept.
std::string LowerASCII(std::string_view s);
// The same copied to `out`, which has room for s.size() bytes, eight bytes at a
// time (the ranking folds thousands of ids per request); returns the end.
char* CopyLowerASCII(char* out, std::string_view s);
// The same appended to `out`.
void AppendLowerASCII(std::string& out, std::string_view s);

// Unicode lower case as far as it can change ASCII text: ASCII letters, and
// the two other letters whose lower case is an ASCII letter (U+212A KELVIN
// SIGN to "k", U+0130 to "i" by its simple mapping), become ASCII lower case;
// every other byte is kept. Enough for matching ASCII words in any text.
std::string LowerForASCIIMatch(std::string_view s);

// Bytes as lower-case hexadecimal, two characters per byte.
std::string HexLower(const unsigned char* data, std::size_t n);

// Equality without regard to the case of ASCII letters.
inline bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (text_detail::lowerByte(a[i]) != text_detail::lowerByte(b[i])) return false;
  }
  return true;
}

// Whether `s` begins with `prefix`, without regard to the case of ASCII letters.
inline bool StartsWithFoldASCII(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualFoldASCII(s.substr(0, prefix.size()), prefix);
}

// A text between double quotes as failures and trace lines print it: quotes,
// backslashes and control characters escaped; bytes that are not valid UTF-8
// as \xNN.
std::string Quote(std::string_view s);

}  // namespace platform
