#include <gtest/gtest.h>

#include <ctime>
#include <thread>

#include "platform/context.h"
#include "platform/timeutil.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

TEST(RFC3339, ParsesZonesAndFractions) {
  struct Case {
    const char* text;
    const char* want_utc;  // nullptr: does not parse
  };
  for (const auto& c : std::vector<Case>{
           {"2026-01-31T10:00:00Z", "2026-01-31T10:00:00Z"},
           {"2026-01-31T10:00:00.123456789Z", "2026-01-31T10:00:00Z"},
           {"2026-01-31T11:30:00+01:30", "2026-01-31T10:00:00Z"},
           {"2026-01-31T00:00:00-02:00", "2026-01-31T02:00:00Z"},
           {"2026-02-30T00:00:00Z", nullptr},
           {"2026-01-31 10:00:00", nullptr},
           {"not a time", nullptr},
           {"", nullptr},
       }) {
    auto t = platform::ParseRFC3339(c.text);
    if (!c.want_utc) {
      EXPECT_FALSE(t) << c.text;
      continue;
    }
    ASSERT_TRUE(t) << c.text;
    EXPECT_EQ(platform::FormatRFC3339UTC(*t), c.want_utc) << c.text;
  }
}

// Local times in zones far from UTC, at either end of the local day (where the
// local date differs from UTC's) and across a daylight-saving change.
TEST(RFC3339, LocalFormatNamesTheZoneOffsetAndRoundTrips) {
  struct Case {
    const char* zone;
    const char* utc;
    const char* want_local;
  };
  for (const auto& c : std::vector<Case>{
           {"Pacific/Kiritimati", "2026-12-14T10:30:00Z", "2026-12-15T00:30:00+14:00"},
           {"Pacific/Kiritimati", "2026-12-15T09:30:00Z", "2026-12-15T23:30:00+14:00"},
           {"Pacific/Pago_Pago", "2026-12-15T11:30:00Z", "2026-12-15T00:30:00-11:00"},
           {"Pacific/Pago_Pago", "2026-12-16T10:30:00Z", "2026-12-15T23:30:00-11:00"},
           {"Europe/Berlin", "2026-03-29T00:59:59Z", "2026-03-29T01:59:59+01:00"},
           {"Europe/Berlin", "2026-03-29T01:00:00Z", "2026-03-29T03:00:00+02:00"},
           {"UTC", "2026-02-28T23:59:59Z", "2026-02-28T23:59:59Z"},
       }) {
    testsupport::ScopedEnv tz("TZ", c.zone);
    tzset();
    auto t = platform::ParseRFC3339(c.utc);
    ASSERT_TRUE(t) << c.utc;
    EXPECT_EQ(platform::FormatRFC3339Local(*t), c.want_local) << c.zone << " " << c.utc;
    EXPECT_EQ(platform::ParseRFC3339(platform::FormatRFC3339Local(*t)), t) << c.zone << " " << c.utc;
  }
  tzset();
}

TEST(RFC3339, NanoFormatKeepsTheFractionWithoutTrailingZeros) {
  for (const auto& [text, want] : std::vector<std::pair<std::string, std::string>>{
           {"2026-01-31T10:00:00Z", "2026-01-31T10:00:00Z"},
           {"2026-01-31T10:00:00.5Z", "2026-01-31T10:00:00.5Z"},
           {"2026-01-31T10:00:00.123456789Z", "2026-01-31T10:00:00.123456789Z"},
           {"2026-01-31T11:00:00.120+01:00", "2026-01-31T10:00:00.12Z"},
           {"1969-12-31T23:59:59.25Z", "1969-12-31T23:59:59.25Z"},
       }) {
    auto t = platform::ParseRFC3339(text);
    ASSERT_TRUE(t) << text;
    EXPECT_EQ(platform::FormatRFC3339NanoUTC(*t), want) << text;
  }
}

TEST(Context, CancelReachesChildren) {
  auto [parent, cancel] = platform::Context::WithCancel(platform::Context::Background());
  auto [child, child_cancel] = platform::Context::WithTimeout(parent, 1h);
  EXPECT_FALSE(child.Done());
  std::thread t([c = cancel] {
    std::this_thread::sleep_for(20ms);
    c();
  });
  EXPECT_FALSE(child.SleepFor(10s));  // woken by the parent's cancel
  t.join();
  ASSERT_TRUE(child.Err());
  EXPECT_EQ(child.Err()->message(), "context canceled");
  EXPECT_TRUE(child.Err()->Is(platform::code::kCanceled));
}

TEST(Context, DeadlinePasses) {
  auto [ctx, cancel] = platform::Context::WithTimeout(platform::Context::Background(), 10ms);
  EXPECT_FALSE(ctx.SleepFor(10s));
  ASSERT_TRUE(ctx.Err());
  EXPECT_EQ(ctx.Err()->message(), "context deadline exceeded");
  // A child never outlives its parent's deadline.
  auto [child, c2] = platform::Context::WithTimeout(ctx, 1h);
  EXPECT_TRUE(child.Done());
}

}  // namespace
