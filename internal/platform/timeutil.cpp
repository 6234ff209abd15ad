/*
 * Supplies the current time, through a clock that tests can swap in, and converts time points to
 * and from RFC 3339 text and local log stamps. Formatting goes through gmtime_r or localtime_r.
 * Parsing checks each fixed-width field by hand and builds the instant from calendar days plus the
 * offset.
 */
#include "platform/timeutil.h"

#include <ctime>
#include <mutex>

#include <fmt/format.h>

namespace platform {

namespace {
std::mutex clock_mu;  // guards test_clock
std::function<SysTime()> test_clock;

std::tm localTm(SysTime t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  return tm;
}

// Reads exactly n decimal digits at pos; short input or any non-digit fails, so the caller needs
// no separate length check for that field.
bool digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}
}  // namespace

SysTime Now() {
  {
    std::lock_guard lock(clock_mu);
    // The test clock, when set, is called with the lock held; the system clock needs no lock.
    if (test_clock) return test_clock();
  }
  return std::chrono::system_clock::now();
}

void SetClockForTesting(std::function<SysTime()> clock) {
  std::lock_guard lock(clock_mu);
  test_clock = std::move(clock);
}

std::string FormatRFC3339UTC(SysTime t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

std::string FormatRFC3339NanoUTC(SysTime t) {
  using namespace std::chrono;
  // floor, rather than truncation, keeps the fraction non-negative for instants before the epoch.
  auto whole = floor<seconds>(t);
  std::string out = FormatRFC3339UTC(whole);
  auto ns = duration_cast<nanoseconds>(t - whole).count();
  if (ns == 0) return out;
  std::string frac = fmt::format(".{:09}", ns);
  while (frac.back() == '0') frac.pop_back();
  // Trailing zeros are trimmed and the fraction goes before the final Z, so 1.5 s past a whole
  // second gives ":01.5Z".
  out.insert(out.size() - 1, frac);
  return out;
}

std::string FormatRFC3339Local(SysTime t) {
  std::tm tm = localTm(t);
  std::string zone = "Z";
  // A zero offset prints as Z; otherwise an offset of -19800 s becomes "-05:30".
  if (tm.tm_gmtoff != 0) {
    long off = tm.tm_gmtoff;
    char sign = off < 0 ? '-' : '+';
    off = off < 0 ? -off : off;
    zone = fmt::format("{}{:02}:{:02}", sign, off / 3600, (off % 3600) / 60);
  }
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec, zone);
}

std::optional<SysTime> ParseRFC3339(std::string_view s) {
  int y, mo, d, h, mi, sec;
  // The length check comes after the year is read, so s[4] through s[19] are read only once at
  // least 20 characters exist.
  if (!digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2, h) ||
      s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, sec)) {
    return std::nullopt;
  }
  size_t pos = 19;
  std::chrono::nanoseconds frac{0};
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    long long ns = 0;
    int n = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Only nine digits are kept and later ones are dropped; a fraction of ".5" is scaled up to
      // 500000000 ns.
      if (n < 9) {
        ns = ns * 10 + (s[pos] - '0');
        ++n;
      }
      ++pos;
    }
    if (n == 0) return std::nullopt;
    for (; n < 9; ++n) ns *= 10;
    frac = std::chrono::nanoseconds(ns);
  }
  long offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    // The pos + 3 check guards the read of the colon, and digits checks the length for the rest.
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om)) {
      return std::nullopt;
    }
    // The offset is subtracted below, so 12:00+05:30 becomes 06:30 UTC.
    offset = (oh * 3600L + om * 60L) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  // A second of 60 is accepted and simply rolls into the next minute.
  if (pos != s.size() || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  using namespace std::chrono;
  year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // ok() rejects days past the end of the month, such as February 30.
  if (!ymd.ok()) return std::nullopt;
  auto tp = sys_days(ymd) + hours(h) + minutes(mi) + seconds(sec) - seconds(offset);
  return time_point_cast<system_clock::duration>(tp + frac);
}

std::string FormatLogStamp(SysTime t, bool micros) {
  // Every log line asks for the stamp, many in the same second; the local
  // time conversion takes a lock shared by all threads, so each thread keeps
  // its last second's text.
  thread_local std::time_t cachedSecs = -1;
  thread_local std::string cachedText;
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  if (secs != cachedSecs) {
    std::tm tm = localTm(t);
    cachedText = fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                             tm.tm_hour, tm.tm_min, tm.tm_sec);
    cachedSecs = secs;
  }
  std::string out = cachedText;
  if (micros) {
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count() % 1000000;
    // The remainder is negative for instants before the epoch, so it is moved into the range 0 to
    // 999999.
    if (us < 0) us += 1000000;
    out += fmt::format(".{:06}", us);
  }
  return out;
}

}  // namespace platform
