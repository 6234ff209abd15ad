#pragma once
// Time and NULL handling shared by the account, preference and usage tables:
// times are stored as UTC RFC 3339 text and read back leniently (the zero time,
// or nothing, when a stored text does not parse).

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/error.h"
#include "platform/timeutil.h"

namespace store::rowtime {

using platform::SysTime;

// The text every writer of these tables stamps: now, UTC, whole seconds.
inline std::string NowText() { return platform::FormatRFC3339UTC(platform::Now()); }

inline SysTime ParseOrZero(std::string_view text) { return platform::ParseRFC3339(text).value_or(SysTime{}); }

// Nothing for a NULL, an empty or an unparsable text.
inline std::optional<SysTime> ParseOpt(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  return platform::ParseRFC3339(*text);
}

// The zero time crosses the API as year one, the way clients already read it.
inline constexpr std::string_view kZeroTimeText = "0001-01-01T00:00:00Z";

inline nlohmann::json ToJSON(SysTime t) {
  if (t == SysTime{}) return std::string(kZeroTimeText);
  return platform::FormatRFC3339UTC(t);
}

// A string that does not parse is a type failure of the whole decode.
inline SysTime FromJSON(const nlohmann::json& j) {
  const auto& text = j.get_ref<const std::string&>();
  if (text == kZeroTimeText) return SysTime{};
  auto t = platform::ParseRFC3339(text);
  if (!t) throw nlohmann::json::type_error::create(302, "time is not RFC 3339 text", &j);
  return *t;
}

// The failure of reading a NULL column as a required text.
inline platform::Error NullColumn(int index, std::string_view name) {
  return platform::Errorf("sql: Scan error on column index {}, name \"{}\": converting NULL to string is unsupported",
                          index, name);
}

}  // namespace store::rowtime
