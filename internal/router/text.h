#pragma once
// Text helpers of the router: Unicode case-insensitive comparison and reading
// a decimal number.

#include <optional>
#include <string>
#include <string_view>

namespace router {

// Equality under simple Unicode case folding of UTF-8 text; a byte that does not
// begin a valid sequence reads as U+FFFD.
bool equalFold(std::string_view a, std::string_view b);

// The decimal number ([+-]digits[.digits][e[+-]digits]) that begins `s`, or
// nullopt when `s` does not begin with one. With `whole`, nothing may follow it.
std::optional<double> leadingDecimal(std::string_view s, bool whole);

}  // namespace router
