/*
 * Keeps user accounts in the users table: creation and e-mail updates guarded so no name or e-mail
 * value can identify two accounts, deletion that follows every table with a user_id column,
 * encrypted storage of the training, cloud and router keys, and lookup of an account by its router
 * key. Each router key is stored encrypted beside a SHA-256 hex digest in api_key_digest; lookup
 * selects rows by that digest, decrypts each candidate and compares it with the presented key in
 * constant time, caching hits in knownKeyOwners tagged with the database id and the users table's
 * write count. The lookup query names api_key_digest, so migrateUserAPIKeyDigests has to have
 * added that column first; it also fills digests for rows that lack one. JSON conversions for User
 * and APIKeyInfo complete the file.
 */
#include "store/users.h"

#include <chrono>
#include <cmath>

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "eventloop/fiber.h"
#include "platform/unicode.h"
#include "store/crypto.h"
#include "store/row_time.h"
#include "store/table_writes.h"

namespace store {

namespace {

using platform::Fail;
using json = nlohmann::json;

constexpr std::string_view kUserNotFound = "user not found";
constexpr std::string_view kKeyExpired = "api key expired - please rotate your key";

// Each byte becomes two lowercase hex digits, high nibble first, so 0xA5 gives "a5" and the result
// is always 2n characters.
std::string hexEncode(const unsigned char* data, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = kDigits[data[i] >> 4];
    out[2 * i + 1] = kDigits[data[i] & 0x0f];
  }
  return out;
}

// The look-up digest of a clear router key. Keys carry 128 random bits, so a
// plain SHA-256 reveals nothing a guesser could use.
std::string keyDigest(std::string_view key) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // An empty string signals that hashing failed; digestColumn turns it into NULL.
  if (EVP_Digest(key.data(), key.size(), md, &n, EVP_sha256(), nullptr) != 1) return {};
  return hexEncode(md, n);
}

// Digest column value for a clear key: NULL for "no key".
std::optional<std::string> digestColumn(std::string_view key) {
  if (key.empty()) return std::nullopt;
  auto d = keyDigest(key);
  if (d.empty()) return std::nullopt;
  return d;
}

// Lengths are compared first, then CRYPTO_memcmp compares the bytes in time independent of where
// they differ, so only the length can show through timing.
bool sameSecret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Identifiers read from the schema itself, checked before they are quoted into SQL.
bool plainIdentifier(std::string_view s) {
  if (s.empty()) return false;
  auto letter = [](char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '_'; };
  if (!letter(s[0])) return false;
  for (char ch : s) {
    if (!letter(ch) && !(ch >= '0' && ch <= '9')) return false;
  }
  return true;
}

// Follows SQLite's affinity rule that a declared type containing INT in any case has integer
// affinity: "BIGINT" and "integer" give true, "TEXT" false. The type is taken by value so it can
// be uppercased in place.
bool integerAffinity(std::string type) {
  for (auto& ch : type) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return type.find("INT") != std::string::npos;
}

struct Account {
  int64_t id = 0;
  std::string username;
};

// The statement must select id then username and take one parameter; no matching row gives an
// empty optional rather than an error.
Result<std::optional<Account>> findAccount(Conn& c, std::string_view sql, std::string_view arg) {
  auto st = c.Query(sql, arg);
  if (!st) return std::unexpected(st.error());
  auto row = st->Next();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<Account>{};
  return std::optional<Account>{Account{st->Int(0), st->Text(1)}};
}

// True when an account other than `self` (a user name; empty for none) has the
// value as its name or e-mail: sign-in finds accounts by either, so each value
// may name one account only.
Result<bool> takenBy(Conn& c, std::string_view self, std::string_view value) {
  auto st = c.Query("SELECT 1 FROM users WHERE username <> ? AND (username = ? OR email = ?) LIMIT 1", self, value,
                    value);
  if (!st) return std::unexpected(st.error());
  auto row = st->Next();
  if (!row) return std::unexpected(row.error());
  return *row;
}

// The affected-row count is dropped, so an update that matches no account still succeeds.
Result<void> execOnly(Result<int64_t> r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace

// Optional fields are left out when empty or unset; PasswordHash and CloudIdentity are not written
// at all.
void to_json(json& j, const User& u) {
  j = json::object();
  j["id"] = u.ID;
  j["username"] = u.Username;
  j["email"] = u.Email;
  if (!u.Password.empty()) j["password"] = u.Password;
  if (!u.VelnoraAPIKey.empty()) j["velnora_api_key"] = u.VelnoraAPIKey;
  if (!u.CloudAPIKey.empty()) j["cloud_api_key"] = u.CloudAPIKey;
  if (u.CloudAPIKeySyncedAt) j["cloud_api_key_synced_at"] = rowtime::ToJSON(*u.CloudAPIKeySyncedAt);
  if (u.LastModelUpdateAt) j["last_model_update_at"] = rowtime::ToJSON(*u.LastModelUpdateAt);
  if (!u.APIKey.empty()) j["api_key"] = u.APIKey;
  if (u.APIKeyExpiresAt) j["api_key_expires_at"] = rowtime::ToJSON(*u.APIKeyExpiresAt);
  j["created_at"] = rowtime::ToJSON(u.CreatedAt);
  j["updated_at"] = rowtime::ToJSON(u.UpdatedAt);
  j["status"] = u.Status;
}

// Keys that are absent or null leave their fields untouched; a non-string value for a text field
// throws from get.
void from_json(const json& j, User& u) {
  auto text = [&](const char* key, std::string& out) {
    if (auto it = j.find(key); it != j.end() && !it->is_null()) out = it->get<std::string>();
  };
  auto optTime = [&](const char* key, std::optional<SysTime>& out) {
    if (auto it = j.find(key); it != j.end() && !it->is_null()) out = rowtime::FromJSON(*it);
  };
  if (auto it = j.find("id"); it != j.end() && !it->is_null()) {
    // Only a JSON integer is accepted for id; 3.5 or "3" throws type error 302.
    if (!it->is_number_integer()) throw json::type_error::create(302, "id is not an integer", &*it);
    u.ID = it->get<int64_t>();
  }
  text("username", u.Username);
  text("email", u.Email);
  text("password", u.Password);
  text("velnora_api_key", u.VelnoraAPIKey);
  text("cloud_api_key", u.CloudAPIKey);
  optTime("cloud_api_key_synced_at", u.CloudAPIKeySyncedAt);
  optTime("last_model_update_at", u.LastModelUpdateAt);
  text("api_key", u.APIKey);
  optTime("api_key_expires_at", u.APIKeyExpiresAt);
  if (auto it = j.find("created_at"); it != j.end() && !it->is_null()) u.CreatedAt = rowtime::FromJSON(*it);
  if (auto it = j.find("updated_at"); it != j.end() && !it->is_null()) u.UpdatedAt = rowtime::FromJSON(*it);
  text("status", u.Status);
}

void to_json(json& j, const APIKeyInfo& info) {
  j = json::object();
  j["api_key"] = info.APIKey;
  if (info.ExpiresAt) j["expires_at"] = rowtime::ToJSON(*info.ExpiresAt);
  j["is_expired"] = info.IsExpired;
  j["days_left"] = info.DaysLeft;
}

Result<std::string> CleanUsername(std::string_view name) {
  constexpr size_t kMaxChars = 64;
  // UTF-8 is validated before any decoding, since NextCodePoint walks the bytes assuming
  // well-formed input.
  name = platform::TrimUnicodeSpace(name);
  if (name.empty()) return Fail("username is required");
  if (!platform::IsValidUTF8(name)) return Fail("username must be UTF-8 text");
  size_t chars = 0;
  // NextCodePoint advances i, and chars counts code points rather than bytes: "Zoë" counts 3
  // though it takes 4 bytes.
  for (size_t i = 0; i < name.size(); ++chars) {
    if (platform::IsControlOrFormat(platform::NextCodePoint(name, i))) {
      return Fail("username must not contain control or format characters");
    }
  }
  if (chars > kMaxChars) return Fail("username must be at most 64 characters");
  return std::string(name);
}

Result<std::string> GenerateAPIKey() {
  unsigned char buf[16];
  // Sixteen random bytes give a 32-character hex key.
  if (RAND_bytes(buf, sizeof buf) != 1) return Fail("failed to read random bytes for api key");
  return hexEncode(buf, sizeof buf);
}

// Returns the same day of the following month at the same time of day; when that day does not
// exist, the excess days spill into the month after. Day 31 followed by a 30-day month gives day
// 30 plus one day, the first of the next month. year_month arithmetic carries December into
// January of the next year.
SysTime AddCalendarMonth(SysTime t) {
  using namespace std::chrono;
  auto day_start = floor<days>(t);
  auto time_of_day = t - day_start;
  year_month_day ymd{day_start};
  year_month next = year_month{ymd.year(), ymd.month()} + months{1};
  auto last = year_month_day_last{next.year(), month_day_last{next.month()}}.day();
  sys_days target = ymd.day() <= last ? sys_days{next / ymd.day()}
                                      : sys_days{next / last} + days{unsigned{ymd.day()} - unsigned{last}};
  return SysTime{target} + time_of_day;
}

Result<void> AddUser(Store& s, const User& u) {
  auto tx = s.DB().Begin();
  if (!tx) return std::unexpected(tx.error());
  // Both the name and the e-mail are checked against both columns of every account inside one
  // transaction, so a new name cannot equal an existing e-mail and the reverse.
  if (auto taken = takenBy(*tx, "", u.Username); !taken) {
    return std::unexpected(taken.error());
  } else if (*taken) {
    return std::unexpected(platform::Conflict("username already in use"));
  }
  if (auto taken = takenBy(*tx, "", u.Email); !taken) {
    return std::unexpected(taken.error());
  } else if (*taken) {
    return std::unexpected(platform::Conflict("email already in use"));
  }
  auto now = rowtime::NowText();
  // An empty CloudIdentity is stored as NULL; created_at and updated_at share one timestamp and
  // every new account starts as active.
  auto added = tx->Exec(
      "INSERT INTO users (username, email, password_hash, cloud_identity, created_at, updated_at, status) "
      "VALUES (?, ?, ?, ?, ?, ?, ?)",
      u.Username, u.Email, u.PasswordHash, u.CloudIdentity.empty() ? std::nullopt : std::optional(u.CloudIdentity),
      now, now, "active");
  if (!added) return std::unexpected(added.error());
  return tx->Commit();
}

Result<void> DeleteUser(Store& s, std::string_view usernameOrEmail) {
  auto tx = s.DB().Begin();
  if (!tx) return std::unexpected(tx.error());

  // The user name wins: an account whose e-mail merely equals another's name is
  // never taken along.
  auto acct = findAccount(*tx, "SELECT id, username FROM users WHERE username = ?", usernameOrEmail);
  if (!acct) return std::unexpected(acct.error());
  if (!*acct) {
    acct = findAccount(*tx, "SELECT id, username FROM users WHERE email = ? ORDER BY id LIMIT 1", usernameOrEmail);
    if (!acct) return std::unexpected(acct.error());
  }
  // Nothing to delete is not an error; the call succeeds.
  if (!*acct) return {};
  const Account& a = **acct;

  // Every table that keys rows by user, whoever created it (the trainer makes its
  // own tables late): TEXT user_id holds the name, INTEGER user_id the numeric id.
  struct Keyed {
    std::string table;
    bool numeric;
  };
  std::vector<Keyed> keyed;
  {
    // Lists every table except users that has a user_id column, with that column's declared type,
    // so tables created at any time are covered.
    auto st = tx->Query(
        "SELECT m.name, p.type FROM sqlite_master AS m JOIN pragma_table_info(m.name) AS p "
        "WHERE m.type = 'table' AND p.name = 'user_id' AND m.name <> 'users' ORDER BY m.name");
    if (!st) return std::unexpected(st.error());
    for (;;) {
      auto row = st->Next();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      keyed.push_back({st->Text(0), integerAffinity(st->Text(1))});
    }
  }
  for (const auto& k : keyed) {
    // Names come from the schema text and are quoted into SQL, so any name outside plainIdentifier
    // aborts the whole deletion before its transaction commits.
    if (!plainIdentifier(k.table)) return Fail("invalid table name: {}", k.table);
    auto sql = fmt::format("DELETE FROM \"{}\" WHERE user_id = ?", k.table);
    // A table declaring user_id INTEGER is matched on the numeric id, such as 42; any other type
    // is matched on the user name, such as "ann".
    auto r = k.numeric ? tx->Exec(sql, a.id) : tx->Exec(sql, a.username);
    if (!r) return std::unexpected(r.error());
  }
  // The users row goes last, after every row that refers to it.
  if (auto r = tx->Exec("DELETE FROM users WHERE id = ?", a.id); !r) return std::unexpected(r.error());
  return tx->Commit();
}

Result<void> UpdateUser(Store& s, const User& u) {
  auto tx = s.DB().Begin();
  if (!tx) return std::unexpected(tx.error());
  // self is the account's own name, so it may keep its present e-mail; the conflict arises only
  // when another account has that value as its name or e-mail.
  if (auto taken = takenBy(*tx, u.Username, u.Email); !taken) {
    return std::unexpected(taken.error());
  } else if (*taken) {
    return std::unexpected(platform::Conflict("email already in use"));
  }
  // The row is found by username, which this update never changes; a name that matches no row
  // still commits successfully.
  auto updated = tx->Exec("UPDATE users SET email = ?, status = ?, updated_at = ? WHERE username = ?", u.Email,
                          u.Status, rowtime::NowText(), u.Username);
  if (!updated) return std::unexpected(updated.error());
  return tx->Commit();
}

Result<void> SetUserPassword(Store& s, std::string_view username, std::string_view passwordHash) {
  auto c = s.DB().Acquire();
  if (!c) return std::unexpected(c.error());
  return execOnly(c->Exec("UPDATE users SET password_hash = ?, updated_at = ? WHERE username = ?", passwordHash,
                          rowtime::NowText(), username));
}

Result<User> GetUser(Store& s, std::string_view usernameOrEmail) {
  auto c = s.DB().Acquire();
  if (!c) return std::unexpected(c.error());
  constexpr std::string_view kColumns =
      "SELECT id, username, email, password_hash, velnora_api_key, cloud_api_key, cloud_api_key_synced_at, "
      "last_model_update_at, api_key, created_at, updated_at, status, cloud_identity FROM users ";
  // The name wins, so a name resolves to one account even where an older file
  // holds another account whose e-mail is that name.
  auto st = c->Query(std::string(kColumns) + "WHERE username = ?", usernameOrEmail);
  if (!st) return std::unexpected(st.error());
  auto row = st->Next();
  if (!row) return std::unexpected(row.error());
  if (!*row) {
    // Among accounts sharing an e-mail, the lowest id is returned.
    st = c->Query(std::string(kColumns) + "WHERE email = ? ORDER BY id LIMIT 1", usernameOrEmail);
    if (!st) return std::unexpected(st.error());
    row = st->Next();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(ErrNoRows());
  }
  User u;
  u.ID = st->Int(0);
  u.Username = st->Text(1);
  u.Email = st->Text(2);
  u.PasswordHash = st->Text(3);
  u.VelnoraAPIKey = st->Text(4);
  u.CloudAPIKey = st->Text(5);
  u.CloudAPIKeySyncedAt = rowtime::ParseOpt(st->OptText(6));
  u.LastModelUpdateAt = rowtime::ParseOpt(st->OptText(7));
  // APIKey holds the column as stored, without decryption, and api_key_expires_at is not selected,
  // so APIKeyExpiresAt stays unset.
  u.APIKey = st->Text(8);
  u.CreatedAt = rowtime::ParseOrZero(st->Text(9));
  u.UpdatedAt = rowtime::ParseOrZero(st->Text(10));
  u.Status = st->Text(11);
  u.CloudIdentity = st->Text(12);
  return u;
}

Result<void> SetUserCloudIdentity(Store& s, std::string_view username, std::string_view identity) {
  auto c = s.DB().Acquire();
  if (!c) return std::unexpected(c.error());
  return execOnly(c->Exec("UPDATE users SET cloud_identity = ?, updated_at = ? WHERE username = ?", identity,
                          rowtime::NowText(), username));
}

// Returns the number of rows updated: 0 when no account has that name.
Result<int64_t> SetUserTrainingKey(Store& s, std::string_view username, std::string_view key) {
  auto enc = encryptAPIKey(key);
  if (!enc) return std::unexpected(enc.error());
  auto c = s.DB().Acquire();
  if (!c) return std::unexpected(c.error());
  return c->Exec("UPDATE users SET velnora_api_key = ?, updated_at = ? WHERE username = ?", *enc, rowtime::NowText(),
                 username);
}

Result<std::string> GetUserTrainingKey(Store& s, std::string_view username) {
  std::string stored;
  {
    auto c = s.DB().Acquire();
    if (!c) return std::unexpected(c.error());
    auto st = c->Query("SELECT velnora_api_key FROM users WHERE username = ?", username);
    if (!st) return std::unexpected(st.error());
    auto row = st->Next();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(ErrNoRows());
    stored = st->Text(0);
  }
  auto clear = decryptAPIKey(stored);
  // A value that fails to decrypt is returned as stored instead of as an error, unlike the cloud
  // and router key getters.
  return clear ? *clear : stored;
}

Result<std::string> GetUserCloudAPIKey(Store& s, std::string_view username) {
  std::string stored;
  {
    auto c = s.DB().Acquire();
    if (!c) return std::unexpected(c.error());
    auto st = c->Query("SELECT cloud_api_key FROM users WHERE username = ?", username);
    if (!st) return std::unexpected(st.error());
    auto row = st->Next();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(ErrNoRows());
    stored = st->Text(0);
  }
  // An empty column returns an empty key without attempting decryption.
  if (stored.empty()) return std::string{};
  return decryptAPIKey(stored);
}

Result<void> SetUserCloudAPIKey(Store& s, std::string_view username, std::string_view key) {
  auto enc = encryptAPIKey(key);
  if (!enc) return std::unexpected(enc.error());
  auto c = s.DB().Acquire();
  if (!c) return std::unexpected(c.error());
  // The sync time and updated_at share one timestamp.
  auto now = rowtime::NowText();
  return execOnly(
      c->Exec("UPDATE users SET cloud_api_key = ?, cloud_api_key_synced_at = ?, updated_at = ? WHERE username = ?",
              *enc, now, now, username));
}

Result<void> ClearUserCloudAPIKey(Store& s, std::string_view username) {
  auto c = s.DB().Acquire();
  if (!c) return std::unexpected(c.error());
  return execOnly(c->Exec(
      "UPDATE users SET cloud_api_key = NULL, cloud_api_key_synced_at = NULL, updated_at = ? WHERE username = ?",
      rowtime::NowText(), username));
}

Result<void> SetUserLastModelUpdate(Store& s, std::string_view username, SysTime t) {
  auto c = s.DB().Acquire();
  if (!c) return std::unexpected(c.error());
  // Both columns take the given time t, not the current time.
  auto text = platform::FormatRFC3339UTC(t);
  return execOnly(c->Exec("UPDATE users SET last_model_update_at = ?, updated_at = ? WHERE username = ?", text, text,
                          username));
}

Result<std::vector<UserUpdatePref>> GetUsersForAutoUpdate(Store& s) {
  auto c = s.DB().Acquire();
  if (!c) return std::unexpected(c.error());
  // The LEFT JOIN keeps active users with no prefs row; their interval then reads as 0. user_prefs
  // is joined on the user name, and the cloud key stays encrypted.
  auto st = c->Query(
      "SELECT u.username, u.cloud_api_key, u.cloud_api_key_synced_at, u.last_model_update_at, "
      "p.model_update_interval_days FROM users AS u LEFT JOIN user_prefs AS p ON p.user_id = u.username "
      "WHERE u.status = 'active'");
  if (!st) return std::unexpected(st.error());
  std::vector<UserUpdatePref> out;
  for (;;) {
    auto row = st->Next();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    UserUpdatePref p;
    p.Username = st->Text(0);
    p.EncryptedCloudAPIKey = st->Text(1);
    p.CloudAPIKeySyncedAt = rowtime::ParseOpt(st->OptText(2));
    p.LastModelUpdateAt = rowtime::ParseOpt(st->OptText(3));
    p.ModelUpdateIntervalDays = st->OptInt(4).value_or(0);
    out.push_back(std::move(p));
  }
  return out;
}

namespace {

// Every authenticated request presents its key again; finding its owner costs
// a query and a decryption, so owners found are kept by key digest. A copy is
// used only while the users table has seen no write since it was read (a
// rotated, deleted or re-dated key is looked up again at once), and the expiry
// is checked on every use. Keys that match nobody are never kept.
// APIKey holds the clear key. Never destroyed: request threads may still ask at exit.
VersionedCache<User>& knownKeyOwners = *new VersionedCache<User>;

Result<User> ownerUnlessExpired(User u, bool acceptExpired) {
  // A key with no expiry never expires; the comparison is strict, so a key is still accepted at
  // its exact expiry instant.
  if (u.APIKeyExpiresAt && !acceptExpired && platform::Now() > *u.APIKeyExpiresAt) {
    return std::unexpected(Error(std::string(kKeyExpired)));
  }
  return u;
}

Result<User> findUserByAPIKey(Store& s, std::string_view key, bool acceptExpired) {
  if (key.empty()) return std::unexpected(platform::NotFound(std::string(kUserNotFound)));
  auto digest = keyDigest(key);
  // Both tags are captured before the query, so a write racing with the read leaves the cached
  // entry tagged with the older count.
  const uint64_t database = s.DB().ID();
  const uint64_t usersWrites = TableWriteCount(WatchedTable::kUsers);
  // A hit needs the same database and unchanged users writes, and the cached clear key must equal
  // the presented one; otherwise the lookup falls through to the database.
  if (auto known = knownKeyOwners.Get(digest, database, usersWrites); known && sameSecret(known->APIKey, key)) {
    return ownerUnlessExpired(std::move(*known), acceptExpired);
  }
  // A miss reads and decrypts: not on an event loop.
  if (eventloop::OnLoop()) return eventloop::OffLoop([&] { return findUserByAPIKey(s, key, acceptExpired); });

  struct Candidate {
    User user;
    std::string stored;
    std::optional<std::string> expires;
  };
  // Rows are gathered and the connection released before any decryption. Several rows may share a
  // digest, so each candidate is decrypted and compared.
  std::vector<Candidate> candidates;
  {
    auto c = s.DB().Acquire();
    if (!c) return std::unexpected(c.error());
    auto st = c->Query(
        "SELECT id, username, email, password_hash, velnora_api_key, api_key, api_key_expires_at, created_at, "
        "updated_at, status FROM users WHERE api_key_digest = ? AND api_key IS NOT NULL AND api_key <> ''",
        digest);
    if (!st) return std::unexpected(st.error());
    for (;;) {
      auto row = st->Next();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      // A row missing a required text cannot be read into an account: skip it.
      if (st->IsNull(1) || st->IsNull(2) || st->IsNull(3) || st->IsNull(7) || st->IsNull(8) || st->IsNull(9)) continue;
      Candidate cand;
      cand.user.ID = st->Int(0);
      cand.user.Username = st->Text(1);
      cand.user.Email = st->Text(2);
      cand.user.PasswordHash = st->Text(3);
      cand.user.VelnoraAPIKey = st->Text(4);
      cand.stored = st->Text(5);
      cand.expires = st->OptText(6);
      cand.user.CreatedAt = rowtime::ParseOrZero(st->Text(7));
      cand.user.UpdatedAt = rowtime::ParseOrZero(st->Text(8));
      cand.user.Status = st->Text(9);
      candidates.push_back(std::move(cand));
    }
  }

  // The first candidate whose decrypted key matches wins; only its expiry is parsed.
  for (auto& cand : candidates) {
    auto clear = decryptAPIKey(cand.stored);
    if (!clear || !sameSecret(*clear, key)) continue;
    User u = std::move(cand.user);
    u.APIKey = std::move(*clear);
    u.APIKeyExpiresAt = rowtime::ParseOpt(cand.expires);
    // The owner is cached before the expiry check, so an expired key is cached too and its expiry
    // is checked again on each use.
    knownKeyOwners.Put(digest, database, usersWrites, u);
    return ownerUnlessExpired(std::move(u), acceptExpired);
  }
  // Keys that match no account are not cached.
  return std::unexpected(platform::NotFound(std::string(kUserNotFound)));
}

}  // namespace

Result<User> GetUserByAPIKey(Store& s, std::string_view key) { return findUserByAPIKey(s, key, false); }

Result<User> GetUserByAPIKeyAcceptingExpired(Store& s, std::string_view key) {
  return findUserByAPIKey(s, key, true);
}

// The new key expires one calendar month from now, and an empty key gets a NULL digest.
Result<void> SetUserAPIKey(Store& s, std::string_view username, std::string_view key) {
  auto enc = encryptAPIKey(key);
  if (!enc) return std::unexpected(enc.error());
  auto c = s.DB().Acquire();
  if (!c) return std::unexpected(c.error());
  auto now = platform::Now();
  return execOnly(c->Exec(
      "UPDATE users SET api_key = ?, api_key_digest = ?, api_key_expires_at = ?, updated_at = ? WHERE username = ?",
      *enc, digestColumn(key), platform::FormatRFC3339UTC(AddCalendarMonth(now)), platform::FormatRFC3339UTC(now),
      username));
}

Result<std::string> GetUserAPIKey(Store& s, std::string_view username) {
  std::string stored;
  {
    auto c = s.DB().Acquire();
    if (!c) return std::unexpected(c.error());
    auto st = c->Query("SELECT api_key FROM users WHERE username = ?", username);
    if (!st) return std::unexpected(st.error());
    auto row = st->Next();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(ErrNoRows());
    // A NULL api_key is an error here, while an empty string returns an empty key without
    // decryption.
    if (st->IsNull(0)) return std::unexpected(rowtime::NullColumn(0, "api_key"));
    stored = st->Text(0);
  }
  if (stored.empty()) return std::string{};
  return decryptAPIKey(stored);
}

Result<APIKeyInfo> GetUserAPIKeyInfo(Store& s, std::string_view username) {
  std::string stored;
  std::optional<std::string> expires;
  {
    auto c = s.DB().Acquire();
    if (!c) return std::unexpected(c.error());
    auto st = c->Query("SELECT api_key, api_key_expires_at FROM users WHERE username = ?", username);
    if (!st) return std::unexpected(st.error());
    auto row = st->Next();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(ErrNoRows());
    stored = st->Text(0);
    expires = st->OptText(1);
  }
  APIKeyInfo info;
  if (!stored.empty()) {
    auto clear = decryptAPIKey(stored);
    // A stored key that does not decrypt fails the whole call.
    if (!clear) return std::unexpected(clear.error());
    info.APIKey = std::move(*clear);
  }
  if (auto exp = rowtime::ParseOpt(expires)) {
    auto now = platform::Now();
    info.ExpiresAt = *exp;
    info.IsExpired = now > *exp;
    // The difference is measured in days of 86400 seconds and truncated: 2.7 days left gives 2,
    // and a past expiry gives 0 with IsExpired set.
    double days_left = std::chrono::duration<double, std::ratio<86400>>(*exp - now).count();
    info.DaysLeft = days_left > 0 ? static_cast<int64_t>(std::trunc(days_left)) : 0;
  }
  return info;
}

Result<void> migrateUserAPIKeyDigests(Conn& c) {
  {
    // Each step can run again: the column is added only when missing, the index uses IF NOT
    // EXISTS, and only rows with a NULL digest are processed.
    auto st = c.Query("SELECT name FROM pragma_table_info('users') WHERE name = 'api_key_digest'");
    if (!st) return std::unexpected(st.error());
    auto row = st->Next();
    if (!row) return std::unexpected(row.error());
    if (!*row) {
      // The query statement is finished before ALTER TABLE runs on the same connection.
      st = Stmt{};
      if (auto r = c.Exec("ALTER TABLE users ADD COLUMN api_key_digest TEXT"); !r) return std::unexpected(r.error());
    }
  }
  if (auto r = c.Exec("CREATE INDEX IF NOT EXISTS idx_users_api_key_digest ON users (api_key_digest)"); !r) {
    return std::unexpected(r.error());
  }

  // Keys stored before the digest existed (or copied in with a prepared
  // database) get theirs now; a key that does not decrypt could never
  // authenticate, so it keeps none.
  std::vector<std::pair<int64_t, std::string>> pending;
  {
    auto st = c.Query(
        "SELECT id, api_key FROM users WHERE api_key IS NOT NULL AND api_key <> '' AND api_key_digest IS NULL");
    if (!st) return std::unexpected(st.error());
    for (;;) {
      auto row = st->Next();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      pending.emplace_back(st->Int(0), st->Text(1));
    }
  }
  if (pending.empty()) return {};
  // The digest updates share one explicit transaction, so a failed update rolls back every digest
  // written in this run.
  if (auto r = c.ExecScript("BEGIN"); !r) return r;
  for (const auto& [id, stored] : pending) {
    auto clear = decryptAPIKey(stored);
    // A row that does not decrypt keeps a NULL digest and is selected again on the next run.
    if (!clear) continue;
    if (auto r = c.Exec("UPDATE users SET api_key_digest = ? WHERE id = ?", digestColumn(*clear), id); !r) {
      (void)c.ExecScript("ROLLBACK");
      return std::unexpected(r.error());
    }
  }
  return c.ExecScript("COMMIT");
}

}  // namespace store
