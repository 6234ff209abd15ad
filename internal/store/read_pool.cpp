#include "store/read_pool.h"

#include <sqlite3.h>

#include "platform/loop_check.h"
#include "store/reader.h"
#include "store/sqlite.h"

namespace store {

namespace {
constexpr int kBusyTimeoutMs = 5000;  // a log restart keeps readers out for a moment
}  // namespace

platform::Result<Conn> ReadPool::Acquire() {
  platform::NoteBlocking("database");
  std::unique_lock lock(mu_);
  returned_.wait(lock, [&] { return closed_ || !idle_.empty() || open_ < size_; });
  if (closed_) return std::unexpected(platform::Error("sql: database is closed"));
  sqlite3* db = nullptr;
  if (!idle_.empty()) {
    db = idle_.back();
    idle_.pop_back();
  } else {
    ++open_;
    lock.unlock();
    int rc = sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc == SQLITE_OK) sqlite3_busy_timeout(db, kBusyTimeoutMs);
    if (rc != SQLITE_OK) {
      platform::Error e(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
      sqlite3_close(db);
      lock.lock();
      --open_;
      returned_.notify_one();
      return std::unexpected(e);
    }
  }
  std::shared_ptr<void> lease(db, [this](sqlite3* d) { giveBack(d); });
  return Conn(std::move(lease), db);
}

void ReadPool::giveBack(sqlite3* db) {
  {
    std::lock_guard lock(mu_);
    idle_.push_back(db);
  }
  returned_.notify_all();
}

void ReadPool::Close() {
  std::unique_lock lock(mu_);
  closed_ = true;
  returned_.notify_all();
  returned_.wait(lock, [&] { return idle_.size() == open_; });
  for (sqlite3* db : idle_) {
    DropCachedStatements(db);
    sqlite3_close(db);
  }
  idle_.clear();
  open_ = 0;
}

}  // namespace store
