#include <gtest/gtest.h>

#include <thread>

#include "platform/context.h"
#include "platform/timeutil.h"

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

TEST(RFC3339, LocalFormatRoundTrips) {
  auto now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
  auto back = platform::ParseRFC3339(platform::FormatRFC3339Local(now));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, now);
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
