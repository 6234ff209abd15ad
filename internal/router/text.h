#pragma once
// Text helpers of the router: case-insensitive comparison, lower-casing and
// reading a decimal number.

#include <optional>
#include <string>
#include <string_view>

namespace router {

// Equality under simple Unicode case folding of UTF-8 text; a byte that does not
// begin a valid sequence reads as U+FFFD.
bool equalFold(std::string_view a, std::string_view b);

// ASCII lower-casing; the model-name rules only look for ASCII words.
std::string lowerASCII(std::string_view s);

// The decimal number ([+-]digits[.digits][e[+-]digits]) that begins `s`, or
// nullopt when `s` does not begin with one. With `whole`, nothing may follow it.
std::optional<double> leadingDecimal(std::string_view s, bool whole);

}  // namespace router
