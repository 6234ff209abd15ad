#include "store/wal_checkpoint.h"

#include <sqlite3.h>

namespace store {

namespace {
// A restart waits this long for readers to leave the log before it gives up until the next commit.
constexpr int kRestartWaitMs = 5000;
}  // namespace

platform::Result<std::unique_ptr<WalCheckpointer>> WalCheckpointer::Open(const std::string& path) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    platform::Error e(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close(db);
    return std::unexpected(e);
  }
  sqlite3_busy_timeout(db, kRestartWaitMs);
  // A connection learns that the file keeps a log when it first reads it;
  // until then a checkpoint on it does nothing.
  rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    platform::Error e(sqlite3_errmsg(db));
    sqlite3_close(db);
    return std::unexpected(e);
  }
  return std::unique_ptr<WalCheckpointer>(new WalCheckpointer(db));
}

WalCheckpointer::WalCheckpointer(sqlite3* db) : db_(db), thread_([this] { run(); }) {}

WalCheckpointer::~WalCheckpointer() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
  sqlite3_close(db_);
}

void WalCheckpointer::LogGrew(int pages) {
  if (pages < kCheckpointPages) return;
  {
    std::lock_guard lock(mu_);
    pages_ = pages;
    // A log that shrank was restarted: what was copied before no longer counts.
    if (pages < copied_) copied_ = 0;
    if (pages - copied_ < kCheckpointPages) return;
  }
  wake_.notify_one();
}

void WalCheckpointer::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || pages_ - copied_ >= kCheckpointPages; });
    if (stop_) return;
    const int pages = pages_;
    copied_ = pages;
    lock.unlock();
    // A passive copy never waits for the writer or the readers; a restart
    // does, and is only asked for once the log is past its bound.
    int mode = pages >= kMaxLogPages ? SQLITE_CHECKPOINT_RESTART : SQLITE_CHECKPOINT_PASSIVE;
    (void)sqlite3_wal_checkpoint_v2(db_, nullptr, mode, nullptr, nullptr);
    lock.lock();
  }
}

}  // namespace store
