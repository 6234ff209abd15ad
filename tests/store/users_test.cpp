/*
 * Tests the user store: adding accounts and finding them by name or e-mail, one shared space for
 * names and e-mails, username cleaning, partial updates, cloud keys sealed at rest, and local API
 * keys looked up by the key presented, with one-month expiry. It also covers deleting a user
 * across every per-user table and the JSON form of User. UsersTest builds on StoreFixture and adds
 * two helpers: Add inserts an account, and NewKeyFor generates a key, stores it and returns the
 * plain key. Tests set the clock before writes, so stored times and expiries can be compared
 * exactly.
 */
#include "store/users.h"

#include <functional>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/store_fixture.h"
#include "store/crypto.h"
#include "store/prefs.h"

namespace {

using testsupport::StoreFixture;
using store::User;

// The hash is built from the name, so every test user gets a distinct hash.
User makeUser(const std::string& name, const std::string& email) {
  User u;
  u.Username = name;
  u.Email = email;
  u.PasswordHash = "hash-of-" + name;
  return u;
}

class UsersTest : public StoreFixture {
 protected:
  void Add(const std::string& name, const std::string& email) {
    auto r = store::AddUser(S(), makeUser(name, email));
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }
  // Uses EXPECT rather than ASSERT because it returns the plain key. The database holds a
  // different form of the key, as FindByAPIKey checks.
  std::string NewKeyFor(const std::string& name) {
    auto key = store::GenerateAPIKey();
    EXPECT_TRUE(key.has_value());
    auto r = store::SetUserAPIKey(S(), name, *key);
    EXPECT_TRUE(r.has_value()) << r.error().message();
    return *key;
  }
};

TEST(GenerateAPIKeyTest, ThirtyTwoLowerHexCharactersFreshEachTime) {
  auto a = store::GenerateAPIKey();
  auto b = store::GenerateAPIKey();
  ASSERT_TRUE(a.has_value());
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(a->size(), 32u);
  // The key must be exactly 32 characters, all lowercase hex digits.
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_TRUE(*a != *b);  // keys are compared without printing them
}

TEST_F(UsersTest, AddAndGetByNameOrEmail) {
  SetClock("2026-05-01T08:00:00Z");
  User u = makeUser("alice", "alice@example.com");
  ASSERT_TRUE(store::AddUser(S(), u).has_value());
  EXPECT_EQ(u.ID, 0);  // the record itself is not touched

  // A lookup works with either the username or the e-mail.
  for (const char* id : {"alice", "alice@example.com"}) {
    auto got = store::GetUser(S(), id);
    ASSERT_TRUE(got.has_value()) << id;
    EXPECT_GT(got->ID, 0);
    EXPECT_EQ(got->Username, "alice");
    EXPECT_EQ(got->Email, "alice@example.com");
    EXPECT_EQ(got->PasswordHash, "hash-of-alice");
    EXPECT_EQ(got->Status, "active");
    EXPECT_EQ(platform::FormatRFC3339UTC(got->CreatedAt), "2026-05-01T08:00:00Z");
    EXPECT_FALSE(got->APIKeyExpiresAt.has_value());
  }

  auto missing = store::GetUser(S(), "nobody");
  ASSERT_FALSE(missing.has_value());
  // A missing user carries the not-found code as well as the SQL no-rows message.
  EXPECT_TRUE(missing.error().Is(platform::code::kNotFound));
  EXPECT_EQ(missing.error().message(), "sql: no rows in result set");

  // A second account with a taken name, or with a taken e-mail, is refused.
  EXPECT_FALSE(store::AddUser(S(), makeUser("alice", "other@example.com")).has_value());
  EXPECT_FALSE(store::AddUser(S(), makeUser("other", "alice@example.com")).has_value());
}

// Names and e-mails form one space: a name may not equal another account's e-mail, nor an e-mail
// another's name. An account may use its own name as its e-mail.
TEST_F(UsersTest, EachNameOrEmailNamesOneAccount) {
  Add("alice", "alice@example.com");
  Add("bob", "bob@example.com");
  struct Case {
    std::string username, email, refusal;  // refusal empty: accepted
  };
  const Case added[] = {
      {"alice", "x@example.com", "username already in use"},
      {"alice@example.com", "y@example.com", "username already in use"},  // another's e-mail as a name
      {"carol", "alice", "email already in use"},                         // another's name as an e-mail
      {"carol", "alice@example.com", "email already in use"},
      {"carol", "carol", ""},  // an account's own name may be its e-mail
  };
  for (const auto& c : added) {
    SCOPED_TRACE(c.username + " " + c.email);
    auto r = store::AddUser(S(), makeUser(c.username, c.email));
    // Success must match an empty refusal, so an unexpected success fails as surely as an
    // unexpected refusal.
    ASSERT_EQ(r.has_value(), c.refusal.empty());
    if (r) continue;
    // Refusals carry the conflict code.
    EXPECT_TRUE(r.error().Is(platform::code::kConflict));
    EXPECT_EQ(r.error().message(), c.refusal);
  }
  // UpdateUser matches the record by username and applies the same rule to the new e-mail. Keeping
  // its own e-mail is not a conflict with itself.
  const Case updated[] = {
      {"bob", "alice", "email already in use"},
      {"bob", "alice@example.com", "email already in use"},
      {"bob", "bob", ""},
      {"bob", "bob@example.com", ""},  // unchanged
  };
  for (const auto& c : updated) {
    SCOPED_TRACE(c.email);
    User u = makeUser(c.username, c.email);
    u.Status = "active";
    auto r = store::UpdateUser(S(), u);
    ASSERT_EQ(r.has_value(), c.refusal.empty());
    if (!r) EXPECT_EQ(r.error().message(), c.refusal);
  }
  // The refused updates changed no other account.
  EXPECT_EQ(store::GetUser(S(), "alice")->Email, "alice@example.com");
}

TEST_F(UsersTest, NameWinsOverAnotherAccountsEmail) {
  // An older file may hold an account whose e-mail is another's name; the
  // earlier row must not capture that name.
  Exec("INSERT INTO users (username, email, password_hash, created_at, updated_at) VALUES "
       "('mallory', 'alice', 'h', 'now', 'now'), ('alice', 'a@example.com', 'h', 'now', 'now')");
  // An exact username match wins over an older row whose e-mail equals that name.
  EXPECT_EQ(store::GetUser(S(), "alice")->Username, "alice");
  EXPECT_EQ(store::GetUser(S(), "a@example.com")->Username, "alice");
  EXPECT_EQ(store::GetUser(S(), "mallory")->Username, "mallory");
}

TEST_F(UsersTest, CloudIdentityIsKept) {
  // The cloud identity given when adding the account is stored with it.
  User made = makeUser("newbie", "newbie");
  made.CloudIdentity = "newbie";
  ASSERT_TRUE(store::AddUser(S(), made).has_value());
  Add("local", "local@example.com");
  EXPECT_EQ(store::GetUser(S(), "newbie")->CloudIdentity, "newbie");
  // An account added without one reads back an empty string until SetUserCloudIdentity sets it.
  EXPECT_EQ(store::GetUser(S(), "local")->CloudIdentity, "");
  ASSERT_TRUE(store::SetUserCloudIdentity(S(), "local", "local@cloud").has_value());
  EXPECT_EQ(store::GetUser(S(), "local")->CloudIdentity, "local@cloud");
}

TEST(CleanUsernameTest, PrintableTextOfOneToSixtyFourCharacters) {
  struct Case {
    std::string name, clean, refusal;
  };
  // The name is trimmed of surrounding whitespace and must be valid UTF-8, non-empty, at most 64
  // characters and free of control or format characters. The NUL case is built with an explicit
  // length, because a plain literal would end at the NUL.
  const Case cases[] = {
      {"  alice \t", "alice", ""},
      {"J\xC3\xBCrgen M\xC3\xBCller", "J\xC3\xBCrgen M\xC3\xBCller", ""},
      {std::string(64, 'a'), std::string(64, 'a'), ""},
      {"   ", "", "username is required"},
      {"", "", "username is required"},
      {std::string(65, 'a'), "", "username must be at most 64 characters"},
      {std::string(1000000, 'a'), "", "username must be at most 64 characters"},
      {std::string("ad\0min", 6), "", "username must not contain control or format characters"},
      {"ad\x1bmin", "", "username must not contain control or format characters"},
      {"admin\xE2\x80\xAEtxt.exe", "", "username must not contain control or format characters"},  // U+202E
      {"ad\xE2\x80\x8Bmin", "", "username must not contain control or format characters"},         // U+200B
      {"ad\xC2\x85min", "", "username must not contain control or format characters"},              // U+0085
      {"ad\xE9min", "", "username must be UTF-8 text"},
  };
  for (const auto& c : cases) {
    // The trace is cut to 80 characters so the million-character case does not flood the output.
    SCOPED_TRACE(c.name.substr(0, 80));
    auto r = store::CleanUsername(c.name);
    ASSERT_EQ(r.has_value(), c.refusal.empty());
    if (r) {
      EXPECT_EQ(*r, c.clean);
    } else {
      EXPECT_EQ(r.error().message(), c.refusal);
    }
  }
}

TEST_F(UsersTest, UpdatesTouchOnlyTheirColumns) {
  Add("alice", "a@example.com");
  SetClock("2026-06-01T12:00:00Z");
  User changed = makeUser("alice", "new@example.com");
  changed.Status = "active";
  ASSERT_TRUE(store::UpdateUser(S(), changed).has_value());
  ASSERT_TRUE(store::SetUserPassword(S(), "alice", "new-hash").has_value());
  // An instant given with a +02:00 offset is stored as UTC, two hours earlier.
  ASSERT_TRUE(store::SetUserLastModelUpdate(S(), "alice", *platform::ParseRFC3339("2026-06-01T14:30:00+02:00")).has_value());
  // An update for a name with no row succeeds and changes nothing.
  ASSERT_TRUE(store::UpdateUser(S(), makeUser("ghost", "g@example.com")).has_value());  // no row: no effect

  auto got = store::GetUser(S(), "alice");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->Email, "new@example.com");
  EXPECT_EQ(got->PasswordHash, "new-hash");
  EXPECT_EQ(Scalar("SELECT last_model_update_at FROM users WHERE username = 'alice'"), "2026-06-01T12:30:00Z");
  // updated_at carries the instant given to SetUserLastModelUpdate, not the clock's noon, so that
  // write sets both columns.
  EXPECT_EQ(Scalar("SELECT updated_at FROM users WHERE username = 'alice'"), "2026-06-01T12:30:00Z");
}

TEST_F(UsersTest, CloudKeyIsStoredSealedAndClears) {
  Add("alice", "a@example.com");
  ASSERT_TRUE(store::SetUserCloudAPIKey(S(), "alice", "cloud-secret-1").has_value());
  // The column holds a sealed form, and GetUserCloudAPIKey returns the plain key.
  EXPECT_NE(Scalar("SELECT cloud_api_key FROM users WHERE username = 'alice'"), "cloud-secret-1");
  EXPECT_EQ(*store::GetUserCloudAPIKey(S(), "alice"), "cloud-secret-1");

  ASSERT_TRUE(store::ClearUserCloudAPIKey(S(), "alice").has_value());
  auto cleared = store::GetUserCloudAPIKey(S(), "alice");
  ASSERT_TRUE(cleared.has_value());
  EXPECT_EQ(*cleared, "");
  // Clearing empties the key, and its sync time becomes NULL, which Scalar shows as <null>.
  EXPECT_EQ(Scalar("SELECT cloud_api_key_synced_at FROM users WHERE username = 'alice'"), "<null>");

  ASSERT_TRUE(store::SetUserCloudAPIKey(S(), "alice", "").has_value());
  // An empty key is stored as an empty string, not sealed.
  EXPECT_EQ(Scalar("SELECT cloud_api_key FROM users WHERE username = 'alice'"), "");

  EXPECT_TRUE(IsNotFound(store::GetUserCloudAPIKey(S(), "nobody")));
  Exec("UPDATE users SET cloud_api_key = 'not-a-sealed-value' WHERE username = 'alice'");
  // A stored value that cannot be unsealed makes the read fail rather than return it.
  EXPECT_FALSE(store::GetUserCloudAPIKey(S(), "alice").has_value());
}

TEST_F(UsersTest, FindByAPIKey) {
  SetClock("2026-03-10T09:00:00Z");
  Add("alice", "a@example.com");
  Add("bob", "b@example.com");
  std::string alice_key = NewKeyFor("alice");
  std::string bob_key = NewKeyFor("bob");
  // The stored column differs from the plain key handed out.
  EXPECT_TRUE(Scalar("SELECT api_key FROM users WHERE username = 'alice'") != alice_key);

  struct Case {
    std::string name;
    std::string clock;
    std::string presented;
    std::string want_user;  // empty: failure expected
    std::string want_error;
  };
  // Keys expire one calendar month after they are set. At the expiry instant a key still works;
  // one second later it is refused. A wrong key is reported as not found even after expiry, so the
  // key is matched before expiry is checked.
  const Case cases[] = {
      {"match", "2026-03-20T00:00:00Z", alice_key, "alice", ""},
      {"other user's key", "2026-03-20T00:00:00Z", bob_key, "bob", ""},
      {"wrong key", "2026-03-20T00:00:00Z", "0123456789abcdef0123456789abcdef", "", "user not found"},
      {"empty key", "2026-03-20T00:00:00Z", "", "", "user not found"},
      {"expiry instant is still valid", "2026-04-10T09:00:00Z", alice_key, "alice", ""},
      {"one second later it has expired", "2026-04-10T09:00:01Z", alice_key, "",
       "api key expired - please rotate your key"},
      {"wrong key after expiry", "2026-04-10T09:00:01Z", "ffffffffffffffffffffffffffffffff", "", "user not found"},
  };
  for (const auto& c : cases) {
    SetClock(c.clock);
    auto got = store::GetUserByAPIKey(S(), c.presented);
    if (c.want_user.empty()) {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().message(), c.want_error) << c.name;
    } else {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message();
      EXPECT_EQ(got->Username, c.want_user) << c.name;
      // The returned record holds the plain key that was presented.
      EXPECT_TRUE(got->APIKey == c.presented) << c.name;
      ASSERT_TRUE(got->APIKeyExpiresAt.has_value()) << c.name;
      EXPECT_EQ(platform::FormatRFC3339UTC(*got->APIKeyExpiresAt), "2026-04-10T09:00:00Z") << c.name;
      EXPECT_TRUE(got->CloudAPIKey.empty());
    }
  }

  // Rotation: the old key stops working at once.
  SetClock("2026-03-20T00:00:00Z");
  // Generating a new key replaces the old one, so the old key is not found any more.
  std::string rotated = NewKeyFor("alice");
  EXPECT_EQ(ErrorOf(store::GetUserByAPIKey(S(), alice_key)), "user not found");
  EXPECT_EQ(store::GetUserByAPIKey(S(), rotated)->Username, "alice");
  EXPECT_TRUE(*store::GetUserAPIKey(S(), "alice") == rotated);
}

// A key that was just accepted (and may be kept in memory) is refused at once
// after any write that takes it away, whichever code path writes.
TEST_F(UsersTest, AcceptedKeyFollowsEveryLaterWrite) {
  // Each case starts from a fresh account with a fresh key.
  SetClock("2026-03-10T09:00:00Z");
  struct Case {
    std::string name;
    std::function<void()> write;
    std::string want_error;
  };
  const Case cases[] = {
      {"user deleted", [this] { ASSERT_TRUE(store::DeleteUser(S(), "alice").has_value()); }, "user not found"},
      {"expiry moved into the past by plain SQL",
       [this] { Exec("UPDATE users SET api_key_expires_at = '2026-03-01T00:00:00Z'"); },
       "api key expired - please rotate your key"},
      {"key cleared by plain SQL", [this] { Exec("UPDATE users SET api_key = ''"); }, "user not found"},
      {"every user deleted in one statement", [this] { Exec("DELETE FROM users"); }, "user not found"},
  };
  for (const auto& c : cases) {
    // An earlier case may have deleted the account or cleared its key, so it is removed and added
    // again.
    Exec("DELETE FROM users WHERE username = 'alice'");
    Add("alice", "a@example.com");
    std::string key = NewKeyFor("alice");
    ASSERT_TRUE(store::GetUserByAPIKey(S(), key).has_value()) << c.name;
    // The second lookup follows a key that was already accepted once; the write that follows must
    // still be seen.
    ASSERT_TRUE(store::GetUserByAPIKey(S(), key).has_value()) << c.name;
    c.write();
    EXPECT_EQ(ErrorOf(store::GetUserByAPIKey(S(), key)), c.want_error) << c.name;
  }
}

TEST_F(UsersTest, KeyExpiresOneCalendarMonthLater) {
  Add("alice", "a@example.com");
  struct Case {
    const char* set_at;
    std::chrono::milliseconds extra;
    const char* expires;
    int64_t days_left;
  };
  // A clock between whole seconds leaves a little less than whole days.
  const Case cases[] = {
      {"2026-01-31T10:00:00Z", std::chrono::milliseconds{0}, "2026-03-03T10:00:00Z", 31},
      {"2026-01-31T10:00:00Z", std::chrono::milliseconds{500}, "2026-03-03T10:00:00Z", 30},
      {"2028-01-31T10:00:00Z", std::chrono::milliseconds{0}, "2028-03-02T10:00:00Z", 31},
      {"2026-03-15T23:59:59Z", std::chrono::milliseconds{0}, "2026-04-15T23:59:59Z", 31},
      {"2026-12-31T00:00:00Z", std::chrono::milliseconds{0}, "2027-01-31T00:00:00Z", 31},
      {"2026-05-31T06:00:00Z", std::chrono::milliseconds{0}, "2026-07-01T06:00:00Z", 31},
  };
  for (const auto& c : cases) {
    // The extra milliseconds put the clock between whole seconds.
    SetClock(c.set_at, c.extra);
    NewKeyFor("alice");
    EXPECT_EQ(Scalar("SELECT api_key_expires_at FROM users WHERE username = 'alice'"), c.expires) << c.set_at;
    auto info = store::GetUserAPIKeyInfo(S(), "alice");
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->DaysLeft, c.days_left) << c.set_at;
    EXPECT_FALSE(info->IsExpired);
    EXPECT_EQ(info->APIKey.size(), 32u);
  }
}

TEST_F(UsersTest, KeyInfoNearAndPastExpiry) {
  Add("alice", "a@example.com");
  SetClock("2026-01-01T00:00:00Z");
  NewKeyFor("alice");  // expires 2026-02-01T00:00:00Z
  struct Case {
    const char* now;
    bool expired;
    int64_t days_left;
  };
  // Days left are whole days until expiry, truncated and never negative. Worked example: 25 hours
  // before expiry gives 1; one second under 24 hours gives 0; at the expiry instant the key is not
  // expired and 0 days remain.
  const Case cases[] = {
      {"2026-01-30T23:00:00Z", false, 1},
      {"2026-01-31T00:00:01Z", false, 0},
      {"2026-02-01T00:00:00Z", false, 0},
      {"2026-03-01T00:00:00Z", true, 0},
  };
  for (const auto& c : cases) {
    SetClock(c.now);
    auto info = store::GetUserAPIKeyInfo(S(), "alice");
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->IsExpired, c.expired) << c.now;
    EXPECT_EQ(info->DaysLeft, c.days_left) << c.now;
  }

  // No key at all, and no such user.
  Add("bob", "b@example.com");
  auto none = store::GetUserAPIKeyInfo(S(), "bob");
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->APIKey, "");
  EXPECT_FALSE(none->ExpiresAt.has_value());
  // Without a key, expires_at is left out of the JSON, while the other three fields stay.
  EXPECT_EQ(nlohmann::json(*none).dump(), R"({"api_key":"","days_left":0,"is_expired":false})");
  EXPECT_TRUE(IsNotFound(store::GetUserAPIKeyInfo(S(), "nobody")));
  // A user whose key column is NULL makes GetUserAPIKey fail instead of returning an empty key.
  EXPECT_FALSE(store::GetUserAPIKey(S(), "bob").has_value());  // NULL column
}

TEST_F(UsersTest, MalformedStoredTimesReadAsZeroOrAbsent) {
  SetClock("2026-03-10T09:00:00Z");
  Add("alice", "a@example.com");
  std::string key = NewKeyFor("alice");
  // Three time columns get text that does not parse as a time.
  Exec("UPDATE users SET created_at = 'yesterday', cloud_api_key_synced_at = 'soon', api_key_expires_at = 'never'");

  auto by_name = store::GetUser(S(), "alice");
  ASSERT_TRUE(by_name.has_value());
  // An unparsable creation time reads as the zero SysTime.
  EXPECT_EQ(by_name->CreatedAt, platform::SysTime{});
  EXPECT_FALSE(by_name->CloudAPIKeySyncedAt.has_value());

  SetClock("2030-01-01T00:00:00Z");  // an unparsable expiry counts as none
  auto by_key = store::GetUserByAPIKey(S(), key);
  ASSERT_TRUE(by_key.has_value()) << by_key.error().message();
  EXPECT_FALSE(by_key->APIKeyExpiresAt.has_value());
  auto info = store::GetUserAPIKeyInfo(S(), "alice");
  ASSERT_TRUE(info.has_value());
  EXPECT_FALSE(info->ExpiresAt.has_value());
  // With no expiry, 0 days are reported and the key does not expire.
  EXPECT_EQ(info->DaysLeft, 0);
}

TEST_F(UsersTest, KeysStoredBeforeTheDigestAreFoundAfterARestart) {
  Add("alice", "a@example.com");
  Add("bob", "b@example.com");
  std::string key = NewKeyFor("alice");
  NewKeyFor("bob");
  // Clearing the digest mimics rows written before the digest column was filled.
  Exec("UPDATE users SET api_key_digest = NULL");
  // Without a digest the key is not found until the start-up fills it in.
  EXPECT_EQ(ErrorOf(store::GetUserByAPIKey(S(), key)), "user not found");

  ASSERT_TRUE(store_->Close().has_value());
  testing::internal::CaptureStdout();
  auto reopened = store::NewStore();
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(reopened.has_value()) << reopened.error().message();
  // The fixture's store is replaced, so S() uses the reopened store.
  store_ = *reopened;
  // The start-up filled a digest for every row.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM users WHERE api_key_digest IS NULL"), "0");
  auto got = store::GetUserByAPIKey(S(), key);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->Username, "alice");
}

TEST_F(UsersTest, UndecryptableStoredKeyIsSkipped) {
  Add("alice", "a@example.com");
  std::string key = NewKeyFor("alice");
  {
    testsupport::ScopedEnv other("MARVETIDE_ENCRYPTION_KEY", "a-different-data-key");
    // Under another data key the stored key cannot be unsealed. The row is skipped and reported as
    // not found, so the key in the environment is read at lookup time.
    EXPECT_EQ(ErrorOf(store::GetUserByAPIKey(S(), key)), "user not found");
    EXPECT_FALSE(store::GetUserAPIKey(S(), "alice").has_value());
  }
  // With the original key back, the same lookup succeeds.
  EXPECT_TRUE(store::GetUserByAPIKey(S(), key).has_value());
}

TEST_F(UsersTest, UsersForAutoUpdate) {
  Add("alice", "a@example.com");
  Add("bob", "b@example.com");
  Add("carol", "c@example.com");
  ASSERT_TRUE(store::SetUserCloudAPIKey(S(), "alice", "cloud-secret").has_value());
  auto prefs = store::DefaultUserPrefs();
  prefs.ModelUpdateIntervalDays = 7;
  ASSERT_TRUE(store::SaveUserPrefs(S(), "alice", prefs).has_value());
  // The disabled account is left out of the auto-update list, so two of the three users remain.
  Exec("UPDATE users SET status = 'disabled' WHERE username = 'carol'");

  auto list = store::GetUsersForAutoUpdate(S());
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 2u);
  std::map<std::string, store::UserUpdatePref> by_name;
  for (auto& p : *list) by_name[p.Username] = p;
  EXPECT_EQ(by_name["alice"].ModelUpdateIntervalDays, 7);
  // The list carries the cloud key still sealed. Decrypting it gives back the stored secret.
  EXPECT_EQ(*store::decryptAPIKey(by_name["alice"].EncryptedCloudAPIKey), "cloud-secret");
  // Setting the cloud key also recorded its sync time.
  EXPECT_TRUE(by_name["alice"].CloudAPIKeySyncedAt.has_value());
  // A user without saved prefs reads an interval of 0 and has no cloud key and no update time.
  EXPECT_EQ(by_name["bob"].ModelUpdateIntervalDays, 0);
  EXPECT_EQ(by_name["bob"].EncryptedCloudAPIKey, "");
  EXPECT_FALSE(by_name["bob"].LastModelUpdateAt.has_value());
}

TEST_F(UsersTest, DeleteRemovesEveryTraceOfThatUserOnly) {
  Add("alice", "alice@example.com");
  // An e-mail equal to alice's name, as an older file may hold it: must survive.
  Exec("INSERT INTO users (username, email, password_hash, created_at, updated_at) VALUES "
       "('mallory', 'alice', 'h', 't', 't')");
  Add("bob", "bob@example.com");
  int64_t alice_id = store::GetUser(S(), "alice")->ID;
  int64_t bob_id = store::GetUser(S(), "bob")->ID;
  // A table the trainer creates late still counts.
  Exec("CREATE TABLE IF NOT EXISTS training_jobs (id INTEGER PRIMARY KEY AUTOINCREMENT, user_id TEXT NOT NULL, "
       "status TEXT)");

  const char* text_keyed[] = {
      "INSERT INTO user_api_keys (user_id, provider, api_key, created_at, updated_at) VALUES (?, 'openai', 'x', 't', 't')",
      "INSERT INTO user_prefs (user_id, priority, default_model_id, disallowed_models) VALUES (?, 'fast', 'm', '')",
      "INSERT INTO user_stats (user_id, model_id, request_count) VALUES (?, 'm', 1)",
      "INSERT INTO user_interactions (user_id, model_id, prompt_text, timestamp, created_at) VALUES (?, 'm', '', 't', 't')",
      "INSERT INTO interactions (user_id, model_id) VALUES (?, 'm')",
      "INSERT INTO user_update_calls (user_id, called_at) VALUES (?, 't')",
      "INSERT INTO user_local_models (user_id, model_id, provider, model_name, endpoint, created_at) "
      "VALUES (?, 'm', 'ollama', 'm', 'e', 't')",
      "INSERT INTO user_custom_models (user_id, model_id, provider_type, base_url, model_name, created_at, updated_at) "
      "VALUES (?, 'm', 'openai', 'u', 'm', 't', 't')",
      "INSERT INTO training_jobs (user_id, status) VALUES (?, 'completed')",
  };
  for (const char* sql : text_keyed) {
    // Each text-keyed table gets one row for each of two users, bound by username.
    for (const char* who : {"alice", "bob"}) Exec(sql, std::string(who));
  }
  for (int64_t id : {alice_id, bob_id}) {
    // These two learning tables key rows by the numeric user ID, not by name.
    Exec("INSERT INTO user_model_preferences (user_id, model_id) VALUES (?, 'm')", id);
    Exec("INSERT INTO user_feedback_events (user_id, model_id, feedback_type) VALUES (?, 'm', 'like')", id);
  }
  NewKeyFor("alice");

  // Deleting the first user must remove only that user's rows. The account whose e-mail equals the
  // deleted name stays.
  ASSERT_TRUE(store::DeleteUser(S(), "alice").has_value());

  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM users WHERE username = 'alice'"), "0");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM users WHERE username IN ('mallory', 'bob')"), "2");
  const char* tables[] = {"user_api_keys",     "user_prefs",         "user_stats",    "user_interactions",
                          "interactions",      "user_update_calls",  "user_local_models", "user_custom_models",
                          "training_jobs",     "user_model_preferences", "user_feedback_events"};
  for (const char* t : tables) {
    std::string sql = std::string("SELECT COUNT(*) FROM ") + t + " WHERE user_id = ?";
    // The two learning tables are queried with the numeric ID, the rest with the name.
    bool numeric = std::string(t) == "user_model_preferences" || std::string(t) == "user_feedback_events";
    EXPECT_EQ(numeric ? Scalar(sql, alice_id) : Scalar(sql, std::string("alice")), "0") << t;
    EXPECT_EQ(numeric ? Scalar(sql, bob_id) : Scalar(sql, std::string("bob")), "1") << t;
  }

  // A new account of the same name starts clean (once no account has that name as its e-mail).
  ASSERT_TRUE(store::DeleteUser(S(), "mallory").has_value());
  Add("alice", "alice2@example.com");
  EXPECT_EQ(store::GetUserAPIKeyInfo(S(), "alice")->APIKey, "");
  // The new account starts without a key and with default prefs.
  EXPECT_EQ(*store::GetUserPrefs(S(), "alice"), store::DefaultUserPrefs());

  // By e-mail when no account has that name; an unknown argument changes nothing.
  ASSERT_TRUE(store::DeleteUser(S(), "bob@example.com").has_value());
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM user_prefs WHERE user_id = 'bob'"), "0");
  // An unknown argument deletes nothing and still succeeds.
  ASSERT_TRUE(store::DeleteUser(S(), "nobody").has_value());
  // Only the re-added account is left.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM users"), "1");
}

TEST_F(UsersTest, FailedDeleteLeavesEverythingInPlace) {
  Add("alice", "a@example.com");
  Exec("INSERT INTO user_prefs (user_id, priority, default_model_id, disallowed_models) VALUES ('alice', 'fast', '', '')");
  Exec("INSERT INTO user_stats (user_id, model_id, request_count) VALUES ('alice', 'm', 1)");
  // The trigger aborts any delete on users with its own message.
  Exec("CREATE TRIGGER refuse_user_delete BEFORE DELETE ON users BEGIN SELECT RAISE(ABORT, 'refused'); END");

  auto r = store::DeleteUser(S(), "alice");
  ASSERT_FALSE(r.has_value());
  // The trigger's message is passed through unchanged.
  EXPECT_EQ(r.error().message(), "refused");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM users"), "1");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM user_prefs"), "1");
  // None of the three tables lost a row.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM user_stats"), "1");
  // The connection is usable afterwards.
  EXPECT_TRUE(store::GetUser(S(), "alice").has_value());
}

TEST(UserJSONTest, EmptyFieldsAreLeftOutAndTheHashNeverSerialised) {
  User u = makeUser("alice", "a@example.com");
  u.ID = 7;
  u.Status = "active";
  u.CreatedAt = *platform::ParseRFC3339("2026-01-02T03:04:05Z");
  // Keys come out in sorted order. Empty fields are left out, but a zero updated_at is still
  // written as the earliest time. The password hash never appears.
  nlohmann::json j = u;
  EXPECT_EQ(j.dump(),
            R"({"created_at":"2026-01-02T03:04:05Z","email":"a@example.com","id":7,"status":"active",)"
            R"("updated_at":"0001-01-01T00:00:00Z","username":"alice"})");

  auto in = nlohmann::json::parse(R"({"username":"bob","email":"b@example.com","password":"pw"})").get<User>();
  EXPECT_EQ(in.Username, "bob");
  EXPECT_EQ(in.Password, "pw");
  // The password read from JSON is written back when it is not empty.
  EXPECT_EQ(nlohmann::json(in)["password"], "pw");
}

}  // namespace
