/*
 * Decodes UTF-8 into code points and classifies them: validity, control and format characters,
 * white space, letters, lower-case mapping, word counts and trimming. NextCodePoint is the single
 * decoder the other functions call. It always advances the index by at least one byte, so every
 * loop over a string ends, and any malformed byte reads as U+FFFD. IsLetter asks the C library
 * through a locale opened on first use and shared by all later calls. ToLower reads only the
 * built-in run table, so lower-casing gives the same answer whatever locales the system has.
 */
#include "platform/unicode.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace platform {

namespace {

// The Unicode letter tables of the C library, loaded once. The C.UTF-8 locale
// ships with the C library itself; without it only ASCII is classified and
// every other code point counts as a letter.
locale_t unicodeLocale() {
  // A function-local static, so newlocale runs once, on the first call, and the handle is kept for
  // the life of the process; a null result is cached too, so a missing locale is never retried.
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

bool isASCIILetter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Simple lower-case mappings of Unicode 14 above ASCII: runs of code points
// that share one offset to their small letter, every code point of the run
// (stride 1) or every second one (stride 2, where capitals and small letters
// alternate).
struct LowerRange {
  // First code point of the run. The table is sorted by this field, and ToLower's binary search
  // relies on that order.
  char32_t lo;
  // Last code point of the run, inclusive.
  char32_t hi;
  // 1 maps every code point in [lo, hi]; 2 maps only lo, lo+2, lo+4 and so on, and leaves the ones
  // between unchanged.
  int stride;
  // Signed offset added to the code point; it is negative where the small letter lies below the
  // capital.
  int delta;
};

// Must stay in ascending order of lo, because ToLower only tests the last run starting at or below
// the code point; a new run has to be inserted in its sorted place.
constexpr LowerRange kLowerRanges[] = {
    {0xC0, 0xD6, 1, 32}, {0xD8, 0xDE, 1, 32}, {0x100, 0x12E, 2, 1}, {0x130, 0x130, 1, -199},
    {0x132, 0x136, 2, 1}, {0x139, 0x147, 2, 1}, {0x14A, 0x176, 2, 1}, {0x178, 0x178, 1, -121},
    {0x179, 0x17D, 2, 1}, {0x181, 0x181, 1, 210}, {0x182, 0x184, 2, 1}, {0x186, 0x186, 1, 206},
    {0x187, 0x187, 1, 1}, {0x189, 0x18A, 1, 205}, {0x18B, 0x18B, 1, 1}, {0x18E, 0x18E, 1, 79},
    {0x18F, 0x18F, 1, 202}, {0x190, 0x190, 1, 203}, {0x191, 0x191, 1, 1}, {0x193, 0x193, 1, 205},
    {0x194, 0x194, 1, 207}, {0x196, 0x196, 1, 211}, {0x197, 0x197, 1, 209}, {0x198, 0x198, 1, 1},
    {0x19C, 0x19C, 1, 211}, {0x19D, 0x19D, 1, 213}, {0x19F, 0x19F, 1, 214}, {0x1A0, 0x1A4, 2, 1},
    {0x1A6, 0x1A6, 1, 218}, {0x1A7, 0x1A7, 1, 1}, {0x1A9, 0x1A9, 1, 218}, {0x1AC, 0x1AC, 1, 1},
    {0x1AE, 0x1AE, 1, 218}, {0x1AF, 0x1AF, 1, 1}, {0x1B1, 0x1B2, 1, 217}, {0x1B3, 0x1B5, 2, 1},
    {0x1B7, 0x1B7, 1, 219}, {0x1B8, 0x1B8, 1, 1}, {0x1BC, 0x1BC, 1, 1}, {0x1C4, 0x1C4, 1, 2},
    {0x1C5, 0x1C5, 1, 1}, {0x1C7, 0x1C7, 1, 2}, {0x1C8, 0x1C8, 1, 1}, {0x1CA, 0x1CA, 1, 2},
    {0x1CB, 0x1DB, 2, 1}, {0x1DE, 0x1EE, 2, 1}, {0x1F1, 0x1F1, 1, 2}, {0x1F2, 0x1F4, 2, 1},
    {0x1F6, 0x1F6, 1, -97}, {0x1F7, 0x1F7, 1, -56}, {0x1F8, 0x21E, 2, 1}, {0x220, 0x220, 1, -130},
    {0x222, 0x232, 2, 1}, {0x23A, 0x23A, 1, 10795}, {0x23B, 0x23B, 1, 1}, {0x23D, 0x23D, 1, -163},
    {0x23E, 0x23E, 1, 10792}, {0x241, 0x241, 1, 1}, {0x243, 0x243, 1, -195}, {0x244, 0x244, 1, 69},
    {0x245, 0x245, 1, 71}, {0x246, 0x24E, 2, 1}, {0x370, 0x372, 2, 1}, {0x376, 0x376, 1, 1},
    {0x37F, 0x37F, 1, 116}, {0x386, 0x386, 1, 38}, {0x388, 0x38A, 1, 37}, {0x38C, 0x38C, 1, 64},
    {0x38E, 0x38F, 1, 63}, {0x391, 0x3A1, 1, 32}, {0x3A3, 0x3AB, 1, 32}, {0x3CF, 0x3CF, 1, 8},
    {0x3D8, 0x3EE, 2, 1}, {0x3F4, 0x3F4, 1, -60}, {0x3F7, 0x3F7, 1, 1}, {0x3F9, 0x3F9, 1, -7},
    {0x3FA, 0x3FA, 1, 1}, {0x3FD, 0x3FF, 1, -130}, {0x400, 0x40F, 1, 80}, {0x410, 0x42F, 1, 32},
    {0x460, 0x480, 2, 1}, {0x48A, 0x4BE, 2, 1}, {0x4C0, 0x4C0, 1, 15}, {0x4C1, 0x4CD, 2, 1},
    {0x4D0, 0x52E, 2, 1}, {0x531, 0x556, 1, 48}, {0x10A0, 0x10C5, 1, 7264}, {0x10C7, 0x10C7, 1, 7264},
    {0x10CD, 0x10CD, 1, 7264}, {0x13A0, 0x13EF, 1, 38864}, {0x13F0, 0x13F5, 1, 8}, {0x1C90, 0x1CBA, 1, -3008},
    {0x1CBD, 0x1CBF, 1, -3008}, {0x1E00, 0x1E94, 2, 1}, {0x1E9E, 0x1E9E, 1, -7615}, {0x1EA0, 0x1EFE, 2, 1},
    {0x1F08, 0x1F0F, 1, -8}, {0x1F18, 0x1F1D, 1, -8}, {0x1F28, 0x1F2F, 1, -8}, {0x1F38, 0x1F3F, 1, -8},
    {0x1F48, 0x1F4D, 1, -8}, {0x1F59, 0x1F5F, 2, -8}, {0x1F68, 0x1F6F, 1, -8}, {0x1F88, 0x1F8F, 1, -8},
    {0x1F98, 0x1F9F, 1, -8}, {0x1FA8, 0x1FAF, 1, -8}, {0x1FB8, 0x1FB9, 1, -8}, {0x1FBA, 0x1FBB, 1, -74},
    {0x1FBC, 0x1FBC, 1, -9}, {0x1FC8, 0x1FCB, 1, -86}, {0x1FCC, 0x1FCC, 1, -9}, {0x1FD8, 0x1FD9, 1, -8},
    {0x1FDA, 0x1FDB, 1, -100}, {0x1FE8, 0x1FE9, 1, -8}, {0x1FEA, 0x1FEB, 1, -112}, {0x1FEC, 0x1FEC, 1, -7},
    {0x1FF8, 0x1FF9, 1, -128}, {0x1FFA, 0x1FFB, 1, -126}, {0x1FFC, 0x1FFC, 1, -9}, {0x2126, 0x2126, 1, -7517},
    {0x212A, 0x212A, 1, -8383}, {0x212B, 0x212B, 1, -8262}, {0x2132, 0x2132, 1, 28}, {0x2160, 0x216F, 1, 16},
    {0x2183, 0x2183, 1, 1}, {0x24B6, 0x24CF, 1, 26}, {0x2C00, 0x2C2F, 1, 48}, {0x2C60, 0x2C60, 1, 1},
    {0x2C62, 0x2C62, 1, -10743}, {0x2C63, 0x2C63, 1, -3814}, {0x2C64, 0x2C64, 1, -10727},
    {0x2C67, 0x2C6B, 2, 1}, {0x2C6D, 0x2C6D, 1, -10780}, {0x2C6E, 0x2C6E, 1, -10749},
    {0x2C6F, 0x2C6F, 1, -10783}, {0x2C70, 0x2C70, 1, -10782}, {0x2C72, 0x2C72, 1, 1}, {0x2C75, 0x2C75, 1, 1},
    {0x2C7E, 0x2C7F, 1, -10815}, {0x2C80, 0x2CE2, 2, 1}, {0x2CEB, 0x2CED, 2, 1}, {0x2CF2, 0x2CF2, 1, 1},
    {0xA640, 0xA66C, 2, 1}, {0xA680, 0xA69A, 2, 1}, {0xA722, 0xA72E, 2, 1}, {0xA732, 0xA76E, 2, 1},
    {0xA779, 0xA77B, 2, 1}, {0xA77D, 0xA77D, 1, -35332}, {0xA77E, 0xA786, 2, 1}, {0xA78B, 0xA78B, 1, 1},
    {0xA78D, 0xA78D, 1, -42280}, {0xA790, 0xA792, 2, 1}, {0xA796, 0xA7A8, 2, 1}, {0xA7AA, 0xA7AA, 1, -42308},
    {0xA7AB, 0xA7AB, 1, -42319}, {0xA7AC, 0xA7AC, 1, -42315}, {0xA7AD, 0xA7AD, 1, -42305},
    {0xA7AE, 0xA7AE, 1, -42308}, {0xA7B0, 0xA7B0, 1, -42258}, {0xA7B1, 0xA7B1, 1, -42282},
    {0xA7B2, 0xA7B2, 1, -42261}, {0xA7B3, 0xA7B3, 1, 928}, {0xA7B4, 0xA7C2, 2, 1}, {0xA7C4, 0xA7C4, 1, -48},
    {0xA7C5, 0xA7C5, 1, -42307}, {0xA7C6, 0xA7C6, 1, -35384}, {0xA7C7, 0xA7C9, 2, 1}, {0xA7D0, 0xA7D0, 1, 1},
    {0xA7D6, 0xA7D8, 2, 1}, {0xA7F5, 0xA7F5, 1, 1}, {0xFF21, 0xFF3A, 1, 32}, {0x10400, 0x10427, 1, 40},
    {0x104B0, 0x104D3, 1, 40}, {0x10570, 0x1057A, 1, 39}, {0x1057C, 0x1058A, 1, 39}, {0x1058C, 0x10592, 1, 39},
    {0x10594, 0x10595, 1, 39}, {0x10C80, 0x10CB2, 1, 64}, {0x118A0, 0x118BF, 1, 32}, {0x16E40, 0x16E5F, 1, 32},
    {0x1E900, 0x1E921, 1, 34},
};

}  // namespace

// Reads the lead byte to get the length and its payload bits, folds in six bits from each
// continuation byte, then rejects overlong forms (below the minimum for that length), values above
// U+10FFFF and surrogates. Each failure advances i by exactly one byte, so the next call restarts
// at the following byte. Precondition: i < s.size(), because s[i] is read unchecked. Example:
// bytes E2 82 AC give len 3 and cp 0x2, then 0x82 and then 0x20AC, and i moves by 3.
char32_t NextCodePoint(std::string_view s, size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  // 0xC0 and 0xC1 are left out because they could only start an overlong two-byte form;
  // continuation bytes 0x80 to 0xBF and bytes from 0xF5 up match no branch and leave len at 0.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  }
  // A sequence cut off by the end of the string is treated like a bad lead byte, and only the lead
  // is consumed.
  if (len == 0 || i + len > s.size()) {
    ++i;
    return kReplacementChar;
  }
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    // The offending byte is not consumed here; the next call decodes it on its own.
    if ((b & 0xC0) != 0x80) {
      ++i;
      return kReplacementChar;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // Example: E0 80 80 decodes to 0, which is below min 0x800 and is rejected; ED A0 80 decodes to
  // 0xD800, which is a surrogate.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kReplacementChar;
  }
  i += len;
  return cp;
}

// Depends on NextCodePoint advancing one byte on failure: a U+FFFD that consumed exactly three
// bytes was written out in the input and is valid. Empty input returns true, and the scan stops at
// the first bad byte.
bool IsValidUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const size_t at = i;
    // A real U+FFFD takes three bytes; a lone byte read as one is a fault.
    if (NextCodePoint(s, i) == kReplacementChar && i - at != 3) return false;
  }
  return true;
}

// C0 controls, DEL and C1 controls are tested by range first; everything else is a linear scan of
// a short fixed table, so the cost per code point is bounded.
bool IsControlOrFormat(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  struct Range {
    char32_t first, last;
  };
  // Unicode's Cf list, with U+2028 and U+2029 beside it.
  static constexpr Range kFormat[] = {
      {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
      {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x2028, 0x202E},
      {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
      {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
      {0xE0020, 0xE007F},
  };
  for (const Range& r : kFormat) {
    if (c >= r.first && c <= r.last) return true;
  }
  return false;
}

// ASCII takes a short path: space, plus tab through carriage return (0x09 to 0x0D). U+200B, just
// past the run U+2000 to U+200A, is not white space here; IsControlOrFormat lists it instead.
bool IsSpace(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  switch (c) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// U+FFFD is ruled out before the locale is asked, so bytes that failed to decode never count as
// letters, even in the fallback without a locale.
bool IsLetter(char32_t c) {
  if (c < 0x80) return isASCIILetter(c);
  if (c == kReplacementChar) return false;
  locale_t loc = unicodeLocale();
  return loc ? iswalpha_l(static_cast<wint_t>(c), loc) != 0 : true;
}

// ASCII maps A to Z by adding 0x20. Above ASCII, upper_bound finds the first run whose lo exceeds
// c, and the run before it is the only candidate. Example with the run {0x100, 0x12E, 2, 1}: c =
// 0x102 lies inside it and (0x102 - 0x100) % 2 == 0, so it becomes 0x103; c = 0x101 fails the
// stride test and is returned unchanged.
char32_t ToLower(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 0x20 : c;
  // The last run starting at or below c is the only one that can hold it.
  const auto* end = std::end(kLowerRanges);
  const auto* it = std::upper_bound(std::begin(kLowerRanges), end, c,
                                    [](char32_t v, const LowerRange& r) { return v < r.lo; });
  // c lies below the lo of every run, so no mapping applies.
  if (it == std::begin(kLowerRanges)) return c;
  const auto& r = *(it - 1);
  // Past the run's end, or off its stride, the code point comes back unchanged; small letters and
  // uncased code points return themselves this way.
  if (c > r.hi || (c - r.lo) % r.stride != 0) return c;
  // The sum is taken in int64_t because delta can be negative, so subtracting from c cannot wrap
  // around as unsigned arithmetic would.
  return static_cast<char32_t>(static_cast<int64_t>(c) + r.delta);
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

// Trims the front by decoding forward up to the first non-space code point. It trims the back by
// stepping to the last code point's lead byte and decoding it. The result is a view into the
// caller's buffer and is valid only while that buffer lives.
std::string_view TrimUnicodeSpace(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t next = i;
    if (!IsSpace(NextCodePoint(s, next))) break;
    i = next;
  }
  s.remove_prefix(i);
  // From the back: find the start of the last code point by its lead byte.
  while (!s.empty()) {
    size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    size_t at = start;
    const char32_t c = NextCodePoint(s, at);
    // Example: a tail of E2 80, cut short, decodes to U+FFFD with one byte consumed, so at stops
    // short of the size; trimming ends and those bytes stay.
    if (at != s.size()) {
      // The tail is not one whole sequence: its last byte reads alone (U+FFFD).
      break;
    }
    if (!IsSpace(c)) break;
    // Drops exactly the bytes of the trailing space code point (three for U+3000), then loops to
    // test the new last code point.
    s.remove_suffix(s.size() - start);
  }
  return s;
}

}  // namespace platform
