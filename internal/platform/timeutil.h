#pragma once
// RFC 3339 times as the database and the HTTP API carry them, and an injectable
// clock so that expiry, quota and exclusion windows can be tested exactly.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

using SysTime = std::chrono::system_clock::time_point;

// The wall clock every package reads; tests replace it with SetClockForTesting.
SysTime Now();
void SetClockForTesting(std::function<SysTime()> clock);  // empty function restores the real clock

// "2026-01-31T10:00:00Z": UTC, whole seconds.
std::string FormatRFC3339UTC(SysTime t);
// "2026-01-31T10:00:00.123456789Z": UTC with the fraction of a second, trailing
// zeros dropped (no fraction at all on a whole second), as JSON records carry times.
std::string FormatRFC3339NanoUTC(SysTime t);
// "2026-01-31T11:00:00+01:00": local time with the zone offset ("Z" in UTC), whole seconds.
std::string FormatRFC3339Local(SysTime t);
// Accepts "Z" or "+hh:mm" zones and optional fractional seconds; nothing when it does not parse.
std::optional<SysTime> ParseRFC3339(std::string_view text);

// "2006/01/02 15:04:05" in local time, as the log lines carry it; with
// microseconds ".000000" appended when asked.
std::string FormatLogStamp(SysTime t, bool micros = false);

}  // namespace platform
