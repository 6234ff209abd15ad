#pragma once
// Accounts of the local API and their router API keys.
//
// A router key is 32 lower-case hex characters, stored encrypted in users.api_key
// and valid for one calendar month. Authentication runs on every request, so each
// stored key also keeps a SHA-256 digest beside it (users.api_key_digest, indexed):
// finding the owner of a presented key is one index look-up and one decryption,
// whatever the number of accounts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/error.h"
#include "platform/timeutil.h"
#include "store/store.h"

namespace store {

using platform::SysTime;

struct User {
  int64_t ID = 0;
  std::string Username;
  std::string Email;
  std::string Password;      // clear password on input only; never stored or read here
  std::string PasswordHash;  // never serialised
  std::string VelnoraAPIKey;
  std::string CloudAPIKey;  // encrypted as stored
  std::optional<SysTime> CloudAPIKeySyncedAt;
  std::optional<SysTime> LastModelUpdateAt;
  std::string APIKey;  // encrypted or clear, as the operation says
  std::optional<SysTime> APIKeyExpiresAt;
  SysTime CreatedAt{};
  SysTime UpdatedAt{};
  std::string Status;
  // The cloud account name a cloud sign-in made this account for; empty for an
  // account made here. Only that cloud user may take the account over.
  std::string CloudIdentity;
};

void to_json(nlohmann::json& j, const User& u);
void from_json(const nlohmann::json& j, User& u);

struct APIKeyInfo {
  std::string APIKey;  // in clear, empty when none
  std::optional<SysTime> ExpiresAt;
  bool IsExpired = false;
  int64_t DaysLeft = 0;
};

void to_json(nlohmann::json& j, const APIKeyInfo& info);

// One account as the daily catalogue-update task needs it.
struct UserUpdatePref {
  std::string Username;
  std::string EncryptedCloudAPIKey;
  std::optional<SysTime> CloudAPIKeySyncedAt;
  std::optional<SysTime> LastModelUpdateAt;
  int64_t ModelUpdateIntervalDays = 0;
};

// A user name as accounts keep it: surrounding white space removed, then 1 to
// 64 characters of UTF-8 text without control or format characters (which
// would let two names look alike). The failure's text says which rule failed.
Result<std::string> CleanUsername(std::string_view name);

// 16 bytes from the cryptographic random source as 32 lower-case hex characters.
Result<std::string> GenerateAPIKey();

// The instant one calendar month after t: the month grows by one and a day past
// the new month's end carries into the next (31 January gives 3 March).
SysTime AddCalendarMonth(SysTime t);

// Fails with a conflict ("username already in use", "email already in use")
// when the name or the e-mail is already another account's name or e-mail.
Result<void> AddUser(Store& s, const User& u);
// Deletes the account whose user name is the argument (else the one whose e-mail
// is), with everything kept for it in the other tables, in one transaction.
Result<void> DeleteUser(Store& s, std::string_view usernameOrEmail);
// Writes the e-mail and status; a conflict "email already in use" when the
// e-mail is another account's name or e-mail.
Result<void> UpdateUser(Store& s, const User& u);
Result<void> SetUserPassword(Store& s, std::string_view username, std::string_view passwordHash);
// The account with that user name, else the one with that e-mail; the
// not-found failure (ErrNoRows) when neither exists.
Result<User> GetUser(Store& s, std::string_view usernameOrEmail);
Result<void> SetUserCloudIdentity(Store& s, std::string_view username, std::string_view identity);

// The training key (users.velnora_api_key) of exactly the account with that
// user name, sealed like every stored secret; the number of rows written.
Result<int64_t> SetUserTrainingKey(Store& s, std::string_view username, std::string_view key);
// The clear training key, "" when none is stored; a stored value that does not
// open is returned as stored (keys saved before sealing existed).
Result<std::string> GetUserTrainingKey(Store& s, std::string_view username);

Result<std::string> GetUserCloudAPIKey(Store& s, std::string_view username);
Result<void> SetUserCloudAPIKey(Store& s, std::string_view username, std::string_view key);
Result<void> ClearUserCloudAPIKey(Store& s, std::string_view username);
Result<void> SetUserLastModelUpdate(Store& s, std::string_view username, SysTime t);
Result<std::vector<UserUpdatePref>> GetUsersForAutoUpdate(Store& s);

// Fails with "user not found", or with "api key expired - please rotate your key".
Result<User> GetUserByAPIKey(Store& s, std::string_view key);
// The same look-up for the one check that lets an expired key act: it names the
// owner of an expired key too (APIKeyExpiresAt tells the caller it has passed).
Result<User> GetUserByAPIKeyAcceptingExpired(Store& s, std::string_view key);
Result<void> SetUserAPIKey(Store& s, std::string_view username, std::string_view key);
Result<std::string> GetUserAPIKey(Store& s, std::string_view username);
Result<APIKeyInfo> GetUserAPIKeyInfo(Store& s, std::string_view username);

// Start-up step after the column migrations: adds the digest column and its
// index when missing and fills the digest of every stored key that lacks one.
Result<void> migrateUserAPIKeyDigests(Conn& c);

}  // namespace store
