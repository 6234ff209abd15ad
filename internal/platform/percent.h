#pragma once
// Percent-decoding of a URL path.

#include <string>
#include <string_view>

namespace platform {

// "%2F" and the like decoded; a "%" not followed by two hex digits stays as it is.
std::string PercentDecode(std::string_view text);

}  // namespace platform
