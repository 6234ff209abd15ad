#pragma once
// Small helpers shared by the catalogue operations: LIKE patterns and IN lists
// built from bound values, and the trace lines the seeding writes straight to
// standard output.

#include <cstdio>
#include <iterator>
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

// While one is alive, the debug lines of its thread are collected and written
// to standard output in one call when the outermost one ends: a request step
// that prints a line per candidate pays one write, not one per line.
class DebugLineBatch {
 public:
  DebugLineBatch();
  ~DebugLineBatch();
  DebugLineBatch(const DebugLineBatch&) = delete;
  DebugLineBatch& operator=(const DebugLineBatch&) = delete;
};
// The open batch's buffer of this thread, or nullptr.
std::string* debugLineBatchBuffer();
// Writes out one finished piece of standard output.
void writeDebugText(std::string_view text);

// One diagnostic line on standard output, written in one call so lines never mix.
template <class... Args>
void debugLine(fmt::format_string<Args...> format, Args&&... args) {
  if (std::string* batch = debugLineBatchBuffer()) {
    fmt::format_to(std::back_inserter(*batch), format, std::forward<Args>(args)...);
    batch->push_back('\n');
    return;
  }
  std::string line = fmt::format(format, std::forward<Args>(args)...);
  line.push_back('\n');
  writeDebugText(line);
}

}  // namespace store
