#pragma once
// ASCII text helpers: provider names, model ids, header names and settings
// arrive in every spelling and case, and only ASCII letters and blanks are
// folded (the same set SQLite's lower() and NOCASE fold).

#include <string>
#include <string_view>

namespace platform {

// Surrounding white space (space, \t, \n, \v, \f, \r) removed.
std::string_view TrimSpace(std::string_view s);

// ASCII letters lower-cased; every other byte kept.
std::string LowerASCII(std::string_view s);

// Equality without regard to the case of ASCII letters.
bool EqualFoldASCII(std::string_view a, std::string_view b);

}  // namespace platform
