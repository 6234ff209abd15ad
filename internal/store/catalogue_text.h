#pragma once
// Small helpers shared by the catalogue operations: LIKE patterns and IN lists
// built from bound values, and the trace lines the seeding writes straight to
// standard output.

#include <cstdio>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "platform/error.h"

namespace store {

// The pattern "%" + text + "%" for LIKE ... ESCAPE '\', with "%", "_" and "\" in the
// text escaped so that an id never acts as a wildcard.
std::string likeContains(std::string_view text);

// "?, ?, ?" for an IN list of n bound values.
std::string sqlPlaceholders(size_t n);

// One diagnostic line on standard output, written in one call so lines never mix.
template <class... Args>
void debugLine(fmt::format_string<Args...> format, Args&&... args) {
  std::string line = fmt::format(format, std::forward<Args>(args)...);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);  // keeps these lines in order with the loggers' direct writes
}

}  // namespace store
