// Password hashes, sign-in keys, the built-in users and the request limiters.

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "support/management_fixture.h"
#include "api/handlers_accounts.h"
#include "api/passwords.h"
#include "api/rate_limit.h"
#include "store/prefs.h"
#include "store/users.h"
#include "support/store_fixture.h"
#include "support/temp_dir.h"

namespace {


// New hashes are salted and not in the 64-hex legacy form, while legacy unsalted SHA-256 hex
// digests still verify.
TEST(Passwords, CurrentAndLegacyForms) {
  auto a = api::hashPassword("correct horse");
  auto b = api::hashPassword("correct horse");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);  // fresh salt each time
  EXPECT_FALSE(api::isLegacyPasswordHash(*a));
  EXPECT_FALSE(RE2::FullMatch(*a, "[0-9a-fA-F]{64}"));
  EXPECT_TRUE(api::verifyPassword(*a, "correct horse"));
  EXPECT_FALSE(api::verifyPassword(*a, "correct horsE"));
  EXPECT_FALSE(api::verifyPassword(*a, ""));

  // The legacy form is the plain lower-case hex SHA-256 of the password, computed here by the test
  // helper.
  const std::string legacy = apitest::sha256Hex("old secret");
  EXPECT_TRUE(api::isLegacyPasswordHash(legacy));
  EXPECT_TRUE(api::verifyPassword(legacy, "old secret"));
  EXPECT_FALSE(api::verifyPassword(legacy, "old secreT"));
  std::string upper = legacy;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_FALSE(api::verifyPassword(upper, "old secret"));  // legacy digests are lower-case only

  // Each malformed stored value must simply fail to verify, both for an empty and for a non-empty
  // password.
  for (const std::string damaged : {"", "scrypt$14$8$1$zz$00", "scrypt$40$8$1$00$00", "bcrypt$x", "scrypt$14$8$1$$"}) {
    EXPECT_FALSE(api::verifyPassword(damaged, "")) << damaged;
    EXPECT_FALSE(api::verifyPassword(damaged, "x")) << damaged;
  }
}

TEST(Passwords, TokensAre64FreshHexCharacters) {
  auto a = api::generateToken(), b = api::generateToken();
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(RE2::FullMatch(*a, "[0-9a-f]{64}"));
  EXPECT_NE(*a, *b);
}

class SeedUsersTest : public testsupport::StoreFixture {};

// The first seeding creates both users with the seed password and default preferences; the second
// runs outside the block, so the seed password is no longer set.
TEST_F(SeedUsersTest, CreatesBothAndResetsTheirPreferences) {
  store::UserPrefs want;
  want.Priority = "balanced";
  want.LatencyToleranceMs = 200;
  want.MLWeight = 0.1;
  want.FallbackDepth = 2;
  {
    testsupport::ScopedEnv env("MARVETIDE_SEED_PASSWORD", "seed-password-1");
    api::seedDefaultUsers(S(), platform::Context::Background());
  }
  for (const char* name : {"test-user", "default"}) {
    auto u = store::GetUser(S(), name);
    ASSERT_TRUE(u) << name;
    EXPECT_EQ(u->Status, "active");
    EXPECT_TRUE(api::verifyPassword(u->PasswordHash, "seed-password-1"));
    EXPECT_EQ(store::GetUserPrefs(S(), name).value(), want) << name;
  }
  // The changed preferences are reset to the defaults by reseeding, but the stored vector key, the
  // password hash and the user count all stay as they were.
  store::UserPrefs changed = want;
  changed.Priority = "fast";
  changed.PrivacyVectorDbAPIKey = "kept-key";
  ASSERT_TRUE(store::SaveUserPrefs(S(), "default", changed));
  const std::string hash = Scalar("SELECT password_hash FROM users WHERE username = 'default'");
  api::seedDefaultUsers(S(), platform::Context::Background());
  auto reset = store::GetUserPrefs(S(), "default").value();
  EXPECT_EQ(reset.Priority, "balanced");
  EXPECT_EQ(reset.PrivacyVectorDbAPIKey, "kept-key");
  EXPECT_EQ(Scalar("SELECT password_hash FROM users WHERE username = 'default'"), hash);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM users"), "2");
}

// With the seed password unset, the seeded hashes match none of the obvious guesses, including
// each user's own name.
TEST_F(SeedUsersTest, WithoutASeedPasswordNoneIsKnown) {
  testsupport::ScopedEnv env("MARVETIDE_SEED_PASSWORD", std::nullopt);
  api::seedDefaultUsers(S(), platform::Context::Background());
  auto a = store::GetUser(S(), "test-user"), b = store::GetUser(S(), "default");
  ASSERT_TRUE(a && b);
  for (const char* guess : {"", "password", "default", "test-user", "changeme"}) {
    EXPECT_FALSE(api::verifyPassword(a->PasswordHash, guess));
    EXPECT_FALSE(api::verifyPassword(b->PasswordHash, guess));
  }
}

// A context cancelled before the call makes seeding stop before it writes any user.
TEST_F(SeedUsersTest, StopsWhenTheServerLifetimeHasEnded) {
  auto [ctx, cancel] = platform::Context::WithCancel(platform::Context::Background());
  cancel();
  api::seedDefaultUsers(S(), ctx);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM users"), "0");
}

// The limit is 2 per 60 s window; the third request at t0+10s must wait for the window's end at
// t0+60s, which is 50 s away.
TEST(RateWindows, FixedWindowsAndSweeping) {
  using namespace std::chrono_literals;
  auto t0 = platform::ParseRFC3339("2026-03-01T10:00:00Z").value();
  api::RateWindows w;
  EXPECT_EQ(w.checkBucket("a", 2, 60s, t0), api::Wait::zero());
  EXPECT_EQ(w.checkBucket("a", 2, 60s, t0 + 1s), api::Wait::zero());
  EXPECT_EQ(w.checkBucket("a", 2, 60s, t0 + 10s), api::Wait(50s));
  EXPECT_EQ(w.checkBucket("", 2, 60s, t0), api::Wait::zero());  // counted as "unknown"
  // The empty key was counted under "unknown", whose window began at t0, so with a limit of 1 it
  // is full and waits the whole 60 s.
  EXPECT_EQ(w.waitWhenFull("unknown", 1, t0), api::Wait(60s));
  EXPECT_EQ(w.size(), 2u);
  w.sweep(t0 + 60s);
  EXPECT_EQ(w.size(), 2u);  // the windows end after their last instant
  w.sweep(t0 + 61s);
  EXPECT_EQ(w.size(), 0u);
  EXPECT_EQ(w.checkBucket("a", 2, 60s, t0 + 61s), api::Wait::zero());
}

// Twenty failures from twenty different 127.x addresses land in one shared loopback window, so a
// user who never failed is blocked from any loopback form, IPv6 and IPv4-mapped included.
TEST(RateLimiters, EveryLoopbackAddressSharesOneSignInWindow) {
  auto now = platform::ParseRFC3339("2026-03-01T10:00:00Z").value();
  api::loginRateLimiter l;
  l.SetClock([&now] { return now; });
  for (int i = 1; i <= 20; ++i) l.failed(fmt::format("guess{}", i), fmt::format("127.0.0.{}", i));
  for (const char* ip : {"127.0.0.1", "127.9.9.9", "::1", "::ffff:127.0.0.5"}) {
    EXPECT_GT(l.blocked("someone-new", ip), api::Wait::zero()) << ip;
  }
  // A non-loopback address has its own window, which is still empty here.
  EXPECT_EQ(l.blocked("someone-new", "192.0.2.7"), api::Wait::zero());
}

// The user window allows 3 requests and the address window 10; refusals still count in whichever
// window did not refuse them.
TEST(RateLimiters, RefusedRequestsStillCountInTheOtherWindow) {
  using namespace std::chrono_literals;
  auto now = platform::ParseRFC3339("2026-03-01T10:00:00Z").value();
  api::apiKeyRateLimiter l;
  l.SetClock([&now] { return now; });
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(l.allow("ann", "1.1.1.1").first);
  for (int i = 0; i < 7; ++i) EXPECT_FALSE(l.allow("ann", "1.1.1.1").first);  // user full, address counts on
  auto [allowed, wait] = l.allow("bob", "1.1.1.1");
  EXPECT_FALSE(allowed);  // the address window is full: 10 counted
  EXPECT_EQ(wait, api::Wait(3600s));
  // The address refusal counted "bob" in his user window too.
  EXPECT_TRUE(l.allow("bob", "2.2.2.2").first);
  EXPECT_TRUE(l.allow("bob", "2.2.2.2").first);
  EXPECT_FALSE(l.allow("bob", "2.2.2.2").first);
  // Once the hour has passed, held() reports that no windows are kept.
  now += 1h + 1s;
  EXPECT_EQ(l.held(), 0u);
}

}  // namespace
