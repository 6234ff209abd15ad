#include "store/reader.h"

#include <sqlite3.h>

#include <map>
#include <memory>
#include <mutex>

namespace store {

namespace {

// As the writing connection's: another process's brief lock is waited for.
constexpr int kBusyTimeoutMs = 5000;

struct readerSlot {
  std::mutex mu;  // the reading connection: held by whoever has a Conn of it
  sqlite3* db = nullptr;
  bool unavailable = false;  // no file, a failed open, or closed: readers use the writing connection
};

std::mutex slots_mu;  // guards slots
// By database id, which no later database of the process reuses.
std::map<uint64_t, std::shared_ptr<readerSlot>>& slots() {
  static auto* m = new std::map<uint64_t, std::shared_ptr<readerSlot>>;
  return *m;
}

// The file behind the writing connection; empty in memory or once closed.
std::string fileOf(Database& db) {
  auto w = db.AcquireLeavingDeferred();
  if (!w) return {};
  const char* file = sqlite3_db_filename(w->Raw(), "main");
  return file ? file : "";
}

}  // namespace

Result<Conn> AcquireReader(Database& db) {
  std::shared_ptr<readerSlot> slot;
  {
    std::lock_guard lock(slots_mu);
    auto& entry = slots()[db.ID()];
    if (!entry) entry = std::make_shared<readerSlot>();
    slot = entry;
  }
  slot->mu.lock();
  std::shared_ptr<void> lease(slot.get(), [slot](void*) { slot->mu.unlock(); });
  if (!slot->db && !slot->unavailable) {
    std::string path = fileOf(db);
    sqlite3* reader = nullptr;
    if (!path.empty() &&
        sqlite3_open_v2(path.c_str(), &reader, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(reader, kBusyTimeoutMs);
      slot->db = reader;
    } else {
      sqlite3_close(reader);
      slot->unavailable = true;
    }
  }
  if (!slot->db) {
    lease.reset();
    return db.Acquire();
  }
  return Conn(std::move(lease), slot->db);
}

void CloseReader(const Database& db) {
  std::shared_ptr<readerSlot> slot;
  {
    std::lock_guard lock(slots_mu);
    auto it = slots().find(db.ID());
    if (it == slots().end()) return;
    slot = std::move(it->second);
    slots().erase(it);
  }
  std::lock_guard lock(slot->mu);
  if (slot->db) {
    DropCachedStatements(slot->db);
    sqlite3_close(slot->db);
    slot->db = nullptr;
  }
  slot->unavailable = true;
}

}  // namespace store
