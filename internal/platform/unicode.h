#pragma once
// UTF-8 text read as code points, with letter, space and lower-case tests
// for every script: prompts arrive in any language.

#include <cstddef>
#include <string_view>

namespace platform {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes the code point at `i` and advances past it; a byte that does not
// begin a valid sequence is consumed alone and reads as U+FFFD.
char32_t NextCodePoint(std::string_view s, size_t& i);

// Unicode white space (the White_Space property): ASCII blanks, U+0085, U+00A0
// and the space separators.
bool IsSpace(char32_t c);
// A letter of any script (the C library's Unicode tables).
bool IsLetter(char32_t c);
// The simple (one-to-one) lower-case mapping, from the system's own table so
// that it does not depend on the C library's locales.
char32_t ToLower(char32_t c);

// True when every byte belongs to a well-formed UTF-8 sequence.
bool IsValidUTF8(std::string_view s);

// Control characters (C0, DEL, C1), the line and paragraph separators, and
// format characters (general category Cf: bidirectional overrides and
// isolates, zero-width joiners and spaces, the byte-order mark, tags): none of
// them shows as itself, so they let two different texts look alike.
bool IsControlOrFormat(char32_t c);

// Number of words: maximal runs of code points that are not white space.
size_t CountFields(std::string_view s);

// Surrounding Unicode white space removed.
std::string_view TrimUnicodeSpace(std::string_view s);

}  // namespace platform
