#pragma once
// The API keys the backend calls providers with. System keys come from
// keys.json in the per-user folder and live in memory; per-user keys live
// encrypted in the database table user_api_keys and are read afresh at every
// call, so a key set through the API is used by the very next request.
// Provider names are case-sensitive in both kinds.

#include <filesystem>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace store {
class Store;
}

namespace keystore {

using platform::Result;

class Store {
 public:
  // Prefer NewStore / NewStoreWithDB, which also find and load keys.json.
  explicit Store(std::filesystem::path path);

  // System keys. GetKey gives an empty text when there is none.
  std::string GetKey(std::string_view provider) const;
  std::vector<std::string> ListProviders() const;
  // These write keys.json; the backend itself never calls them, system keys
  // change by editing the file and restarting.
  Result<void> SetKey(std::string_view provider, std::string_view key);
  Result<void> Delete(std::string_view provider);
  void SetKeyInMemory(std::string_view provider, std::string_view key);

  // Per-user keys, encrypted at rest.
  Result<void> SetUserKey(std::string_view userID, std::string_view provider, std::string_view key);
  Result<void> DeleteUserKey(std::string_view userID, std::string_view provider);
  // Never fails: any problem reads as "no key" (empty text).
  std::string GetUserKey(std::string_view userID, std::string_view provider) const;
  std::vector<std::string> ListUserProviders(std::string_view userID) const;

  const std::filesystem::path& Path() const { return path_; }

  // Attached once right after opening, before the store is shared.
  void AttachDB(std::shared_ptr<store::Store> db) { db_ = std::move(db); }
  Result<void> load();

 private:
  Result<void> save() const;

  mutable std::shared_mutex mu_;  // guards data_
  std::filesystem::path path_;
  std::map<std::string, std::string, std::less<>> data_;
  std::shared_ptr<store::Store> db_;  // absent until attached
};

// Opens keys.json under LOCALAPPDATA, else APPDATA, else the XDG data folder,
// in the folder "velnora", carrying a legacy copy over once.
Result<std::shared_ptr<Store>> NewStore();
Result<std::shared_ptr<Store>> NewStoreWithDB(std::shared_ptr<store::Store> db);

// Writes data to path + ".tmp" with the given mode, then renames it over path.
Result<void> atomicWrite(const std::filesystem::path& path, std::string_view data, unsigned mode);

}  // namespace keystore
