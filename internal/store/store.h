#pragma once
// The persistence object: one SQLite file in the per-user folder, one
// connection that every caller queues for, and the model validator.
// Table groups have their own headers beside this one (users.h, prefs.h, ...),
// each a set of free functions over a Store.

#include <memory>
#include <string>

#include "platform/error.h"
#include "store/sqlite.h"

namespace store {

class ModelValidator;

class Store {
 public:
  Store(std::unique_ptr<Database> db, std::unique_ptr<ModelValidator> validator);
  ~Store();

  Database& DB() { return *db_; }
  ModelValidator& Validator() { return *validator_; }

  // Closes the database; the shut-down calls it once the HTTP server has
  // stopped. It waits for the statement or transaction in flight, never pulls
  // the connection from under it, and every later lease fails with
  // "sql: database is closed". A second call does nothing.
  Result<void> Close();

 private:
  std::unique_ptr<Database> db_;
  std::unique_ptr<ModelValidator> validator_;
};

// Opens (creating and migrating) data.db in the per-user folder (LOCALAPPDATA,
// else APPDATA, else the XDG data folder, then "velnora"), carrying an older
// installation's APPDATA/marvetide/data.db over once, and loads the model
// validator, printing its counts.
Result<std::shared_ptr<Store>> NewStore();

// Opens the database at `path` with the SQLite driver, one connection.
Result<std::unique_ptr<Database>> OpenDB(const std::string& path);

}  // namespace store
