/*
 * Tests the per-user daily quota for update calls: reserving and releasing a call, checking the
 * limit, counting calls and resetting them. It also tests writing JSON update payloads to backup
 * files. StoreFixture supplies the store through S(), a settable clock, raw SQL through Exec, and
 * the temporary folder dir_. The clock set before each call decides which UTC day a call falls on
 * and when the quota resets. Backups go to a per-user file name under a backups folder found
 * through the same environment variables as the database.
 */
#include "store/update_calls.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/store_fixture.h"

namespace {

using testsupport::StoreFixture;

// Returns only the permission bits. EXPECT is used because a fatal assertion cannot sit in a
// function that returns a value.
int modeOf(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return static_cast<int>(st.st_mode & 0777);
}

class UpdateCallsTest : public StoreFixture {
 protected:
  // Both streams are captured and discarded so that output from incrementing does not clutter the
  // test log. Only success is checked.
  void Increment(const std::string& user) {
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    auto r = store::IncrementUpdateCalls(S(), user);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }
};

TEST_F(UpdateCallsTest, ConcurrentReservationsNeverPassTheQuota) {
  SetClock("2026-12-13T10:00:00Z");
  testing::internal::CaptureStdout();
  // The vector is sized before the threads start, so each thread writes its own slot and nothing
  // reallocates.
  std::vector<platform::Result<store::UpdateCallReservation>> got(12);
  {
    // jthreads join when this scope ends, so every result is in place before the checks read them.
    std::vector<std::jthread> callers;
    for (auto& slot : got) callers.emplace_back([&] { slot = store::ReserveUpdateCall(S(), "alice"); });
  }
  int granted = 0;
  int64_t someCall = 0;
  for (const auto& r : got) {
    ASSERT_TRUE(r.has_value()) << r.error().message();
    // A positive CallID appears exactly when the reservation was allowed.
    EXPECT_EQ(r->CallID > 0, r->Limit.Allowed);
    if (r->CallID > 0) ++granted, someCall = r->CallID;
  }
  // Twelve concurrent callers share a quota of five, so exactly five get a call.
  EXPECT_EQ(granted, 5);
  // All five calls are taken.
  EXPECT_EQ(store::CheckUpdateRateLimit(S(), "alice")->Remaining, 0);

  // A failed update gives its call back, and the next one may go.
  ASSERT_TRUE(store::ReleaseUpdateCall(S(), someCall).has_value());
  auto next = store::ReserveUpdateCall(S(), "alice");
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(next.has_value());
  EXPECT_TRUE(next->Limit.Allowed);
  // After the release, four calls stay counted. The reported limit is read before this reservation
  // is added, so 1 remains.
  EXPECT_EQ(next->Limit.Remaining, 1);
  EXPECT_GT(next->CallID, 0);
}

TEST_F(UpdateCallsTest, FiveCallsPerUTCDay) {
  SetClock("2026-12-12T23:59:59Z");
  // The call falls one second before midnight UTC.
  Increment("alice");  // yesterday: never counts today
  SetClock("2026-12-13T16:26:49Z");

  struct Step {
    int calls_before;
    bool allowed;
    int64_t remaining;
  };
  // Remaining is five minus today's calls and may go negative, and a call is allowed only while
  // fewer than five were made. Worked example: 4 calls leave 1 and are allowed; 6 calls give -1,
  // because Increment itself does not enforce the quota.
  const Step steps[] = {{0, true, 5}, {4, true, 1}, {5, false, 0}, {6, false, -1}};
  int made = 0;
  for (const auto& step : steps) {
    // made carries over between steps, so each step adds only the calls it is missing.
    for (; made < step.calls_before; ++made) Increment("alice");
    auto rl = store::CheckUpdateRateLimit(S(), "alice");
    ASSERT_TRUE(rl.has_value()) << rl.error().message();
    EXPECT_EQ(rl->Allowed, step.allowed) << step.calls_before;
    EXPECT_EQ(rl->Remaining, step.remaining) << step.calls_before;
    // Every check resets at the next midnight UTC.
    EXPECT_EQ(platform::FormatRFC3339UTC(rl->ResetAt), "2026-12-14T00:00:00Z");
  }
  // Counts are kept per user.
  EXPECT_EQ(store::CheckUpdateRateLimit(S(), "bob")->Remaining, 5);

  SetClock("2026-12-14T00:00:00Z");
  // At midnight UTC a new day starts, and all five calls are back.
  EXPECT_EQ(store::CheckUpdateRateLimit(S(), "alice")->Remaining, 5);

  auto gone = store::ResetUpdateCalls(S(), "alice");
  ASSERT_TRUE(gone.has_value());
  // Reset deletes every row for the user, from any day: one from the day before plus six from this
  // day makes 7.
  EXPECT_EQ(*gone, 7);
  EXPECT_EQ(*store::ResetUpdateCalls(S(), "alice"), 0);
}

TEST_F(UpdateCallsTest, FailuresAreWrapped) {
  // With the table gone, every operation fails. The checks use rfind at position 0 as a
  // starts-with test on the error prefix.
  Exec("DROP TABLE user_update_calls");
  auto check = store::CheckUpdateRateLimit(S(), "alice");
  ASSERT_FALSE(check.has_value());
  EXPECT_EQ(check.error().message().rfind("failed to check rate limit: ", 0), 0u) << check.error().message();
  auto inc = store::IncrementUpdateCalls(S(), "alice");
  ASSERT_FALSE(inc.has_value());
  EXPECT_EQ(inc.error().message().rfind("failed to increment update calls: ", 0), 0u);
  auto reset = store::ResetUpdateCalls(S(), "alice");
  ASSERT_FALSE(reset.has_value());
  EXPECT_EQ(reset.error().message().rfind("failed to reset update calls: ", 0), 0u);
}

TEST_F(UpdateCallsTest, PayloadBackupsStayInTheUsersOwnFolder) {
  SetClock("2026-12-13T16:26:49Z");
  struct Case {
    std::string user;
    std::string file;
  };
  // File names take the form model_update_v3_, the cleaned user, an underscore, the compact UTC
  // time and .json. Surrounding blanks are trimmed; slash, colon, inner space and backslash become
  // underscores, while dots stay. An empty or blank user becomes unknown_user.
  const Case cases[] = {
      {"alice", "model_update_v3_alice_20261213T162649Z.json"},
      {" a/b:c d ", "model_update_v3_a_b_c_d_20261213T162649Z.json"},
      {"..\\x", "model_update_v3_.._x_20261213T162649Z.json"},
      {"", "model_update_v3_unknown_user_20261213T162649Z.json"},
      {"   ", "model_update_v3_unknown_user_20261213T162649Z.json"},
  };
  auto backups = dir_.path() / "velnora" / "backups";
  for (const auto& c : cases) {
    nlohmann::json payload = {{"models", {{{"id", "m1"}}}}, {"user", c.user}};
    auto path = store::SaveModelUpdatePayloadBackup(S(), c.user, payload);
    ASSERT_TRUE(path.has_value()) << path.error().message();
    EXPECT_EQ(*path, (backups / c.file).string());
    // The file holds the payload pretty-printed with a two-space indent.
    EXPECT_EQ(testsupport::ReadFile(*path), payload.dump(2));
    EXPECT_EQ(modeOf(*path), 0600);
  }
  // The backups folder itself is owner-only.
  EXPECT_EQ(modeOf(backups), 0700);
  // Same user, same second: the newer payload replaces the older.
  const nlohmann::json newer = {{"v", 2}};
  // Within the same second, the same user maps to the same file name, so the second save
  // overwrites the first.
  ASSERT_TRUE(store::SaveModelUpdatePayloadBackup(S(), "alice", newer).has_value());
  EXPECT_EQ(testsupport::ReadFile(backups / cases[0].file), newer.dump(2));
}

TEST_F(UpdateCallsTest, BackupFolderFallsBackWithoutLocalAppData) {
  testsupport::TempDir app;
  testsupport::TempDir xdg;
  testsupport::ScopedEnv xdg_env("XDG_DATA_HOME", xdg.path().string());
  {
    testsupport::ScopedEnv no_local("LOCALAPPDATA", std::nullopt);
    testsupport::ScopedEnv app_env("APPDATA", app.path().string());
    // With LOCALAPPDATA unset and APPDATA set, the backups folder sits under APPDATA.
    EXPECT_EQ(store::PayloadBackupDir(), app.path() / "velnora" / "backups");
  }
  {
    testsupport::ScopedEnv no_local("LOCALAPPDATA", std::nullopt);
    // Here APPDATA's scope has ended as well, so the folder comes from XDG_DATA_HOME.
    auto path = store::SaveModelUpdatePayloadBackup(S(), "alice", nlohmann::json::object());
    ASSERT_TRUE(path.has_value()) << path.error().message();
    EXPECT_EQ(std::filesystem::path(*path).parent_path(), xdg.path() / "velnora" / "backups");
  }
}

TEST_F(UpdateCallsTest, BackupFailures) {
  // A file where the folder should be.
  testsupport::WriteFile(dir_.path() / "velnora" / "backups", "not a folder");
  auto blocked = store::SaveModelUpdatePayloadBackup(S(), "alice", nlohmann::json::object());
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().message().rfind("failed to create backup directory: ", 0), 0u);

  // The blocking file is removed so the next call reaches serialisation.
  std::filesystem::remove(dir_.path() / "velnora" / "backups");
  // Bytes that are not valid UTF-8 make the JSON dump fail, and that failure comes back as a
  // marshal error.
  auto invalid = store::SaveModelUpdatePayloadBackup(S(), "alice", nlohmann::json{{"name", "\xff\xfe"}});
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().message().rfind("failed to marshal payload backup: ", 0), 0u);
}

}  // namespace
