#include "store/reader.h"

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "store/read_pool.h"

namespace store {

namespace {

std::mutex pools_mu;  // guards pools
// By database id, which no later database of the process reuses. A null pool:
// the database has no file to open again (in memory, or closed).
std::map<uint64_t, std::shared_ptr<ReadPool>>& pools() {
  static auto* m = new std::map<uint64_t, std::shared_ptr<ReadPool>>;
  return *m;
}

// The file behind the writing connection; empty in memory or once closed.
std::string fileOf(Database& db) {
  auto w = db.AcquireLeavingDeferred();
  if (!w) return {};
  const char* file = sqlite3_db_filename(w->Raw(), "main");
  return file ? file : "";
}

// As many readers as cores (two to eight): the routed request reads on every
// worker at once.
std::size_t poolSize() { return std::clamp(std::thread::hardware_concurrency(), 2u, 8u); }

}  // namespace

Result<Conn> AcquireReader(Database& db) {
  std::shared_ptr<ReadPool> pool;
  bool known = false;
  {
    std::lock_guard lock(pools_mu);
    if (auto it = pools().find(db.ID()); it != pools().end()) {
      known = true;
      pool = it->second;
    }
  }
  if (!known) {
    // Outside pools_mu: finding the file waits for the writing connection.
    std::string path = fileOf(db);
    std::lock_guard lock(pools_mu);
    auto [it, added] = pools().try_emplace(db.ID(), path.empty() ? nullptr : std::make_shared<ReadPool>(path, poolSize()));
    pool = it->second;
  }
  if (pool) {
    if (auto c = pool->Acquire()) return c;
  }
  // No file, a failed open, or closed: the writing connection.
  return db.Acquire();
}

void CloseReader(const Database& db) {
  std::shared_ptr<ReadPool> pool;
  {
    std::lock_guard lock(pools_mu);
    auto it = pools().find(db.ID());
    if (it == pools().end()) return;
    pool = std::move(it->second);
    it->second = nullptr;  // later readers use the writing connection, which is closed by then
  }
  if (pool) pool->Close();
}

}  // namespace store
