#pragma once
// The one way this service turns outside text into JSON values. Parsing itself
// keeps its own stack, but copying, printing and binding a value recurse once
// per level, so a value nested tens of thousands deep would overflow a thread's
// stack long after it was accepted. The nesting is therefore refused while
// parsing, before such a value exists.

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace platform {

// Far above any real tool schema or reply, far below what a worker's stack holds.
inline constexpr std::size_t kMaxJSONDepth = 256;
// The parse_error id of the refusal, so that callers can word it apart from a syntax fault.
inline constexpr int kJSONTooDeepID = 190;

// True for the parse error that refused a value nested deeper than kMaxJSONDepth.
bool IsJSONTooDeep(const nlohmann::json::exception& e);
// "JSON nested deeper than 256 levels": the refusal's own text, for replies.
std::string JSONTooDeepText();

// nlohmann's parse (strict, no comments) with the nesting limit: throws its
// parse_error on any fault, or, without exceptions, returns a discarded value.
// `maxDepth` is wider only for text this service built itself from a value
// already parsed at the limit.
nlohmann::json ParseJSON(std::string_view text, bool allowExceptions = true, std::size_t maxDepth = kMaxJSONDepth);
nlohmann::ordered_json ParseOrderedJSON(std::string_view text, bool allowExceptions = true);

}  // namespace platform
