#pragma once
// ASCII text helpers: provider names, model ids, header names and settings
// arrive in every spelling and case, and only ASCII letters and blanks are
// folded (the same set SQLite's lower() and NOCASE fold).

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Surrounding white space (space, \t, \n, \v, \f, \r) removed.
std::string_view TrimSpace(std::string_view s);

// ASCII letters lower-cased; every other byte kept.
std::string LowerASCII(std::string_view s);

// Unicode lower case as far as it can change ASCII text: ASCII letters, and
// the two other letters whose lower case is an ASCII letter (U+212A KELVIN
// SIGN to "k", U+0130 to "i" by its simple mapping), become ASCII lower case;
// every other byte is kept. Enough for matching ASCII words in any text.
std::string LowerForASCIIMatch(std::string_view s);

// Bytes as lower-case hexadecimal, two characters per byte.
std::string HexLower(const unsigned char* data, std::size_t n);

// Equality without regard to the case of ASCII letters.
bool EqualFoldASCII(std::string_view a, std::string_view b);

// A text between double quotes as failures and trace lines print it: quotes,
// backslashes and control characters escaped; bytes that are not valid UTF-8
// as \xNN.
std::string Quote(std::string_view s);

}  // namespace platform
