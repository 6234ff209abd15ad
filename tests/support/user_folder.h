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

#include "keystore/keystore.h"
#include "store/prefs.h"
#include "store/store.h"
#include "store/users.h"
#include "support/temp_dir.h"

namespace testsupport {

struct UserSetup {
  std::string username = "sdk-user";
  std::map<std::string, std::string> providerKeys;  // provider name -> key, stored for this user only
  std::optional<store::UserPrefs> prefs;            // none: the store's defaults
};

// Creates the folder `localAppData`/velnora with the account and returns its
// router API key. Throws std::runtime_error when a step fails.
inline std::string PrepareUserFolder(const std::filesystem::path& localAppData, const std::string& encryptionKey,
                                     const UserSetup& setup) {
  ScopedEnv local("LOCALAPPDATA", localAppData.string());
  ScopedEnv app("APPDATA", std::nullopt);
  ScopedEnv key("MARVETIDE_ENCRYPTION_KEY", encryptionKey);
  auto must = [](const auto& r, const char* step) {
    if (!r) throw std::runtime_error(std::string(step) + ": " + r.error().message());
  };

  auto opened = store::NewStore();
  must(opened, "open store");
  std::shared_ptr<store::Store> db = *opened;
  store::User user;
  user.Username = setup.username;
  user.Email = setup.username + "@example.test";
  user.PasswordHash = "unused";
  must(store::AddUser(*db, user), "add user");
  auto apiKey = store::GenerateAPIKey();
  must(apiKey, "generate key");
  must(store::SetUserAPIKey(*db, setup.username, *apiKey), "set key");
  if (setup.prefs) must(store::SaveUserPrefs(*db, setup.username, *setup.prefs), "save prefs");

  auto keys = keystore::NewStoreWithDB(db);
  must(keys, "open key store");
  for (const auto& [provider, k] : setup.providerKeys) must((*keys)->SetUserKey(setup.username, provider, k), "user key");
  must(db->Close(), "close store");
  return *apiKey;
}

}  // namespace testsupport
