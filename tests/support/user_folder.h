#pragma once
// Prepares a per-user folder the way the account routes will leave it: one
// account with its router API key, per-user provider keys and preferences,
// written through the store and key-store libraries. Black-box tests then start
// the real binary over the folder with the same LOCALAPPDATA and data key.
// Header-only: only test programs that link the store and the key store include it.

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "keystore/keystore.h"
#include "platform/timeutil.h"
#include "store/interactions.h"
#include "store/prefs.h"
#include "store/store.h"
#include "store/users.h"
#include "support/temp_dir.h"

namespace testsupport {

struct UserSetup {
  std::string username = "sdk-user";
  std::map<std::string, std::string> providerKeys;  // provider name -> key, stored for this user only
  std::optional<store::UserPrefs> prefs;            // none: the store's defaults
  // A stored password hash (as the account routes make it) lets the account
  // sign in with its password; the default never matches any password.
  std::string passwordHash = "unused";
  std::vector<store::UserInteraction> interactions;  // logged for this user (UserID is set here)
};

namespace detail {

inline void must(const auto& r, const char* step) {
  if (!r) throw std::runtime_error(std::string(step) + ": " + r.error().message());
}

// Opens the folder's store as the binary will (same LOCALAPPDATA and data
// key), runs `fill` on it and closes it.
template <typename Fill>
void withFolderStore(const std::filesystem::path& localAppData, const std::string& encryptionKey, Fill fill) {
  ScopedEnv local("LOCALAPPDATA", localAppData.string());
  ScopedEnv app("APPDATA", std::nullopt);
  ScopedEnv key("MARVETIDE_ENCRYPTION_KEY", encryptionKey);
  auto opened = store::NewStore();
  must(opened, "open store");
  std::shared_ptr<store::Store> db = *opened;
  fill(db);
  must(db->Close(), "close store");
}

// One account with a fresh router API key; returns the key.
inline std::string addAccount(store::Store& db, const std::string& username,
                              const std::string& passwordHash = "unused") {
  store::User user;
  user.Username = username;
  user.Email = username + "@example.test";
  user.PasswordHash = passwordHash;
  must(store::AddUser(db, user), "add user");
  auto apiKey = store::GenerateAPIKey();
  must(apiKey, "generate key");
  must(store::SetUserAPIKey(db, username, *apiKey), "set key");
  return *apiKey;
}

}  // namespace detail

// Creates the folder `localAppData`/velnora with the account and returns its
// router API key. Throws std::runtime_error when a step fails.
inline std::string PrepareUserFolder(const std::filesystem::path& localAppData, const std::string& encryptionKey,
                                     const UserSetup& setup) {
  std::string apiKey;
  detail::withFolderStore(localAppData, encryptionKey, [&](const std::shared_ptr<store::Store>& db) {
    apiKey = detail::addAccount(*db, setup.username, setup.passwordHash);
    for (store::UserInteraction i : setup.interactions) {
      i.UserID = setup.username;
      detail::must(store::InsertUserInteraction(*db, i), "log interaction");
    }
    if (setup.prefs) detail::must(store::SaveUserPrefs(*db, setup.username, *setup.prefs), "save prefs");
    auto keys = keystore::NewStoreWithDB(db);
    detail::must(keys, "open key store");
    for (const auto& [provider, k] : setup.providerKeys) {
      detail::must((*keys)->SetUserKey(setup.username, provider, k), "user key");
    }
  });
  return apiKey;
}

// Adds more accounts to a prepared folder, each with its own router API key;
// the keys of `expired` accounts ran out a day ago. Returns name -> key.
inline std::map<std::string, std::string> AddAccounts(const std::filesystem::path& localAppData,
                                                      const std::string& encryptionKey,
                                                      const std::vector<std::string>& usernames,
                                                      const std::vector<std::string>& expired = {}) {
  std::map<std::string, std::string> keys;
  detail::withFolderStore(localAppData, encryptionKey, [&](const std::shared_ptr<store::Store>& db) {
    for (const auto& name : usernames) keys[name] = detail::addAccount(*db, name);
    for (const auto& name : expired) {
      keys[name] = detail::addAccount(*db, name);
      auto c = db->DB().Acquire();
      detail::must(c, "acquire");
      detail::must(c->Exec("UPDATE users SET api_key_expires_at = ? WHERE username = ?",
                           platform::FormatRFC3339UTC(platform::Now() - std::chrono::hours(24)), name),
                   "expire key");
    }
  });
  return keys;
}

// Runs `fill` on a prepared folder's store (rows a test needs beyond accounts).
template <typename Fill>
void EditUserFolder(const std::filesystem::path& localAppData, const std::string& encryptionKey, Fill fill) {
  detail::withFolderStore(localAppData, encryptionKey, [&](const std::shared_ptr<store::Store>& db) { fill(*db); });
}

}  // namespace testsupport
